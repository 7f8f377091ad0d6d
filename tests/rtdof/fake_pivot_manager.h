// Test double of zq::IPivotManager for the server tests, installed through
// zq::PivotManagerFactory::SetMakerForTesting by FakeManagerScope.
//
// Every manager reports its calls to one process-wide FakeManagerLog. Its
// getRefocusRes hands the stored main frame back unchanged (what the real
// managers do while no refocused frame exists).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <dc_base/image.h>
#include <opencv2/core/types.hpp>

#include "rtdof/pipeline/i_pivot_manager.h"
#include "rtdof/pivot_manager_factory.h"

namespace zqtest {

// Arguments of one run() call, as the manager received them.
struct RunCall {
  int focusX;
  int focusY;
  float fNumber;
};

// What the fake managers saw, and how they answer.
class FakeManagerLog {
 public:
  // The log is allocated once and never deleted, so a manager destroyed late in process exit can
  // still report to it.
  static FakeManagerLog& Get() {
    static FakeManagerLog* log = new FakeManagerLog();
    return *log;
  }

  // Resets the answers and hooks along with the records. The managers read failModelPath,
  // failCalib and the hooks without the lock, so call this only while no manager is running.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    runs_.clear();
    faces_.clear();
    calibSizes_.clear();
    modelPaths_.clear();
    detectStatus = 0;
    failModelPath.clear();
    failCalib = false;
    throwOnRefocus = false;
    throwOnCreate = false;
    onDestroy = nullptr;
    onEvent = nullptr;
  }

  void Event(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    // The lock is already released here: a hook that calls Events() or Count() would otherwise
    // lock the same non-recursive mutex twice.
    if (onEvent) onEvent(event);
  }
  // Returns a copy made under the lock, so a test can walk it while managers go on recording.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Compares the whole text, so "create 1" does not count "create 12".
  size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_) n += e == event ? 1 : 0;
    return n;
  }

  // Kept apart from the events: run, setFaces, setCalibData and setModel add nothing to Events()
  // and do not trigger onEvent.
  void Run(const RunCall& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back(call);
  }
  std::vector<RunCall> Runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  void Faces(std::vector<cv::Rect> faces, int angle) {
    std::lock_guard<std::mutex> lock(mutex_);
    faces_.emplace_back(std::move(faces), angle);
  }
  std::vector<std::pair<std::vector<cv::Rect>, int>> FaceCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return faces_;
  }
  void Calib(int size) {
    std::lock_guard<std::mutex> lock(mutex_);
    calibSizes_.push_back(size);
  }
  std::vector<int> CalibSizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibSizes_;
  }
  void Model(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    modelPaths_.push_back(path);
  }
  std::vector<std::string> ModelPaths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return modelPaths_;
  }

  // Answers of the managers (set before the calls).
  std::atomic<int> detectStatus{0};
  std::string failModelPath;  // setModel answers false for this path
  bool failCalib = false;
  // Atomic, so a test may flip it while a manager on another thread reads it; failModelPath and
  // failCalib lack that and must be set beforehand.
  std::atomic<bool> throwOnRefocus{false};
  std::atomic<bool> throwOnCreate{false};
  // Hook run inside the manager's destructor.
  std::function<void()> onDestroy;
  // Hook run after every event is recorded, on the calling thread (set before
  // the managers' calls begin, cleared after they end).
  std::function<void(const std::string&)> onEvent;

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<RunCall> runs_;
  std::vector<std::pair<std::vector<cv::Rect>, int>> faces_;
  std::vector<int> calibSizes_;
  std::vector<std::string> modelPaths_;
};

class FakePivotManager : public zq::IPivotManager {
 public:
  explicit FakePivotManager(int kind) : kind_(kind) {
    Log().Event("create " + std::to_string(kind_));
  }
  ~FakePivotManager() override {
    // The hook runs before the event is recorded, so once "destroy N" is in the log the hook has
    // returned, and a blocking hook holds the event back.
    if (Log().onDestroy) Log().onDestroy();
    Log().Event("destroy " + std::to_string(kind_));
  }

