/*
 * Blurs the luma region of a frame with OpenCL and either blurs or copies its chroma on the CPU.
 * Run checks the records, cuts views into the input and output images, and works on the two parts
 * side by side or one after the other, so results land directly in the caller's output. The first
 * luma blur sets OpenCL up and the outcome is remembered for later frames, which is why the sample
 * count must be stored beforehand. A failed luma blur is replaced by the sharp luma once the
 * chroma is done.
 */
#include "engines/blur/poisson_sample.h"

#include <exception>

#include "base/logging.h"
#include "base/timer.h"
#include "engines/blur/blur_codes.h"
#include "engines/blur/chroma_blur.h"
#include "engines/blur/frame_checks.h"

namespace zq {
namespace {

constexpr const char* kTag = "RTBLUR_PS";
// Run uses this size for each accepted frame, whatever the blur level or f-number, and derives the
// chroma size from it as well.
constexpr int32_t kLumaBlurSize = 7;

}  // namespace

PoissonSample::~PoissonSample() { hpc_blur_.release(); }

int PoissonSample::setRefocusParams(const KRTBokehInitParams& params) {
  ZQ_LOGD(kTag, "enter setRefocusParams!");
  b_blur_uv = params.b_blur_uv;
  blur_level = params.blur_level % 3;
  downsample_ratio_ = params.downsample_ratio;
  // Handed to the OpenCL blur once, at its set-up in the first DoBlurY, so it has to be stored
  // before that frame.
  sample_num = params.sample_num;
  ZQ_LOGD(kTag, "blur_level(%d),b_blur_uv(%d), downsample_ratio_(%d)", blur_level,
          b_blur_uv ? 1 : 0, downsample_ratio_);
  return 0;
}

void PoissonSample::InitSamplePattern(int32_t sampleCount) {
  sample_patterns_.clear();
  // One entry more than there are levels, so a level indexes its pattern directly: 10 levels give
  // 11 entries. Clearing first makes entry 0 a fresh, empty one.
  sample_patterns_.resize(static_cast<size_t>(sample_levels_) + 1);
  for (int32_t level = 1; level <= sample_levels_; ++level) {
    sample_patterns_[level] = BuildLevelPattern(sampleCount, level);
  }
}

int PoissonSample::CheckInput(const cv::Mat& frame, const cv::Mat& coc, const cv::Mat& output,
                              const cv::Rect& roi, int32_t layout, float fNumber) {
  ZQ_LOGD(kTag, "[%s] [enter %s]", kTag, "CheckInput");
  const int planes = blur::CheckPlanes(frame, coc, output);
  if (planes != blur::kOk) return planes;
  const int region = blur::CheckLumaRegion(kTag, frame, roi);
  if (region != blur::kOk) return region;
  const int ratio = downsample_ratio_;
  // The CoC map must match the region divided by the ratio, remainder dropped: a 1922x1080 region
  // at ratio 4 needs a 480x270 map. A ratio of 0 expects 0x0 instead of dividing by zero, so a map
  // with pixels is then refused with kRoiCocSize.
  const int cocW = ratio == 0 ? 0 : roi.width / ratio;
  const int cocH = ratio == 0 ? 0 : roi.height / ratio;
  if (cocW != coc.cols || cocH != coc.rows) {
    ZQ_LOGE(kTag, "[RTERROR] valid_roi_y(%d,%d), src_coc(%d, %d), scale(%d) error!", roi.width,
            roi.height, coc.cols, coc.rows, ratio);
    return blur::kRoiCocSize;
  }
  const int values = blur::CheckFNumberAndLayout(fNumber, layout);
  if (values != blur::kOk) return values;
  ZQ_LOGD(kTag, "[%s] [exit %s]", kTag, "CheckInput");
  return blur::kOk;
}

int PoissonSample::Run(KRTBokehInputImgs& input, KRTBokehRuntimeParams& runtime,
                       KRTBokehOutputImgs& output) {
  ZQ_LOGD(kTag, "[enter %s]", "Run");
  Timer total;
  total.start();
  Timer step;
  step.start();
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
  const int lumaRows = LumaRows(frame.rows);
  const cv::Rect chroma(0, lumaRows, frame.cols, frame.rows - lumaRows);
  yblur_size_ = kLumaBlurSize;
  ZQ_LOGD(kTag, "final yblur_size_=%d ,process:%.2f", yblur_size_, total.stop() * 1000.0);
  total.start();

  const cv::Mat srcY = frame(roi);
  cv::Mat dstY = outFrame(roi);
  const cv::Mat srcUV = frame(chroma);
  cv::Mat dstUV = outFrame(chroma);
  // Half the luma size, with the lowest bit set to make it odd: 7 gives 3, and 8 would give 4 and
  // then 5.
  const int32_t uvSize = (yblur_size_ / 2) | 1;
  bool lumaBlurred = false;
  if (b_blur_uv) {
    // Luma (and everything OpenCL) on the calling thread, chroma on the
    // second one; they write disjoint rows. An exception must not leave the
    // team: it is carried out and thrown again after it.
    std::exception_ptr failures[2];
#pragma omp parallel for num_threads(2) schedule(static, 1)
    // The static schedule with chunk 1 gives item 0 to the calling thread and item 1 to the
    // second. Should the team get only one thread, both items run there in turn. Each item writes
    // its own failures entry and only item 0 writes lumaBlurred, so no lock is needed.
    for (int item = 0; item < 2; ++item) {
      try {
        if (item == 0) {
          lumaBlurred = DoBlurY(srcY, coc, yblur_size_, downsample_ratio_, dstY);
        } else if (!srcUV.empty()) {
          DoBlurUV(srcUV, coc, layout, uvSize, dstUV);
        }
      } catch (...) {
        failures[item] = std::current_exception();
      }
    }
    // Luma comes first, so its exception is the one thrown when both items failed.
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  } else {
    lumaBlurred = DoBlurY(srcY, coc, yblur_size_, downsample_ratio_, dstY);
    ZQ_LOGD(kTag, "run() - Blur Y, time %.2f ms.\n", blur::LapMillis(step));
    srcUV.copyTo(dstUV);
    ZQ_LOGD(kTag, "run() - Blur UV, time %.2f ms.\n", blur::LapMillis(step));
  }
  // Checked after the chroma work in both branches, so the frame returned with the error code is
  // complete.
  if (!lumaBlurred) {
    srcY.copyTo(dstY);
    ZQ_LOGE(kTag, "[RTERROR] luma blur failed, the sharp luma is kept, errorCode=%d!",
            blur::kLumaBlurFailed);
    return blur::kLumaBlurFailed;
  }
  ZQ_LOGD(kTag, "run() - Blur Total, time %.2f ms.\n", total.stop() * 1000.0);
  ZQ_LOGD(kTag, "[exit %s]", "Run");
  return blur::kOk;
}

bool PoissonSample::DoBlurY(const cv::Mat& src, const cv::Mat& coc, int32_t blurSize,
                            int32_t /*ratio*/, cv::Mat& dst) {
  ZQ_LOGD(kTag, "[enter %s]", "DoBlurY");
  Timer timer;
  timer.start();
  // The flag is set before init is called, so a failed set-up is not tried again; cl_ready_ keeps
  // the result.
  if (!cl_init_) {
    cl_init_ = true;
    // The row stride in bytes, not the visible width: a view into rows padded from 1920 to 2048
    // bytes gives 2048. The height is scaled from luma rows to a whole 4:2:0 frame, 1080 to 1620.
    const int32_t width = static_cast<int32_t>(dst.step[0]);
    const int32_t height = dst.rows * 3 / 2;
    ZQ_LOGD(kTag, "size(%d,%d)", width, height);
    cl_ready_ = hpc_blur_.init(width, height, sample_num);
    ZQ_LOGD(kTag, "cl_init_ use time: %lf", blur::LapMillis(timer));
  }
  ZQ_LOGD(kTag, "src(%d,%d), srcCOC(%d,%d), blur_size(%d))", src.cols, src.rows, coc.cols, coc.rows,
          blurSize);
  // Without a successful set-up the second operand is skipped, so the blur is not launched, and
  // the false result makes Run fall back to the sharp luma.
  const bool blurred = cl_ready_ && hpc_blur_.run(dst, src, coc, blurSize);
  const double ms = blur::LapMillis(timer);
  ZQ_LOGD(kTag, "blur use time:%lf", ms);
  ZQ_LOGD(kTag, "total blur y use time:%lf", ms);
  ZQ_LOGD(kTag, "[exit %s]", "DoBlurY");
  return blurred;
}

void PoissonSample::DoBlurUV(const cv::Mat& src, const cv::Mat& coc, int32_t layout,
                             int32_t blurSize, cv::Mat& dst) {
  // The two work planes are members, so they outlive the call. DoBlurY does not touch them, and
  // this method leaves the OpenCL state alone, which lets Run execute both at once.
  blur::DoBlurUV(src, coc, layout, blurSize, dst, uv_odd_, uv_even_, kTag, blur::ExitLog::kOpt);
}

void PoissonSample::MergeBlur(const cv::Mat& sharp, const cv::Mat& weight, cv::Mat& blurred) {
  blur::MergeBlur(sharp, weight, blurred, kTag);
}

}  // namespace zq
