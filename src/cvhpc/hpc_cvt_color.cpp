#include "cvhpc/hpc_cvt_color.h"

#include "cvhpc/yuv2rgb_neon.h"

namespace cvhpc {
namespace {

bool Overlaps(const cv::Mat& a, const cv::Mat& b) {
  return a.datastart < b.dataend && b.datastart < a.dataend;
}

}  // namespace

void cvtColor(cv::InputArray _src, cv::OutputArray _dst, int code) {
  const int depth = _src.depth();
  if (!(depth == CV_8U || depth == CV_16U || depth == CV_32F)) {
    cv::error(cv::Error::StsAssert, "depth == CV_8U || depth == CV_16U || depth == CV_32F",
              "cvtColor", __FILE__, __LINE__);
  }
  const bool yuv420 = code == cv::COLOR_YUV2BGR_YV12 || code == cv::COLOR_YUV2BGR_I420;
  cv::Mat src = _src.getMat();
  // The converters read 8-bit planes of a whole frame: luma, then the chroma planes
  // of an even width and an even number of luma rows.
  const bool servable = yuv420 && depth == CV_8U && src.channels() == 1 && src.dims == 2 &&
                        src.cols > 0 && src.cols % 2 == 0 && src.rows > 0 && src.rows % 3 == 0;
  if (!servable) {
    cv::cvtColor(_src, _dst, code);
    return;
  }
  if (!src.isContinuous()) src = src.clone();  // the converters take one buffer

  const cv::Size size(src.cols, 2 * src.rows / 3);
  _dst.create(size, CV_MAKETYPE(depth, 3));
  cv::Mat dst = _dst.getMat();
  // The converters write rows exactly width x 3 bytes apart into memory they do not
  // read; anything else is converted aside and copied.
  cv::Mat out = dst;
  if (!dst.isContinuous() || Overlaps(src, dst)) out = cv::Mat(size, CV_8UC3);
  if (code == cv::COLOR_YUV2BGR_I420) {
    i420_to_bgr_neon(src.data, out.data, out.cols, out.rows, 0, 0);
  } else {
    yv12_to_bgr_neon(src.data, out.data, out.cols, out.rows, 0, 0);
  }
  if (out.data != dst.data) out.copyTo(dst);
}

}  // namespace cvhpc
