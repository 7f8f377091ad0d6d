// The main of every test executable: GoogleMock's, with a listener that puts
// the process-wide logging and dump state back to that of a fresh process
// before each test. A server freezes the log level, the time-log switch and
// the log-file location when it is built, and the library's entries set the
// log module name; both outlive the server. Without the reset a test that
// sets a level or looks for a tag in the log would pass alone in its process
// (ctest) and fail after such a test in one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/debug_dump.h"
#include "base/logging.h"

namespace {

class FreshProcessState : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    // Unfreezes the logging settings and empties the dump-switch caches.
    zq::DisableDebugCache();
    zq::logging::SetLogModuleName("");
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessState);
  return RUN_ALL_TESTS();
}
