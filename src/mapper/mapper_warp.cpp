// Rectangle and whole-image warps of gray and BGR images: destination set-up,
// matrix casts and the dispatch to the 8-bit and 16-bit warp templates.

#include <opencv2/core.hpp>

#include "base/logging.h"
#include "mapper/camera_model.h"
#include "mapper/image_checks.h"
#include "mapper/mapper.h"
#include "mapper/wapper.h"

namespace zq {

using mapper_internal::CreateCleared;
using mapper_internal::DistortionCopy;
using mapper_internal::Is3x3;
using mapper_internal::kTag;
using mapper_internal::Overlap;

namespace {

// Shared by both forms: k and d are null in the one-matrix form.
bool WarpRect(const cv::Mat& src, const cv::Mat* k, const cv::Mat* d, const cv::Mat& h,
              const cv::Rect& rect, cv::Mat& dst, int interpolation) {
  // Hold the source buffer before dst is (re)created: the caller may pass
  // one matrix as both.
  cv::Mat source = src;
  const bool reused = dst.dims == 2 && dst.rows == rect.height && dst.cols == rect.width &&
                      dst.type() == src.type();
  dst.create(rect.height, rect.width, src.type());
  // Pixels no source position reaches read 0 in a new destination, as the
  // constant border of a remap.
  if (!reused) dst.setTo(cv::Scalar::all(0));

  const int type = src.type();
  const bool u8 = type == CV_8UC1 || type == CV_8UC3;
  const bool u16 = type == CV_16UC1 || type == CV_16UC3;
  if (!u8 && !u16) {
    ZQ_LOGE(kTag, "[MAP][%d] the image format!\n", __LINE__);
    return false;
  }
  if ((k != nullptr && !Is3x3(*k)) || !Is3x3(h)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d), h.size(%d, %d) error.\n", __LINE__,
            k != nullptr ? k->cols : 3, k != nullptr ? k->rows : 3, h.cols, h.rows);
    return false;
  }

  // The samplers address continuous arrays and read the source while the
  // destination is written.
  if (!source.isContinuous() || Overlap(source, dst)) source = source.clone();
  cv::Mat work = dst.isContinuous() ? dst : dst.clone();

  const cv::Mat hf = Mapper::ConvertType(h, CV_32F);
  if (k != nullptr) {
    const cv::Mat kf = Mapper::ConvertType(*k, CV_32F);
    const cv::Mat df = DistortionCopy(*d, CV_32F);
    if (u8) {
      Wapper::WarpRectBGR<uint8_t>(source, kf, df, hf, rect, work, interpolation);
    } else {
      Wapper::WarpRectBGR<uint16_t>(source, kf, df, hf, rect, work, interpolation);
    }
  } else if (u8) {
    Wapper::WarpRectBGR<uint8_t>(source, hf, rect, work, interpolation);
  } else {
    Wapper::WarpRectBGR<uint16_t>(source, hf, rect, work, interpolation);
  }
  if (work.data != dst.data) work.copyTo(dst);
  return true;
}

// The whole-image forms: dst of src's size, the rectangle's pixels at their
// frame positions (clipped to the frame), bilinear.
bool WarpFull(const cv::Mat& src, const cv::Rect& rect, const cv::Mat* k, const cv::Mat* d,
              const cv::Mat& h, cv::Mat& dst) {
  cv::Mat source = src;
  CreateCleared(dst, src.rows, src.cols, src.type());

  const int type = src.type();
  const bool u8 = type == CV_8UC1 || type == CV_8UC3;
  const bool u16 = type == CV_16UC1 || type == CV_16UC3;
  if (!u8 && !u16) {
    ZQ_LOGE(kTag, "[MAP][%d] the image format!\n", __LINE__);
    return false;
  }
  if ((k != nullptr && !Is3x3(*k)) || !Is3x3(h)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d), h.size(%d, %d) error.\n", __LINE__,
            k != nullptr ? k->cols : 3, k != nullptr ? k->rows : 3, h.cols, h.rows);
    return false;
  }
  // One matrix as source and destination is read as it was before the call.
  if (!source.isContinuous() || Overlap(source, dst)) source = source.clone();
  cv::Mat work = dst.isContinuous() ? dst : dst.clone();

  const cv::Mat hf = Mapper::ConvertType(h, CV_32F);
  if (k != nullptr) {
    const cv::Mat kf = Mapper::ConvertType(*k, CV_32F);
    const cv::Mat df = DistortionCopy(*d, CV_32F);
    if (u8) {
      Wapper::WarpFullBGR<uint8_t>(source, rect, kf, df, hf, work);
    } else {
      Wapper::WarpFullBGR<uint16_t>(source, rect, kf, df, hf, work);
    }
  } else if (u8) {
    Wapper::WarpFullBGR<uint8_t>(source, rect, hf, work);
  } else {
    Wapper::WarpFullBGR<uint16_t>(source, rect, hf, work);
  }
  if (work.data != dst.data) work.copyTo(dst);
  return true;
}

}  // namespace

bool Mapper::WarpFullBGR(const cv::Mat& src, const cv::Rect& rect, const cv::Mat& h, cv::Mat& dst) {
  return WarpFull(src, rect, nullptr, nullptr, h, dst);
}

bool Mapper::WarpFullBGR(const cv::Mat& src, const cv::Rect& rect, const cv::Mat& k,
                         const cv::Mat& d, const cv::Mat& h, cv::Mat& dst) {
  return WarpFull(src, rect, &k, &d, h, dst);
}

bool Mapper::WarpRectBGR(const cv::Mat& src, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                         const cv::Rect& rect, cv::Mat& dst, int interpolation) {
  return WarpRect(src, &k, &d, h, rect, dst, interpolation);
}

bool Mapper::WarpRectBGR(const cv::Mat& src, const cv::Mat& h, const cv::Rect& rect, cv::Mat& dst,
                         int interpolation) {
  return WarpRect(src, nullptr, nullptr, h, rect, dst, interpolation);
}

}  // namespace zq