  // The call is recorded whether or not it succeeds; it succeeds only while both a main and an
  // auxiliary frame are held.
  bool run(int focusX, int focusY, float fNumber) override {
    Log().Run({focusX, focusY, fNumber});
    return !main_.empty() && !aux_.empty();
  }
  bool updateParams(const char*) override {
    Log().Event("updateParams");
    return true;
  }
  bool setCalibData(char*, int size) override {
    Log().Calib(size);
    return !Log().failCalib;
  }
  // path must not be null, because the log builds a std::string from it. A path that is made to
  // fail is still recorded.
  bool setModel(const char* path, const void*, int) override {
    Log().Model(path);
    return Log().failModelPath != path;
  }
  bool setFaces(std::vector<cv::Rect> faces, int phoneAngle) override {
    Log().Faces(std::move(faces), phoneAngle);
    return true;
  }
  // The event comes first, so an onEvent hook runs while the previous frames are still in place.
  void addImages(zq::Image& main, zq::Image& aux) override {
    Log().Event("addImages");
    main_ = main;
    aux_ = aux;
  }
  int reservedQuery() override { return 1; }
  bool getRefocusRes(zq::Image* out) override {
    Log().Event("getRefocusRes");
    // Thrown after the event is recorded, so the failed attempt still shows in the log.
    if (Log().throwOnRefocus) throw std::runtime_error("refocus failed");
    return out != nullptr && main_.copyTo(*out);
  }
  void reservedHook() override {}
  bool getMask(zq::Image*) override {
    Log().Event("getMask");
    return true;
  }
  void onFocused() override { Log().Event("onFocused"); }
  void reloadParams() override { Log().Event("reloadParams " + std::to_string(kind_)); }
  int getDistanceFlag(void*) override { return 7; }
  int getDetectStatus() override { return Log().detectStatus; }
  void reservedNotice() override {}
  std::string reservedText() override { return ""; }
  bool reset() override {
    Log().Event("reset");
    return true;
  }
  void pause() override { Log().Event("pause"); }
  void resume() override { Log().Event("resume"); }
  void dropImages() override {
    Log().Event("dropImages");
    main_ = zq::Image();
    aux_ = zq::Image();
  }

 private:
  static FakeManagerLog& Log() { return FakeManagerLog::Get(); }

  int kind_;
  zq::Image main_;
  zq::Image aux_;
};

// Installs the fake managers for the scope and clears their log.
class FakeManagerScope {
 public:
  FakeManagerScope() {
    // Cleared before the maker is installed, so that a throwOnCreate left by an earlier test
    // cannot hit the first manager of this one.
    FakeManagerLog::Get().Clear();
    previous_ = zq::PivotManagerFactory::SetMakerForTesting([](int kind) -> zq::IPivotManager* {
      // Thrown before the manager is constructed, so a failed creation leaves no "create" event.
      if (FakeManagerLog::Get().throwOnCreate) throw std::runtime_error("cannot start a stage");
      return new FakePivotManager(kind);
    });
  }
  ~FakeManagerScope() {
    zq::PivotManagerFactory::SetMakerForTesting(previous_);
    // The log outlives the scope, and hooks left in it could refer to locals of a finished test.
    // The records and other answers stay until the next Clear().
    FakeManagerLog::Get().onDestroy = nullptr;
    FakeManagerLog::Get().onEvent = nullptr;
  }
  // A copy would put the previous maker back a second time, possibly in the middle of another
  // scope.
  FakeManagerScope(const FakeManagerScope&) = delete;
  FakeManagerScope& operator=(const FakeManagerScope&) = delete;

 private:
  zq::PivotManagerFactory::Maker previous_;
};

// An NV21 frame of the given size (stored = real) filled with a pattern.
inline zq::Image MakeNv21(int width, int height, uint8_t seed) {
  zq::Image image;
  image.create(width, height, zq::Image::NV21, zq::Image::DATA_U8, zq::Image::STORE_ONE_BUFFER);
  auto* bytes = static_cast<uint8_t*>(image.data1());
  // The cast wraps modulo 256: seed 10 gives 10, 17, 24, and at i = 36 the sum 262 becomes 6. As 7
  // and 256 share no factor, the pattern repeats only after 256 bytes.
  for (size_t i = 0; i < image.total(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return image;
}

}  // namespace zqtest
