#include "base/opencv_hooks.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include <opencv2/core.hpp>

#include "base/pmalloc.h"

namespace cv {
namespace utils {
// OpenCV's reader of boolean configuration parameters (environment
// variables); exported by libopencv_core, declared in a header OpenCV does not
// install.
CV_EXPORTS bool getConfigurationParameterBool(const char* name, bool defaultValue);
}  // namespace utils
}  // namespace cv

namespace {

constexpr size_t kAlignment = 64;
// The raw pointer below the aligned block, plus the alignment gap.
constexpr size_t kUnalignedExtra = sizeof(void*) + kAlignment;

// -1 not read yet, 0 off, 1 on.
std::atomic<int> gMemAlignState{-1};

bool ReadMemAlignSwitch() {
  try {
    return cv::utils::getConfigurationParameterBool("OPENCV_ENABLE_MEMALIGN", true);
  } catch (...) {
    // A value OpenCV cannot parse keeps the default.
    return true;
  }
}

bool IsMemAlignEnabled() {
  int state = gMemAlignState.load(std::memory_order_relaxed);
  if (state < 0) {
    state = ReadMemAlignSwitch() ? 1 : 0;
    gMemAlignState.store(state, std::memory_order_relaxed);
  }
  return state == 1;
}

// Read at load, before any entry point of the library can be called.
[[maybe_unused]] const bool gMemAlignReadAtLoad = IsMemAlignEnabled();

[[noreturn]] void OutOfMemoryError(size_t size) {
  cv::error(cv::Error::StsNoMem,
            cv::format("Failed to allocate %llu bytes", static_cast<unsigned long long>(size)),
            "OutOfMemoryError", __FILE__, __LINE__);
}

}  // namespace

// OpenCV's headers declare these without a visibility (CV_EXPORTS is empty
// outside OpenCV's own build); they are the only symbols the library exports
// besides its API, so that they can take the place of OpenCV's.
#define ZQ_OPENCV_HOOK __attribute__((visibility("default")))

namespace cv {

ZQ_OPENCV_HOOK void* fastMalloc(size_t size) {
  if (IsMemAlignEnabled()) {
    void* ptr = nullptr;
    if (pmalloc_posix_memalign(&ptr, kAlignment, size) != 0 || ptr == nullptr) {
      OutOfMemoryError(size);
    }
    return ptr;
  }
  // size + 72 must not wrap around.
  if (size > SIZE_MAX - kUnalignedExtra) OutOfMemoryError(size);
  auto* raw = static_cast<unsigned char*>(pmalloc_malloc(size + kUnalignedExtra));
  if (raw == nullptr) OutOfMemoryError(size);
  const uintptr_t aligned =
      (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kAlignment - 1) & ~(kAlignment - 1);
  void** slot = reinterpret_cast<void**>(aligned);
  slot[-1] = raw;
  return slot;
}

ZQ_OPENCV_HOOK void fastFree(void* ptr) {
  if (IsMemAlignEnabled()) {
    pmalloc_free(ptr);
    return;
  }
  if (ptr != nullptr) pmalloc_free(static_cast<void**>(ptr)[-1]);
}

}  // namespace cv

namespace zq {

__attribute__((destructor)) void DestroyOpenCvGlobals() {
  std::fputs("destroy global resources\n", stdout);
  std::fflush(stdout);
}

}  // namespace zq
