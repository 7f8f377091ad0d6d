/*
 * Turns a depth map into a CoC map for each notification, using the camera matrix and baseline
 * when they have been supplied. process fetches the input and depth records and guards against
 * exceptions, while runFrame prepares the engine's inputs, runs it and publishes the map.
 * Calibration arrives through setCalibInfo and is shared with runFrame under calib_mutex_.
 */
#include "rtdof/pipeline/single_coc_stage.h"

#include <exception>
#include <utility>

#include "base/logging.h"
#include "base/timer.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/bokeh_coc_pass.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"

namespace zq {
namespace singlert {
namespace {

constexpr const char* kTag = "CocStage";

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
  // The ratio is handed over as a callback, so the holder decides when it is taken. runFrame
  // passes the stored value to the engine run.
  return engine_.init(params,
                      [&] { downsample_ratio_ = internal::InitDownsampleRatio(params); });
}

bool CocStage::setCalibInfo(const cv::Mat& mainK, float baseline) {
  // Matrix, baseline and flag change under one lock, so runFrame cannot pair a new matrix with an
  // old baseline. The assignment shares the caller's pixel data, so the caller must not write into
  // mainK afterwards.
  std::lock_guard<std::mutex> lock(calib_mutex_);
  main_k_ = mainK;
  baseline_ = baseline;
  calib_ready_ = true;
  return true;
}

void CocStage::process(zq::singlert::StrList channels) {
  ZQ_LOGD(kTag, "start process, channels size: %zu", channels.size());
  // Two channels are needed: the first names the input record, the second the depth record.
  if (channels.size() < 2) {
    ZQ_LOGE(kTag, "invalid input channel id.");
    return;
  }
  Timer timer;
  timer.start();
  std::shared_ptr<RTDofData> input;
  std::shared_ptr<RTDofData> depth;
  if (!internal::TakeCocRecords(engine_, kTag, channels[0], channels[1], 2, input, depth)) return;

  // An exception must not end the worker thread (and with it the process).
  try {
    if (runFrame(input, depth)) ZQ_LOGD(kTag, "process done, time: %.3f", timer.stop());
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "run coc failed, exception: %s", e.what());
  }
}

bool CocStage::runFrame(const std::shared_ptr<RTDofData>& input,
                        const std::shared_ptr<RTDofData>& depth) {
  internal::CocFrame frame;
  if (!internal::PrepareCocFrame(kTag, *input, *depth, frame)) return false;

  KRTBokehInputImgs inImgs;
  KRTBokehRuntimeParams runtime;
  {
    std::lock_guard<std::mutex> lock(calib_mutex_);
    if (calib_ready_) {
      runtime.baseline = baseline_;
      // The engine's own copy, in the 32-bit floats the CoC engine reads.
      main_k_.convertTo(inImgs.main_k, CV_32F);
    } else {
      // Without calibration the frame is still processed, with baseline 0 and main_k left unset.
      runtime.baseline = 0.0f;
    }
  }
  // Only matrix headers are copied here, so the pixels still belong to the published depth record
  // and must not be written.
  inImgs.depth_main_img = depth->images[0];
  inImgs.depth_img = depth->images[1];
  if (inImgs.depth_img.empty()) {
    ZQ_LOGW(kTag, "invalid depth data.");
    return false;
  }

  internal::FillCocRuntime(*input, frame, inImgs.depth_img, runtime);
  // Set after FillCocRuntime, which receives the same record, so that this value is the one that
  // stands.
  runtime.is_human = false;  // the single-camera record has no mask-valid flag

  const int smallFrame = frame.smallFrame;
  // RunCocEngine supplies dispUpdate, so the key-frame rule is passed in as a function and not
  // worked out here.
  const auto isKeyFrame = [smallFrame](bool dispUpdate) {
    return internal::SingleCocKeyFrame(dispUpdate, smallFrame);
  };
  cv::Mat cocMap;
  if (!internal::RunCocEngine(engine_, kTag, frame, blur_version_.load(), downsample_ratio_,
                              last_depth_frame_, isKeyFrame, inImgs, runtime, cocMap)) {
    return false;
  }

  RTDofData output;
  output.frame_count = frame.frameCount;
  output.images.push_back(cocMap);
  // The empty second image keeps the two-image layout of the CoC record; the blur stage passes it
  // on as an empty mask.
  output.images.push_back(cv::Mat());
  StageSubject<RTDofData>::instance().publish(name(), output);
  return true;
}

}  // namespace singlert
}  // namespace zq
