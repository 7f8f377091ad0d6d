/*
 * Computes map sizes, key-frame answers and engine-renewal answers from plain arguments, and
 * copies 4:2:0 frames between buffers whose stored sizes may differ. A ratio read by
 * InitDownsampleRatio can go straight into CocMapSize, where 0 selects the full-size map.
 * TakeBlurEngineKey is the one rule with a memory, and that memory is the caller's record. The
 * frame copy rests on two helpers: ChromaPlane turns a planar chroma offset into a matrix header,
 * and CopyRegion clips each block.
 */
#include "rtdof/pipeline/bokeh_stage_utils.h"

#include <algorithm>
#include <cstring>

#include <dc_base/image.h>

#include "base/logging.h"

namespace zq {
namespace internal {
namespace {

// Copies the largest top-left block that fits the source region, the
// destination region and both matrices.
void CopyRegion(const cv::Mat& src, const cv::Rect& from, cv::Mat& dst, const cv::Rect& to) {
  // Only negative origins are refused here; an origin past the right or bottom edge makes w or h
  // non-positive below and copies nothing.
  if (from.x < 0 || from.y < 0 || to.x < 0 || to.y < 0) return;
  const int w = std::min({from.width, to.width, src.cols - from.x, dst.cols - to.x});
  const int h = std::min({from.height, to.height, src.rows - from.y, dst.rows - to.y});
  if (w <= 0 || h <= 0 || src.type() != dst.type()) return;
  cv::Mat target = dst(cv::Rect(to.x, to.y, w, h));
  src(cv::Rect(from.x, from.y, w, h)).copyTo(target);
}

// Header over chroma plane `index` (0 or 1) of a planar 4:2:0 frame stored at
// `stored`; empty when the matrix does not hold both planes in one block.
cv::Mat ChromaPlane(const cv::Mat& frame, const cv::Size& stored, int index) {
  const int cw = stored.width / 2;
  const int ch = stored.height / 2;
  if (cw <= 0 || ch <= 0 || frame.type() != CV_8UC1 || !frame.isContinuous()) return cv::Mat();
  const size_t luma = static_cast<size_t>(stored.width) * static_cast<size_t>(stored.height);
  const size_t plane = static_cast<size_t>(cw) * static_cast<size_t>(ch);
  // Both planes must fit, whichever one is asked for. A stored size of 8x4 has 32 luma bytes and
  // two planes of 4x2 = 8 bytes, so it needs 48 bytes, and plane 1 starts at byte 40.
  if (luma + 2 * plane > frame.total()) return cv::Mat();
  return cv::Mat(ch, cw, CV_8UC1, frame.data + luma + static_cast<size_t>(index) * plane);
}

}  // namespace

cv::Size CocMapSize(int width, int height, int blurVersion, int downsampleRatio) {
  // Requiring a ratio of at least 1 also keeps the division away from zero. With version 1 and
  // ratio 4, 640x480 gives 160x120; remainders are dropped.
  if ((blurVersion == 1 || blurVersion == 2) && downsampleRatio >= 1) {
    return cv::Size(width / downsampleRatio, height / downsampleRatio);
  }
  return cv::Size(width, height);
}

bool TakeBlurEngineKey(BlurEngineKey* installed, const BlurEngineKey& next) {
  const auto changed = [](const cv::Size& was, const cv::Size& now) {
    return !was.empty() && !now.empty() && was != now;
  };
  // The comparison must finish before the assignments below overwrite the old key. Unknown values
  // neither trigger a renewal nor erase a known one: ratios 2, 0, 4 in turn renew only at the 4,
  // which is still compared with 2.
  const bool renew = installed->version != next.version ||
                     changed(installed->stored, next.stored) ||
                     changed(installed->real, next.real) ||
                     (installed->downsampleRatio != 0 && next.downsampleRatio != 0 &&
                      installed->downsampleRatio != next.downsampleRatio);
  installed->version = next.version;
  if (!next.stored.empty()) installed->stored = next.stored;
  if (!next.real.empty()) installed->real = next.real;
  if (next.downsampleRatio != 0) installed->downsampleRatio = next.downsampleRatio;
  return renew;
}

int32_t InitDownsampleRatio(const RTBokehInitParams* params) {
  const auto* k = dynamic_cast<const KRTBokehInitParams*>(params);
  return k == nullptr ? 0 : k->downsample_ratio;
}

bool DualCocKeyFrame(bool dispUpdate, int frame, int startFrame, int smallFrame) {
  if (dispUpdate) return true;
  if (smallFrame > 9) return false;
  // With smallFrame 2 the divisor is 3, so frames 0, 3, 6 pass, and a startFrame of 5 adds 1, 2
  // and 4. The test above caps smallFrame at 9, so this addition cannot overflow.
  const int divisor = smallFrame + 1;
  // A divisor of 0 counts the quotient as 0, leaving the frame as remainder;
  // -1 divides everything (and would overflow the remainder of INT_MIN).
  const bool multiple = divisor == 0 ? frame == 0 : (divisor == -1 || frame % divisor == 0);
  return multiple || frame < startFrame;
}

bool SingleCocKeyFrame(bool dispUpdate, int smallFrame) { return dispUpdate || smallFrame < 10; }

void CopyYuv420Frame(const cv::Mat& src, cv::Mat& dst, const cv::Size& srcStored,
                     const cv::Size& real, const cv::Size& dstStored, const cv::Size& dstReal,
                     int imageType, const char* tag) {
  if (src.empty() || dst.empty()) return;
  if (srcStored == dstStored) {
    if (src.size() == dst.size() && src.type() == dst.type()) {
      src.copyTo(dst);
    } else if (src.isContinuous() && dst.isContinuous()) {
      // Matrices of different shape can still hold the same stored layout in one run of bytes, so
      // the shorter buffer sets the length.
      const size_t bytes = std::min(src.total() * src.elemSize(), dst.total() * dst.elemSize());
      std::memcpy(dst.data, src.data, bytes);
    }
    return;
  }
  CopyRegion(src, cv::Rect(0, 0, real.width, real.height), dst,
             cv::Rect(0, 0, real.width, real.height));
  switch (imageType) {
    case Image::NV12:
    case Image::NV21:
      // Interleaved chroma starts right below the stored luma rows, not below the real ones, and
      // keeps the full width at half the height.
      CopyRegion(src, cv::Rect(0, srcStored.height, real.width, real.height / 2), dst,
                 cv::Rect(0, dstStored.height, dstReal.width, dstReal.height / 2));
      break;
    case Image::I420:
    case Image::YV12:
      for (int plane = 0; plane < 2; ++plane) {
        const cv::Mat from = ChromaPlane(src, srcStored, plane);
        cv::Mat to = ChromaPlane(dst, dstStored, plane);
        if (from.empty() || to.empty()) continue;
        const cv::Rect region(0, 0, real.width / 2, real.height / 2);
        CopyRegion(from, region, to, region);
      }
      break;
    default:
      ZQ_LOGE(tag, "copy ori frame error! unsupport input format!");
      break;
  }
}

}  // namespace internal
}  // namespace zq
