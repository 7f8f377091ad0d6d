/*
 * Decides which frames can travel as one matrix, converts them to matrices that own their pixels,
 * and compares a finished frame with the current main image. Callers test the layout first,
 * convert next, and check the output size last.
 */
#include "rtdof/pipeline/pipeline_frame.h"

#include "base/logging.h"
#include "imagehelper/mat_utils.h"

namespace zq {
namespace internal {

bool IsPipelineFrame(const Image& image) {
  const Image::ImageType t = image.imageType();
  return (t == Image::NV12 || t == Image::NV21 || t == Image::I420 || t == Image::YV12) &&
         image.dataType() == Image::DATA_U8;
}

void LogUnsupportedFrame(const char* tag, const Image& main, const Image* aux) {
  const int mainType = static_cast<int>(main.imageType());
  const int mainData = static_cast<int>(main.dataType());
  if (aux == nullptr) {
    ZQ_LOGE(tag, "unsupported image type: main(%d/%d), main image returned.", mainType, mainData);
    return;
  }
  ZQ_LOGE(tag, "unsupported image type: main(%d/%d), aux(%d/%d), main image returned.", mainType,
          mainData, static_cast<int>(aux->imageType()), static_cast<int>(aux->dataType()));
}

bool FrameToOwnedMat(const Image& image, cv::Mat* mat) {
  // A stored size that differs from the real size means padded rows or columns.
  const bool aligned = image.width() != image.realWidth() || image.height() != image.realHeight();
  cv::Mat m;
  if (!MatUtils::imageToMat(image, m, aligned, 0) || m.empty()) return false;
  // OpenCV leaves u null for memory it did not allocate; without the clone, a queued record would
  // depend on the host keeping its buffer.
  if (m.u == nullptr) m = m.clone();  // a header over the image's memory
  // A 1920x1080 image must give 1920 columns and 1620 rows.
  if (m.type() != CV_8UC1 || m.cols != image.realWidth() || m.rows != image.realHeight() * 3 / 2) {
    return false;
  }
  *mat = m;
  return true;
}

bool OutputFitsFrame(const char* tag, const cv::Mat& frame, const Image& main) {
  if (frame.type() == CV_8UC1 && frame.cols == main.realWidth() &&
      frame.rows == main.realHeight() * 3 / 2) {
    return true;
  }
  ZQ_LOGW(tag, "output size(%d, %d) differs from the frame(%d, %d).", frame.cols, frame.rows,
          main.realWidth(), main.realHeight() * 3 / 2);
  return false;
}

}  // namespace internal
}  // namespace zq
