/*
 * Blurs a YUV frame on the CPU and keeps the in-focus parts sharp by blending with the CoC map.
 * setRefocusParams stores the options that later frames use; Run then validates one frame, derives
 * the kernel sizes from the stored level and the frame's f-number, and hands views of the frame to
 * the luma and chroma steps. The luma step works on an intermediate image and writes its result
 * straight into the output view. Both steps read the same CoC map but write separate rows, which
 * lets them run in parallel.
 */
#include "engines/blur/kestrin_blur_base.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <dc_base/image.h>
#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "base/timer.h"
#include "engines/blur/blur_codes.h"
#include "engines/blur/chroma_blur.h"
#include "engines/blur/frame_checks.h"
#include "engines/blur/fnumber_step.h"
#include "engines/blur/frame_layout.h"
#include "imagehelper/image_dump.h"

namespace zq {
namespace {

constexpr const char* kTag = "RTBLUR_BASE";
// DoBlurY treats ratios below 3 as a halving, so 2 is the smallest ratio that describes what it
// does; 0, 1 and negative settings are raised to it.
constexpr int kMinRatio = 2;
constexpr int kInFocusCoc = 25;  // CoC values below this are in focus

// Luma kernel size by blur level (row) and f-number step (column).
constexpr int32_t kBlurSizeTable[KestrinBlurBase::kLevels][KestrinBlurBase::kSteps] = {
    {3, 3, 3, 3, 3, 1, 1, 1, 1}, {5, 5, 5, 3, 3, 3, 1, 1, 1},   {7, 7, 5, 5, 3, 3, 3, 1, 1},
    {9, 9, 7, 7, 5, 5, 3, 3, 1}, {11, 11, 9, 9, 7, 5, 3, 3, 1}, {13, 13, 11, 11, 9, 7, 5, 3, 1},
};
// A step count larger than the table's columns would let BlurSize read past a row.
static_assert(KestrinBlurBase::kSteps == blur::kFNumberSteps, "one column per f-number step");

}  // namespace

// Folding the level keeps the row index in range for any int. Level 4 at step 4 gives 7. The table
// holds only odd sizes, which GaussianBlur requires, and 1 means no blur.
int32_t KestrinBlurBase::BlurSize(int32_t level, float fNumber) {
  return kBlurSizeTable[blur::FoldBlurLevel(level, kLevels)][blur::FNumberStep(fNumber)];
}

// The kernel size is not computed here, because it also depends on the f-number that arrives with
// each frame.
int KestrinBlurBase::setRefocusParams(const KRTBokehInitParams& params) {
  ZQ_LOGD(kTag, "enter setRefocusParams!");
  b_blur_uv = params.b_blur_uv;
  b_erode_fg = params.erode_fg;
  downsample_ratio_ = std::max(params.downsample_ratio, kMinRatio);
  blur_level = blur::FoldBlurLevel(params.blur_level, kLevels);
  blur_version = params.blur_version;
  ZQ_LOGD(kTag,
          "blur_level(%d),b_blur_uv(%d), downsample_ratio_(%d), blur_version(%d), b_erode_fg(%d)",
          blur_level, b_blur_uv ? 1 : 0, downsample_ratio_, blur_version, b_erode_fg ? 1 : 0);
  return blur::kOk;
}

// The order decides which code a frame with several faults gets. The planes are checked first,
// since the later checks rely on their dimensions.
int KestrinBlurBase::CheckInput(const cv::Mat& frame, const cv::Mat& coc, const cv::Mat& output,
                                const cv::Rect& roi, int32_t layout, float fNumber) {
  ZQ_LOGD(kTag, "[%s] [enter %s]", kTag, "CheckInput");
  const int planes = blur::CheckPlanes(frame, coc, output);
  if (planes == blur::kOutputEmpty) {
    ZQ_LOGE(kTag, "[RTERROR] src(%d, %d), dst(%d, %d)", frame.cols, frame.rows, output.cols,
            output.rows);
  }
  if (planes != blur::kOk) return planes;
  const int region = blur::CheckLumaRegion(kTag, frame, roi);
  if (region != blur::kOk) return region;
  // The match must be exact, whatever the ratio: the blend in DoBlurY pairs the region's pixels
  // with the CoC map's at full size.
  if (roi.width != coc.cols || roi.height != coc.rows) {
    ZQ_LOGE(kTag, "[RTERROR] valid_roi_y(%d,%d), src_coc(%d, %d), scale(%d) error!", roi.width,
            roi.height, coc.cols, coc.rows, downsample_ratio_);
    return blur::kRoiCocSize;
  }
  const int values = blur::CheckFNumberAndLayout(fNumber, layout);
  if (values != blur::kOk) return values;
  ZQ_LOGD(kTag, "[%s] [exit %s]", kTag, "CheckInput");
  return blur::kOk;
}

int KestrinBlurBase::Run(KRTBokehInputImgs& input, KRTBokehRuntimeParams& runtime,
                         KRTBokehOutputImgs& output) {
  ZQ_LOGD(kTag, "[enter %s]", "Run");
  Timer total;
  total.start();
  Timer step;
  step.start();
  // Stored before the checks, so a refused frame updates the number too. DoBlurY uses it to name
  // its dumps.
  frame_no_ = runtime.frame_idx;
  const cv::Mat& frame = input.src_img;
  const cv::Mat& coc = input.coc_img;
  cv::Mat& outFrame = output.dst_img;
  const cv::Rect roi = runtime.valid_roi_y;
  const int32_t layout = runtime.yuv_format;
  const int code = CheckInput(frame, coc, outFrame, roi, layout, runtime.f_number);
  if (code != blur::kOk) {
    ZQ_LOGE(kTag, "[RTERROR] Input, errorCode=%d!", code);
    return code;
  }

  // The whole chroma part, independent of the region.
  const int lumaRows = blur::LumaRows(frame.rows);
  const cv::Rect chroma(0, lumaRows, frame.cols, frame.rows - lumaRows);
  // Looked up only after CheckInput has accepted the f-number.
  yblur_size_ = BlurSize(blur_level, runtime.f_number);
  ZQ_LOGD(kTag, "final yblur_size_=%d ,process:%.2f", yblur_size_, blur::LapMillis(total));

  // These four are views without pixel copies, so writing to dstY and dstUV fills the caller's
  // output. Output luma outside the region is not written.
  const cv::Mat srcY = frame(roi);
  cv::Mat dstY = outFrame(roi);
  const cv::Mat srcUV = frame(chroma);
  cv::Mat dstUV = outFrame(chroma);
  // Setting the low bit keeps the size odd and at least 1: 13 gives 7, 7 gives 3, 5 gives 3 and 1
  // gives 1.
  const int32_t uvSize = (yblur_size_ / 2) | 1;
  if (b_blur_uv) {
    // Luma on the calling thread, chroma on the second one; they write
    // disjoint rows. An exception must not leave the team: it is carried
    // out and thrown again after it.
    std::exception_ptr failures[2];
#pragma omp parallel for num_threads(2) schedule(static, 1)
    // With a chunk of 1, item 0 goes to thread 0, the caller. If only one thread is available the
    // items run one after the other with the same result, as neither reads what the other writes.
    for (int item = 0; item < 2; ++item) {
      try {
        if (item == 0) {
          DoBlurY(srcY, coc, yblur_size_, downsample_ratio_, dstY);
        } else if (!srcUV.empty()) {
          DoBlurUV(srcUV, coc, layout, uvSize, dstUV);
        }
      } catch (...) {
        failures[item] = std::current_exception();
      }
    }
    // Each item has its own slot, so the threads need no lock. If both failed, the luma exception
    // is thrown and the chroma one is dropped.
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  } else {
    DoBlurY(srcY, coc, yblur_size_, downsample_ratio_, dstY);
    ZQ_LOGD(kTag, "run() - Blur Y, time %.2f ms.\n", blur::LapMillis(step));
    srcUV.copyTo(dstUV);
    ZQ_LOGD(kTag, "run() - Blur UV, time %.2f ms.\n", blur::LapMillis(step));
  }
  ZQ_LOGD(kTag, "run() - Blur Total, time %.2f ms.\n", total.stop() * 1000.0);
  ZQ_LOGD(kTag, "[exit %s]", "Run");
  return blur::kOk;
}

// The order of steps matters: the edge smoothing changes the reduced image that the blur reads,
// and the blend needs the blurred image back at full size.
void KestrinBlurBase::DoBlurY(const cv::Mat& src, const cv::Mat& coc, int32_t k, int32_t ratio,
                              cv::Mat& dst) {
  ZQ_LOGD(kTag, "[enter %s]", "DoBlurY");
  Timer total;
  total.start();
  Timer step;
  step.start();
  cv::Mat ds;
  // pyrDown halves each side, rounding up, so 1920 x 1080 becomes 960 x 540.
  if (ratio < 3) {
    cv::pyrDown(src, ds);
  } else {
    // An odd box has a centre pixel: ratio 3 gives 3 and ratio 4 gives 5. The resize after it
    // takes its size from the CoC map, not from the ratio.
    const int box = ratio | 1;
    cv::Mat boxed;
    cv::boxFilter(src, boxed, -1, cv::Size(box, box), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101);
    cv::resize(boxed, ds, coc.size(), 0.0, 0.0, cv::INTER_LINEAR);
  }
  ZQ_LOGD(kTag, "ds_yimg(%d,%d)", ds.cols, ds.rows);
  ZQ_LOGD(kTag, "process use time:%lf", blur::LapMillis(step));

  if (b_erode_fg) {
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
    cv::Mat cocDs = coc;
    // cocDs first shares the caller's pixels. The resize runs only for a different size, which
    // makes OpenCV allocate new storage, so the caller's map is not overwritten.
    if (coc.size() != ds.size()) cv::resize(coc, cocDs, ds.size(), 0.0, 0.0, cv::INTER_LINEAR);
    // The comparison yields 255 for CoC values 0 to 24 and 0 from 25 up. The gradient, dilation
    // minus erosion, then leaves 255 in a band along the border between the two. With k = 1 both
    // are equal, the mask is all zero and ErodeY changes nothing.
    cv::Mat inFocus = cocDs < kInFocusCoc;
    cv::Mat edgeMask;
    cv::morphologyEx(inFocus, edgeMask, cv::MORPH_GRADIENT, kernel, cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    DumpBlurImage(frame_no_, "edge_mask", edgeMask);
    ErodeY(edgeMask, ds);
    ZQ_LOGD(kTag, "RTBLUR_BASE erode Y time:%lf", blur::LapMillis(step));
    DumpBlurImage(frame_no_, "erode_y", ds);
  }

  cv::Mat blurred;
  if (blur_version >= 1) {
    // Sigma follows the kernel size, about 2.33 for k = 7; the 0 after it makes the vertical sigma
    // the same.
    cv::GaussianBlur(ds, blurred, cv::Size(k, k), k / 3.0, 0.0, cv::BORDER_REFLECT_101);
    ZQ_LOGD(kTag, "blur gauss use time:%lf", blur::LapMillis(step));
  } else {
    cv::boxFilter(ds, blurred, -1, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    ZQ_LOGD(kTag, "blur box use time:%lf", blur::LapMillis(step));
  }
  // dst is a view of the output frame of src's size: resize writes into it.
  cv::resize(blurred, dst, src.size(), 0.0, 0.0, cv::INTER_LINEAR);
  // dst holds the blurred luma on entry and the blend on return, so the resize has to come first.
  MergeBlur(src, coc, dst);
  ZQ_LOGD(kTag, "merge 2nd use time:%lf", blur::LapMillis(step));
  ZQ_LOGD(kTag, "total blur y use time:%lf", total.stop() * 1000.0);
  ZQ_LOGD(kTag, "[exit %s]", "DoBlurY");
}

void KestrinBlurBase::ErodeY(const cv::Mat& mask, cv::Mat& img) {
  ZQ_LOGD(kTag, "[enter %s]", "ErodeY");
  // The loops need two pixels before and after the current one, so 5 x 5 is the smallest image
  // with anything to change; smaller or mismatched input is left as it is.
  if (img.rows > 4 && img.cols >= 5 && mask.type() == CV_8UC1 && img.type() == CV_8UC1 &&
      mask.rows >= img.rows && mask.cols >= img.cols) {
    for (int r = 2; r <= img.rows - 3; ++r) {
      const uint8_t* m = mask.ptr<uint8_t>(r);
      for (int c = 2; c <= img.cols - 3; ++c) {
        if (m[c] <= 128) continue;
        int sum = 0;
        // The block reaches from two before to one after the pixel, 16 values in all. Their sum is
        // at most 16 * 255 = 4080, so the quotient fits a byte; the division truncates, and a sum
        // of 2408 gives 150.
        for (int dy = -2; dy <= 1; ++dy) {
          const uint8_t* row = img.ptr<uint8_t>(r + dy);
          for (int dx = -2; dx <= 1; ++dx) sum += row[c + dx];
        }
        img.ptr<uint8_t>(r)[c] = static_cast<uint8_t>(sum / 16);
      }
    }
  }
  ZQ_LOGD(kTag, "[exit %s]", "ErodeY");
}

// The two work planes are members lent to the shared routine, so two chroma calls on one object
// must not overlap.
void KestrinBlurBase::DoBlurUV(const cv::Mat& src, const cv::Mat& coc, int32_t layout,
                               int32_t blurSize, cv::Mat& dst) {
  blur::DoBlurUV(src, coc, layout, blurSize, dst, uv_odd_, uv_even_, kTag, blur::ExitLog::kPlain);
}

void KestrinBlurBase::MergeBlur(const cv::Mat& sharp, const cv::Mat& weight, cv::Mat& blurred) {
  blur::MergeBlur(sharp, weight, blurred, kTag);
}

void KestrinBlurBase::DumpBlurImage(int32_t frameNo, const char* name, const cv::Mat& image) const {
  // Tested first, so a run without dumps skips the formatting. Frame 7 with "erode_y" becomes
  // "0007_blur_erode_y"; snprintf cuts a name too long for the buffer.
  if (!IsDumpEnabled(kDumpStages)) return;
  char text[50];
  std::snprintf(text, sizeof(text), "%04d_blur_%s", frameNo, name);
  DumpMat(image, kDumpStages, text, true, 0, Image::BGR, 0, false);
}

}  // namespace zq
