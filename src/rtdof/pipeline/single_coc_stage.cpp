#include "rtdof/pipeline/single_coc_stage.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <dc_base/image.h>
#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "base/logging.h"
#include "base/timer.h"
#include "config/algo_config.h"
#include "config/rt_config.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"

namespace zq {
namespace singlert {
namespace {

constexpr const char* kTag = "CocStage";
constexpr int kStageDumpFeature = 0x202;

}  // namespace

CocStage::CocStage(const std::string& name, bool parallel)
    : fw::StageObserver(name, parallel), engine_(kTag, "coc") {}

CocStage::~CocStage() {
  stop();
  ZQ_LOGD(kTag, "Destroy CocStage!");
  // engine_ deletes the engine when it goes.
}

void CocStage::setEngine(std::unique_ptr<IRealtimeBokehEngine> engine) {
  engine_.install(std::move(engine));
}

bool CocStage::init(RTBokehInitParams* params) {
  return engine_.init(params,
                      [&] { downsample_ratio_ = internal::InitDownsampleRatio(params); });
}

bool CocStage::setCalibInfo(const cv::Mat& mainK, float baseline) {
  std::lock_guard<std::mutex> lock(calib_mutex_);
  main_k_ = mainK;
  baseline_ = baseline;
  calib_ready_ = true;
  return true;
}

void CocStage::process(zq::singlert::StrList channels) {
  ZQ_LOGD(kTag, "start process, channels size: %zu", channels.size());
  if (channels.size() < 2) {
    ZQ_LOGE(kTag, "invalid input channel id.");
    return;
  }
  Timer timer;
  timer.start();
  if (!engine_.usable()) {
    ZQ_LOGW(kTag, "coc engine is invalid.");
    return;
  }
  StageSubject<RTDofData>& subject = StageSubject<RTDofData>::instance();
  const std::shared_ptr<RTDofData> input = subject.get_data(channels[0]);
  if (!input || input->images.empty()) {
    ZQ_LOGE(kTag, "invalid input data.");
    return;
  }
  if (input->stop_depth) {
    ZQ_LOGW(kTag, "skip_flow_on skip coc!");
    return;
  }
  const std::shared_ptr<RTDofData> depth = subject.get_data(channels[1]);
  if (!depth || depth->images.size() < 2) {
    ZQ_LOGW(kTag, "invalid depth data.");
    return;
  }
  // An exception must not end the worker thread (and with it the process).
  try {
    if (runFrame(input, depth)) ZQ_LOGD(kTag, "process done, time: %.3f", timer.stop());
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "run coc failed, exception: %s", e.what());
  }
}

bool CocStage::runFrame(const std::shared_ptr<RTDofData>& input,
                        const std::shared_ptr<RTDofData>& depth) {
  const cv::Mat& frame = input->images[0];
  const int width = input->main_real_w;
  const int height = input->main_real_h;
  if (width <= 0 || height <= 0 || width > frame.cols || height > frame.rows) {
    ZQ_LOGE(kTag, "invalid input data.");
    return false;
  }
  const int frameCount = input->frame_count;
  const int depthFrame = depth->frame_count;

  AlgoConfig algo;
  RtConfig::Instance().GetAlgoConfig(&algo, "default");
  const int startFrame = algo.KFRAME_START_FRAME;
  const int smallFrame = algo.KFRAME_SMALL_FRAME;
  ZQ_LOGD(kTag, "frame count: input(%d), depth(%d)", frameCount, depthFrame);

  KRTBokehInputImgs inImgs;
  KRTBokehRuntimeParams runtime;
  {
    std::lock_guard<std::mutex> lock(calib_mutex_);
    if (calib_ready_) {
      runtime.baseline = baseline_;
      inImgs.main_k = main_k_.clone();
    } else {
      runtime.baseline = 0.0f;
    }
  }
  inImgs.depth_main_img = depth->images[0];
  inImgs.depth_img = depth->images[1];
  if (inImgs.depth_img.empty()) {
    ZQ_LOGW(kTag, "invalid depth data.");
    return false;
  }

  runtime.frame_idx = frameCount;
  runtime.depth_frame_idx = depthFrame;
  const float scaleX = static_cast<float>(inImgs.depth_img.cols) / static_cast<float>(width);
  const float scaleY = static_cast<float>(inImgs.depth_img.rows) / static_cast<float>(height);
  runtime.tpos = cv::Point(static_cast<int>(scaleX * static_cast<float>(input->focus_x)),
                           static_cast<int>(scaleY * static_cast<float>(input->focus_y)));
  runtime.yuv_format = input->main_type - Image::NV12;
  runtime.is_human = false;  // the single-camera record has no mask-valid flag
  ZQ_LOGD(kTag, "small frame(%d), start frame(%d)", smallFrame, startFrame);

  KRTBokehOutputImgs outImgs;
  {
    const internal::GuardedBokehEngine::Lease lease = engine_.lease();
    if (lease.engine() == nullptr) {
      ZQ_LOGW(kTag, "coc engine is invalid.");
      return false;
    }
    runtime.disp_update = last_depth_frame_ == -1 || last_depth_frame_ != depthFrame;
    if (!internal::SingleCocKeyFrame(runtime.disp_update, smallFrame)) {
      ZQ_LOGD(kTag, "run coc skip");
      return false;
    }
    const cv::Size cocSize =
        internal::CocMapSize(width, height, algo.BLUR_VERSION, downsample_ratio_);
    runtime.valid_roi_y = cv::Rect(0, 0, cocSize.width, cocSize.height);
    cv::resize(cv::Mat(frame, cv::Rect(0, 0, width, height)), inImgs.cur_main_img,
               inImgs.depth_img.size(), 0, 0, cv::INTER_LINEAR);
    outImgs.coc_img = cv::Mat::zeros(cocSize, CV_8UC1);

    const int ret = lease.engine()->Run(&inImgs, &runtime, &outImgs);
    if (ret != 0) {
      ZQ_LOGE(kTag, "run coc failed, ret code: %d.", ret);
      return false;
    }
    last_depth_frame_ = depthFrame;
  }

  if (IsDumpEnabled(kStageDumpFeature)) {
    char name[100];
    std::snprintf(name, sizeof(name), "%04d_%04d_coc_fp_%d_%d", frameCount, depthFrame,
                  runtime.tpos.x, runtime.tpos.y);
    DumpMat(outImgs.coc_img, kStageDumpFeature, name, false, 0, Image::GRAY);
  }

  RTDofData output;
  output.frame_count = frameCount;
  output.images.push_back(outImgs.coc_img);
  output.images.push_back(cv::Mat());
  StageSubject<RTDofData>::instance().publish(name(), output);
  return true;
}

}  // namespace singlert
}  // namespace zq
