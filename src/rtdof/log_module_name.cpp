#include "rtdof/log_module_name.h"

#include <mutex>

#include "base/logging.h"

namespace zq {

namespace {

// The logging service writes the name only when it differs; this lock keeps
// two first writers apart.
std::mutex g_moduleNameLock;

}  // namespace

void SetRtLogModuleName() {
  std::lock_guard<std::mutex> lock(g_moduleNameLock);
  logging::SetLogModuleName("rt");
}

}  // namespace zq
