/*
 * Moves pixel bytes between matrices and raw buffers without passing the end of either, and
 * supplies the depth, capacity and evenness checks of the YUV operations. The plain copies cut
 * their length to the smaller side. CopyPlan instead collects steps that are all made by step(),
 * valid() tests them with fits() against the recorded buffer sizes, and run() carries them out in
 * the order they were added. run() does not look at sizes again, so it belongs after a successful
 * valid(). A plan holds raw pointers and owns nothing, so its matrices must stay alive and keep
 * their data until run() returns.
 */
#include "imagehelper/mat_utils_internal.h"

#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "imagehelper/plane_interleave.h"

namespace zq {
namespace internal {
namespace {

// Whether rows rows of rowBytes bytes, rows stride apart from off, lie inside
// a buffer of size bytes (a matrix without data has size 0).
bool fits(size_t size, size_t off, size_t stride, size_t rows, size_t rowBytes) {
  // An empty step passes whatever its offset is, because run() skips it as well.
  if (rows == 0 || rowBytes == 0) return true;
  // The last row needs rowBytes, not a full stride: off 16, stride 8 and 2 rows of 4 bytes end at
  // 16 + 8 + 4 = 28, so a buffer of 28 bytes is enough.
  const size_t last = off + (rows - 1) * stride + rowBytes;
  // A sum that wrapped round to below off is refused by the first comparison.
  return last >= off && last <= size;
}

}  // namespace

cv::Mat wrapPlane(void* data, int rows, int cols, int type) {
  if (data == nullptr || rows <= 0 || cols <= 0) return cv::Mat();
  // No step is passed, so OpenCV takes the rows as tightly packed. The caller's memory must
  // outlive the header.
  return cv::Mat(rows, cols, type, data);
}

void boundedCopy(void* dst, size_t dstSize, const void* src, size_t srcSize) {
  const size_t n = std::min(dstSize, srcSize);
  if (n == 0 || dst == nullptr || src == nullptr) return;
  std::memmove(dst, src, n);
}

void copyBytesIntoRows(const uint8_t* src, size_t srcSize, cv::Mat& dst) {
  if (src == nullptr || dst.empty()) return;
  if (dst.isContinuous()) {
    boundedCopy(dst.data, byteSize(dst), src, srcSize);
    return;
  }
  // A region has gaps between its rows, so each row is filled on its own. With rowBytes 4 and
  // srcSize 10 the rows get 4, 4 and 2 bytes, and the rest of dst keeps its content.
  const size_t rowBytes = static_cast<size_t>(dst.cols) * dst.elemSize();
  size_t done = 0;
  for (int r = 0; r < dst.rows && done < srcSize; ++r) {
    const size_t n = std::min(rowBytes, srcSize - done);
    std::memmove(dst.ptr(r), src + done, n);
    done += n;
  }
}

void copyRowsIntoBytes(const cv::Mat& src, uint8_t* dst, size_t dstSize) {
  if (dst == nullptr || src.empty()) return;
  if (src.isContinuous()) {
    boundedCopy(dst, dstSize, src.data, byteSize(src));
    return;
  }
  const size_t rowBytes = static_cast<size_t>(src.cols) * src.elemSize();
  size_t done = 0;
  for (int r = 0; r < src.rows && done < dstSize; ++r) {
    const size_t n = std::min(rowBytes, dstSize - done);
    std::memmove(dst + done, src.ptr(r), n);
    done += n;
  }
}

Image::DataType dataTypeOf(const cv::Mat& m, int imageType) {
  const size_t es1 = m.elemSize1();
  // The choice looks at the sample size alone, so signed and unsigned depths of one size get the
  // same answer.
  switch (es1) {
    case 1:
      return Image::DATA_U8;
    case 2:
      return Image::DATA_U16;
    case 4:
      return Image::DATA_F32;
    default:
      ZQ_LOGE("", "ERROR: Not support es1: %u for %d", static_cast<unsigned>(es1), imageType);
      return Image::DATA_U8;
  }
}

int depthOfImage(const Image& image) {
  const int channels = image.channels();
  // An image without channels would divide by zero; its sample size counts as 0, which ends up as
  // CV_8U below.
  const int sample = channels == 0 ? 0 : image.elemSize() / channels;
  if (sample == 4) return CV_32F;
  if (sample == 2) return CV_16U;
  return CV_8U;
}

size_t imagePlaneCapacity(const Image& image, int plane) {
  if (image.empty()) return 0;
  const int channels = image.channels();
  const size_t sample = channels == 0 ? 0 : static_cast<size_t>(image.elemSize() / channels);
  const size_t w = static_cast<size_t>(std::max(image.width(), 0));
  const size_t h = static_cast<size_t>(std::max(image.height(), 0));
  if (!isYuv420(image.imageType()) || image.storeMode() == Image::STORE_ONE_BUFFER) {
    return plane == 0 ? image.total() : 0;
  }
  // For 640x480 with 1-byte samples, plane 0 holds 307200 bytes, a shared chroma plane 640 * 240 =
  // 153600, and each separate chroma plane 320 * 240 = 76800.
  if (plane == 0) return w * h * sample;
  if (image.storeMode() == Image::STORE_Y_UV) return plane == 1 ? w * (h / 2) * sample : 0;
  return (w / 2) * (h / 2) * sample;
}

void logOutputRefused(const char* op, const cv::Mat& out) {
  ZQ_LOGE("", "ERROR(%s): output mat %dx%d type %d does not fit the result", op, out.cols, out.rows,
          out.type());
}

void logInputRefused(const char* op, const cv::Mat& in) {
  ZQ_LOGE("", "ERROR(%s): input mat %dx%d type %d does not fit the layout", op, in.cols, in.rows,
          in.type());
}

bool cvtColorChecked(const cv::Mat& src, cv::Mat& dst, int code) {
  try {
    cv::cvtColor(src, dst, code, 0);
    return true;
  } catch (const cv::Exception& e) {
    ZQ_LOGE("", "ERROR: cvtColor(%d) of %dx%d type %d failed: %s", code, src.cols, src.rows,
            src.type(), e.err.c_str());
    return false;
  }
}

void warnOdd(const cv::Mat& m, const char* op) {
  if ((m.cols & 1) || (m.rows & 1)) {
    ZQ_LOGE("", "WARNING: width(%d) or height(%d) is odd number for %s", m.cols, m.rows, op);
  }
}

bool alignTargetOk(int width, int height) {
  if (width < 0 || height < 0 || (width & 1) || (height & 1)) {
    ZQ_LOGD("", "yuvAlign, target w/h(%d/%d) not satisfied.", width, height);
    return false;
  }
  return true;
}

// width is in the caller's unit: yuvMergeWithAlign passes bytes, yuvSplitWithAlign passes columns.
// It is narrowed to int just for the message.
bool alignSourceOk(long long width, int rows) {
  if ((width & 1) || (rows & 1)) {
    ZQ_LOGD("", "yuvAlign, src w/h(%d/%d) not satisfied.", static_cast<int>(width), rows);
    return false;
  }
  return true;
}

CopyPlan::Step CopyPlan::step(Kind kind, size_t rows, size_t n, int unit) {
  Step s{};
  s.kind = kind;
  s.unit = unit;
  s.rows = rows;
  // Cutting to whole units keeps a 16-bit sample from being split: n 5 with unit 2 becomes 4. unit
  // must not be 0.
  s.n = n - n % static_cast<size_t>(unit);
  return s;
}

void CopyPlan::copyRows(Out dst, size_t dstOff, size_t dstStride, In src, size_t srcOff,
                        size_t srcStride, size_t rows, size_t rowBytes) {
  Step s = step(Kind::kCopy, rows, rowBytes, 1);
  s.o1 = dst;
  s.o1Off = dstOff;
  s.oStride = dstStride;
  s.i1 = src;
  s.i1Off = srcOff;
  s.iStride = srcStride;
  steps_.push_back(s);
}

void CopyPlan::interleaveRows(Out dst, size_t dstOff, size_t dstStride, In a, size_t aOff, In b,
                              size_t bOff, size_t srcStride, size_t rows, size_t n, int unit) {
  Step s = step(Kind::kInterleave, rows, n, unit);
  s.o1 = dst;
  s.o1Off = dstOff;
  s.oStride = dstStride;
  s.i1 = a;
  s.i1Off = aOff;
  s.i2 = b;
  s.i2Off = bOff;
  s.iStride = srcStride;
  steps_.push_back(s);
}

void CopyPlan::deinterleaveRows(In src, size_t srcOff, size_t srcStride, Out a, size_t aOff, Out b,
                                size_t bOff, size_t dstStride, size_t rows, size_t n, int unit) {
  Step s = step(Kind::kDeinterleave, rows, n, unit);
  s.i1 = src;
  s.i1Off = srcOff;
  s.iStride = srcStride;
  s.o1 = a;
  s.o1Off = aOff;
  s.o2 = b;
  s.o2Off = bOff;
  s.oStride = dstStride;
  steps_.push_back(s);
}

bool CopyPlan::valid() const {
  for (const Step& s : steps_) {
    switch (s.kind) {
      case Kind::kCopy:
        if (!fits(s.o1.size, s.o1Off, s.oStride, s.rows, s.n) ||
            !fits(s.i1.size, s.i1Off, s.iStride, s.rows, s.n)) {
          return false;
        }
        break;
      case Kind::kInterleave:
        // n counts the bytes of one component, so the interleaved side needs 2 * n per row while
        // each source needs n.
        if (!fits(s.o1.size, s.o1Off, s.oStride, s.rows, 2 * s.n) ||
            !fits(s.i1.size, s.i1Off, s.iStride, s.rows, s.n) ||
            !fits(s.i2.size, s.i2Off, s.iStride, s.rows, s.n)) {
          return false;
        }
        break;
      case Kind::kDeinterleave:
        if (!fits(s.i1.size, s.i1Off, s.iStride, s.rows, 2 * s.n) ||
            !fits(s.o1.size, s.o1Off, s.oStride, s.rows, s.n) ||
            !fits(s.o2.size, s.o2Off, s.oStride, s.rows, s.n)) {
          return false;
        }
        break;
    }
  }
  return true;
}

void CopyPlan::run() const {
  for (const Step& s : steps_) {
    // valid() accepts empty steps without checking their offsets or pointers, so they must be
    // skipped before an address is formed.
    if (s.rows == 0 || s.n == 0) continue;
    switch (s.kind) {
      case Kind::kCopy:
        for (size_t r = 0; r < s.rows; ++r) {
          std::memmove(s.o1.data + s.o1Off + r * s.oStride, s.i1.data + s.i1Off + r * s.iStride,
                       s.n);
        }
        break;
      case Kind::kInterleave:
        for (size_t r = 0; r < s.rows; ++r) {
          uint8_t* d = s.o1.data + s.o1Off + r * s.oStride;
          const uint8_t* a = s.i1.data + s.i1Off + r * s.iStride;
          const uint8_t* b = s.i2.data + s.i2Off + r * s.iStride;
          // s.n is in bytes, while the 16-bit routine is given a count of samples, hence the
          // division by 2.
          if (s.unit == 2) {
            interleavePairs16(a, b, d, s.n / 2);
          } else {
            interleavePairs8(a, b, d, s.n);
          }
        }
        break;
      case Kind::kDeinterleave:
        for (size_t r = 0; r < s.rows; ++r) {
          const uint8_t* src = s.i1.data + s.i1Off + r * s.iStride;
          uint8_t* a = s.o1.data + s.o1Off + r * s.oStride;
          uint8_t* b = s.o2.data + s.o2Off + r * s.oStride;
          if (s.unit == 2) {
            deinterleavePairs16(src, a, b, s.n / 2);
          } else {
            deinterleavePairs8(src, a, b, s.n);
          }
        }
        break;
    }
  }
}

}  // namespace internal
}  // namespace zq
