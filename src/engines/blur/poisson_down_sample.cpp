/*
 * Blurs the luma of one YUV 4:2:0 frame through the GPU filter, guided by the CoC map, and copies
 * the chroma rows as they are. Run checks the records, picks a blur size from the stored level and
 * the frame's f-number, and passes both images to DoBlur, which sets the filter up when it first
 * needs it and then runs it. The stored parameters have to be in place before the first frame,
 * because the ratio is read at filter set-up. Once the checks have passed, a failure still leaves
 * the output filled from the input.
 */
#include "engines/blur/poisson_down_sample.h"

#include "base/logging.h"
#include "base/timer.h"
#include "engines/blur/blur_codes.h"
#include "engines/blur/fnumber_step.h"
#include "engines/blur/frame_checks.h"
#include "engines/blur/frame_layout.h"

namespace zq {
namespace {

constexpr const char* kTag = "RTBLUR_PDS";
constexpr int kLevels = 3;

// Luma blur size by blur level (row) and f-number step (column).
constexpr int32_t kYBlurSizeTable[kLevels][blur::kFNumberSteps] = {
    {9, 8, 7, 6, 5, 4, 3, 2, 1},
    {10, 9, 8, 7, 6, 5, 4, 3, 1},
    {11, 10, 9, 8, 7, 6, 5, 4, 1},
};

}  // namespace

int32_t PoissonDownSample::YBlurSize(int32_t level, float fNumber) {
  // Folding keeps the row index inside the three rows whatever level comes in: level 4 becomes 1,
  // and with f-number step 2 the size is 8.
  return kYBlurSizeTable[blur::FoldBlurLevel(level, kLevels)][blur::FNumberStep(fNumber)];
}

int PoissonDownSample::setRefocusParams(const KRTBokehInitParams& params) {
  ZQ_LOGD(kTag, "enter setRefocusParams!");
  b_blur_uv = params.b_blur_uv;
  // Read only when the filter is set up, so a new ratio takes effect at the next set-up, whereas a
  // new blur_level acts on the next frame.
  downsample_ratio_ = params.downsample_ratio;
  blur_level = blur::FoldBlurLevel(params.blur_level, kLevels);
  ZQ_LOGD(kTag, "blur_level(%d),b_blur_uv(%d), downsample_ratio_(%d)", blur_level,
          b_blur_uv ? 1 : 0, downsample_ratio_);
  return blur::kOk;
}

int PoissonDownSample::CheckInput(const cv::Mat& frame, const cv::Mat& coc, const cv::Mat& output,
                                  const cv::Rect& roi, int32_t layout, float fNumber) {
  ZQ_LOGD(kTag, "[%s] [enter %s]", kTag, "CheckInput");
  // The order decides which code the caller sees when several inputs are wrong.
  const int planes = blur::CheckPlanes(frame, coc, output);
  if (planes != blur::kOk) return planes;
  const int region = blur::CheckLumaRegion(kTag, frame, roi);
  if (region != blur::kOk) return region;
  const int values = blur::CheckFNumberAndLayout(fNumber, layout);
  if (values != blur::kOk) return values;
  ZQ_LOGD(kTag, "[%s] [exit %s]", kTag, "CheckInput");
  return blur::kOk;
}

int PoissonDownSample::Run(KRTBokehInputImgs& input, KRTBokehRuntimeParams& runtime,
                           KRTBokehOutputImgs& output) {
  Timer total;
  total.start();
  Timer step;
  step.start();
  ZQ_LOGD(kTag, "[enter %s]", "Run");
  const cv::Mat& frame = input.src_img;
  const cv::Mat& coc = input.coc_img;
  cv::Mat& outFrame = output.dst_img;
  const cv::Rect roi = runtime.valid_roi_y;
  // Runs before any member or output pixel is written, so a rejected frame also leaves yblur_size_
  // at the value of the last accepted one.
  const int code = CheckInput(frame, coc, outFrame, roi, runtime.yuv_format, runtime.f_number);
  if (code != blur::kOk) {
    ZQ_LOGE(kTag, "[RTERROR] Input, errorCode=%d!", code);
    return code;
  }

  yblur_size_ = YBlurSize(blur_level, runtime.f_number);
  ZQ_LOGD(kTag, "final yblur_size_=%d ,process:%.2f", yblur_size_, blur::LapMillis(step));
  ZQ_LOGD(kTag, "dst_fcoused(%d, %d) ", outFrame.cols, outFrame.rows);

  const int blurCode = DoBlur(frame, coc, yblur_size_, downsample_ratio_, roi, outFrame);
  ZQ_LOGD(kTag, "run() - Blur Y, time %.2f ms.\n", blur::LapMillis(step));
  ZQ_LOGD(kTag, "run() - Blur Total, time %.2f ms.\n", total.stop() * 1000.0);
  ZQ_LOGD(kTag, "[exit %s]", "Run");
  return blurCode;
}

int PoissonDownSample::DoBlur(const cv::Mat& frame, const cv::Mat& coc, int32_t blurSize,
                              int32_t /*ratio*/, const cv::Rect& roi, cv::Mat& output) {
  ZQ_LOGD(kTag, "[enter %s opt]", "DoBlur");
  Timer total;
  total.start();
  Timer step;
  step.start();
  const int width = frame.cols;
  // A frame of 1620 rows holds 1080 luma rows; the remaining 540 are chroma.
  const int height = blur::LumaRows(frame.rows);
  if (width != roi.width || height != roi.height || roi.x != 0 || roi.y != 0) {
    // The filter blurs whole luma planes only. The caller gets the frame as
    // it came, and an error.
    ZQ_LOGE(kTag, "image shape is error. (%d, %d),(%d, %d)", width, height, roi.width, roi.height);
    frame.copyTo(output);
    return blur::kRoiOutside;
  }
  const cv::Rect lumaRect(0, 0, width, height);
  const cv::Rect chromaRect(0, height, width, frame.rows - height);

  // Set up on the first frame, and again for a frame of another size.
  const cv::Size lumaSize(width, height);
  // Either size differing is enough. A new blur size alone does not trigger a set-up, so the
  // filter keeps the maximum radius it was given here.
  if (!gl_init_ || lumaSize != filter_luma_ || coc.size() != filter_coc_) {
    if (gl_init_) {
      ZQ_LOGD(kTag, "size changed: luma (%d, %d) -> (%d, %d), coc (%d, %d) -> (%d, %d)",
              filter_luma_.width, filter_luma_.height, width, height, filter_coc_.width,
              filter_coc_.height, coc.cols, coc.rows);
    }
    // Recorded before Init answers, so a failed set-up is not repeated for later frames of the
    // same sizes. The failure is only logged here; the frame's code depends on what RunDOFFilter
    // returns.
    gl_init_ = true;
    filter_luma_ = lumaSize;
    filter_coc_ = coc.size();
    // A ratio of 2 gives 1 / 1.2, about 0.83, and a ratio of 4 gives about 0.42.
    const float radiusScale = static_cast<float>(1.0 / (downsample_ratio_ * 0.6));
    const int initCode =
        dof_filter_.Init(lumaSize, coc.size(), radiusScale, static_cast<float>(blurSize));
    if (initCode != 0) ZQ_LOGE(kTag, "gl init failed, code %d", initCode);
    ZQ_LOGD(kTag, "gl_init_ use time: %lf", blur::LapMillis(step));
  }

  ZQ_LOGD(kTag, "src(%d,%d), srcCOC(%d,%d), blur_size(%d))", frame.cols, frame.rows, coc.cols,
          coc.rows, blurSize);
  int code = blur::kOk;
  // A view that shares the output's pixels, so writing to it fills the luma rows of the caller's
  // image.
  cv::Mat outLuma = output(lumaRect);
  // The filter writes the output's luma only when it succeeds.
  if (dof_filter_.RunDOFFilter(outLuma, frame, coc) != 0) {
    ZQ_LOGE(kTag, "blur Y error, return src");
    // No early return here: the chroma copy below must still run so that the frame is complete
    // when the error code goes back.
    frame(lumaRect).copyTo(outLuma);
    code = blur::kLumaBlurFailed;
  }
  ZQ_LOGD(kTag, "blur Y use time:%lf", blur::LapMillis(step));
  if (!chromaRect.empty()) {
    cv::Mat outChroma = output(chromaRect);
    frame(chromaRect).copyTo(outChroma);
  }
  ZQ_LOGD(kTag, "copy uv use time:%lf", blur::LapMillis(step));
  ZQ_LOGD(kTag, "total blur y use time:%lf", total.stop() * 1000.0);
  ZQ_LOGD(kTag, "[exit %s opt]", "DoBlur");
  return code;
}

}  // namespace zq
