// Shared pieces of the zq::MatUtils sources: type predicates, byte views of
// matrices, bounded copies, the checked colour conversion and the size checks
// of the conversions, and the checked copy plan used by the alignment, merge
// and split operations.
//
// Stateless and reentrant.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "dc_base/image.h"

namespace zq {
namespace internal {

inline bool isYuv420(int type) {
  return (type >= Image::NV12 && type <= Image::YV12) || type == Image::P010;
}
inline bool isSemiPlanar(int type) {
  return type == Image::NV12 || type == Image::NV21 || type == Image::P010;
}
inline bool isPlanar(int type) { return type == Image::I420 || type == Image::YV12; }
inline bool isPacked422(int type) { return type >= Image::YUYV && type <= Image::VYUY; }
inline bool isPackedColour(int type) { return type >= Image::GRAY && type <= Image::BGRA; }

// Columns times the size of one channel element.
inline size_t byteWidth(const cv::Mat& m) { return static_cast<size_t>(m.cols) * m.elemSize1(); }
// Bytes of all elements.
inline size_t byteSize(const cv::Mat& m) { return m.total() * m.elemSize(); }

// src itself when it is continuous, otherwise a continuous copy.
inline cv::Mat continuousOf(const cv::Mat& src) { return src.isContinuous() ? src : src.clone(); }

// A header of rows x cols over data that owns nothing; empty for null data
// or a size without area.
cv::Mat wrapPlane(void* data, int rows, int cols, int type);

// Copies min(dstSize, srcSize) bytes; nothing for null pointers.
void boundedCopy(void* dst, size_t dstSize, const void* src, size_t srcSize);

// Copies the first min(bytes of dst, srcSize) bytes of the buffer src into
// dst's rows one after the other (dst may be a region of a larger matrix).
void copyBytesIntoRows(const uint8_t* src, size_t srcSize, cv::Mat& dst);

// The source's bytes (read row by row, so a region works too) into the first
// bytes of the buffer dst, at most dstSize of them.
void copyRowsIntoBytes(const cv::Mat& src, uint8_t* dst, size_t dstSize);

// Data type of an image made from a matrix: by elemSize1 1 -> 8-bit, 2 ->
// 16-bit, 4 -> float; anything else logs and gives 8-bit.
Image::DataType dataTypeOf(const cv::Mat& m, int imageType);

// Element depth of matrices over an image's planes, from its sample size.
int depthOfImage(const Image& image);

// Bytes that plane 0, 1 or 2 of the image holds at its stored size (store
// mode 0: all planes in plane 0).
size_t imagePlaneCapacity(const Image& image, int plane);

// Refusal messages of the checks that keep writes inside supplied outputs and
// reads inside sources; op names the operation.
void logOutputRefused(const char* op, const cv::Mat& out);
void logInputRefused(const char* op, const cv::Mat& in);

// v clamped to 0..255.
inline uint8_t clampByte(int v) {
  v = std::min(v, 255);
  v = std::max(v, 0);
  return static_cast<uint8_t>(v);
}

// cv::cvtColor(src, dst, code); false, with OpenCV's error logged, when it
// throws.
bool cvtColorChecked(const cv::Mat& src, cv::Mat& dst, int code);

// The warning of the colour conversions for an odd width or height; op names
// the conversion ("to bgr", "bgr to(cv)").
void warnOdd(const cv::Mat& m, const char* op);

// Size checks of the alignment and merge operations: an even, non-negative
// target and a source of even byte width and rows (logged at debug level).
bool alignTargetOk(int width, int height);
bool alignSourceOk(long long width, int rows);

// A list of row copies, interleaves and de-interleaves that is checked as a
// whole against the buffers' sizes before anything is written.
class CopyPlan {
 public:
  struct Out {
    uint8_t* data;
    size_t size;
  };
  struct In {
    const uint8_t* data;
    size_t size;
  };

  static Out out(cv::Mat& m) { return Out{m.data, byteSize(m)}; }
  static In in(const cv::Mat& m) { return In{m.data, byteSize(m)}; }

  // rows rows of rowBytes bytes.
  void copyRows(Out dst, size_t dstOff, size_t dstStride, In src, size_t srcOff, size_t srcStride,
                size_t rows, size_t rowBytes);
  // Per row, n bytes of a and n bytes of b interleaved in units of unit bytes
  // (1 or 2) into 2n bytes of dst.
  void interleaveRows(Out dst, size_t dstOff, size_t dstStride, In a, size_t aOff, In b,
                      size_t bOff, size_t srcStride, size_t rows, size_t n, int unit);
  // Per row, 2n bytes of src split in units of unit bytes into n bytes of a
  // and n bytes of b.
  void deinterleaveRows(In src, size_t srcOff, size_t srcStride, Out a, size_t aOff, Out b,
                        size_t bOff, size_t dstStride, size_t rows, size_t n, int unit);

  // Whether every step stays inside its buffers. Only the sizes are looked
  // at, so a plan may be checked against the size of an output that is
  // created afterwards (and then built again over its data).
  bool valid() const;
  void run() const;

 private:
  enum class Kind { kCopy, kInterleave, kDeinterleave };
  struct Step {
    Kind kind;
    int unit;
    size_t rows;
    size_t n;  // bytes per row of each single run
    Out o1, o2;
    size_t o1Off, o2Off, oStride;
    In i1, i2;
    size_t i1Off, i2Off, iStride;
  };
  // A step of kind over rows rows of n bytes, cut to whole units of unit
  // bytes; its buffers are set by the caller.
  static Step step(Kind kind, size_t rows, size_t n, int unit);

  std::vector<Step> steps_;
};

}  // namespace internal
}  // namespace zq
