/*
 * Tests a frame's images, luma region and settings before blurring, answering with the code of the
 * first test that fails. The tests only read their inputs, and the order within each decides which
 * code wins when several things are wrong.
 */
#include "engines/blur/frame_checks.h"

#include "base/logging.h"
#include "engines/blur/blur_codes.h"
#include "engines/blur/frame_layout.h"

namespace zq {
namespace blur {

int CheckPlanes(const cv::Mat& frame, const cv::Mat& coc, const cv::Mat& output) {
  if (frame.empty() || frame.type() != CV_8UC1) return kFrameEmpty;
  if (coc.empty() || coc.type() != CV_8UC1) return kCocEmpty;
  if (output.empty() || output.type() != CV_8UC1 || output.size() != frame.size()) {
    return kOutputEmpty;
  }
  return kOk;
}

int CheckLumaRegion(const char* tag, const cv::Mat& frame, const cv::Rect& roi) {
  const int64_t x = roi.x;
  const int64_t y = roi.y;
  const int64_t w = roi.width;
  const int64_t h = roi.height;
  // A frame of 1620 rows has LumaRows = 3242 / 3 = 1080, so a region with y = 1000 and h = 80 just
  // fits and h = 81 is refused.
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > frame.cols || y + h > LumaRows(frame.rows)) {
    ZQ_LOGE(tag, "[RTERROR] valid_roi_y is error! x:%d, y:%d, w:%d, h:%d", roi.x, roi.y, roi.width,
            roi.height);
    return kRoiOutside;
  }
  return kOk;
}

int CheckFNumberAndLayout(float fNumber, int32_t layout) {
  // Written so that a NaN fails too.
  if (!(fNumber - 1.0f >= 0.0f && fNumber - 16.0f <= 0.0f)) return kBadFNumber;
  if (layout == kLayoutRefused) return kBadLayout;
  return kOk;
}

double LapMillis(Timer& t) {
  const double ms = t.stop() * 1000.0;
  t.start();
  return ms;
}

}  // namespace blur
}  // namespace zq
