/*
 * Turns a camera frame into a depth record. process takes mutex_ and hands the frame to
 * processLocked, which leads it through checks, the motion gate, scaling, rotation, the engine and
 * the rotation back; a null result from there publishes nothing. Frames get through only after
 * setDepthEngine and then a successful init, which also fills model_info_, the source of the
 * network's input size. motion_ref_ carries state between frames, and a frame replaces it only
 * after its engine run has succeeded.
 */
#include "rtdof/pipeline/single_depth_stage.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "base/cpu_utils.h"
#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "base/timer.h"
#include "config/algo_config.h"
#include "config/rt_config.h"
#include "cvhpc/hpc_resize_yuv.h"
#include "dc_base/image.h"
#include "framework/stage/stage_subject.h"
#include "imagehelper/image_dump.h"
#include "imagehelper/mat_utils.h"
#include "imgproc/img_judge.h"
#include "rtdof/pipeline/depth_stage_input.h"
#include "rtdof/pipeline/single_engines.h"

namespace zq {
namespace singlert {

namespace {

constexpr const char* kTag = "DepthStage";
// Nice value of every thread that runs the stage.
constexpr int kDepthNice = 20;

}  // namespace

DepthStage::DepthStage(const std::string& name, bool parallel)
    : fw::StageObserver(name, parallel) {}

DepthStage::~DepthStage() {
  ZQ_LOGD(kTag, "Destroy DepthStage!");
  // The worker must not run process on a stage that is being destroyed.
  stop();
  // Taken only after stop(): a worker waiting for mutex_ in process could not finish if the lock
  // were already held here.
  std::lock_guard<std::mutex> lock(mutex_);
  depth_engine_.reset();
  motion_ref_.release();
}

void DepthStage::setDepthEngine(IDepthEngine* engine) {
  std::lock_guard<std::mutex> lock(mutex_);
  depth_engine_.reset(engine);
}

void DepthStage::setDepthParams(const NNDepthRuntimeParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  depth_runtime_params_ = params;
}

bool DepthStage::init(const NNDepthInitParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  depth_init_params_ = params;
  if (engine_ready_) return true;
  if (depth_init_params_.model_dir == nullptr) {
    ZQ_LOGW(kTag, "model path not set yet.");
    return false;
  }
  // The null test comes first, so a missing engine leaves the stage not ready and a later init can
  // try again.
  engine_ready_ = depth_engine_ != nullptr && depth_engine_->Init(&depth_init_params_) == 0;
  if (engine_ready_) {
    depth_engine_->GetModelInfo(&model_info_);
    ZQ_LOGD(kTag, "model info size(%d, %d), channel(%d, %d)", model_info_.input_width,
            model_info_.input_height, model_info_.left_channels, model_info_.right_channels);
  }
  return engine_ready_;
}

void DepthStage::process(zq::singlert::StrList channels) {
  Timer timer;
  std::shared_ptr<RTDofData> result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      result = processLocked(channels, &timer);
    } catch (const std::exception& e) {
      // Kernels refuse some frame shapes by throwing; the frame is dropped.
      ZQ_LOGE(kTag, "depth process failed: %s", e.what());
      result.reset();
    }
  }
  // Null stands for a frame dropped on purpose as well as for a failed one.
  if (!result) return;
  // Published outside the stage's mutex: in synchronous mode the CoC and blur
  // stages run inside this call.
  StageSubject<RTDofData>::instance().publish(name(), std::move(result));
  // The time includes publish, so in synchronous mode it covers the later stages too.
  ZQ_LOGD(kTag, "process done, time: %.3f", timer.stop());
}

std::shared_ptr<RTDofData> DepthStage::processLocked(const zq::singlert::StrList& channels,
                                                     Timer* timer) {
  ZQ_LOGD(kTag, "start process, channels size: %zu", channels.size());
  if (channels.empty()) {
    ZQ_LOGE(kTag, "invalid input channel id.");
    return nullptr;
  }
  if (!depth_engine_ || !engine_ready_) {
    ZQ_LOGE(kTag, "depth engine is not initialized.");
    return nullptr;
  }
  SetThreadPriority(kDepthNice);
  timer->start();

  const std::shared_ptr<RTDofData> input =
      internal::TakeDepthInput<RTDofData>(kTag, channels.front(), "skip_flow_on skip depth!");
  if (!input) return nullptr;
  AlgoConfig algo;
  RtConfig::Instance().GetAlgoConfig(&algo, "default");

  if (input->images.empty() || input->images[0].data == nullptr || input->images[0].empty()) {
    ZQ_LOGE(kTag, "input src image is empty!");
    return nullptr;
  }
  const cv::Mat main = input->images[0];
  const int w = input->main_real_w;
  const int h = input->main_real_h;
  // main also holds the chroma rows, so 1080 luma rows come as 1620; the bounds keep the
  // cv::Rect(0, 0, w, h) cuts below inside the matrix.
  if (w < 1 || w > main.cols || h < 1 || h > main.rows) {
    ZQ_LOGE(kTag, "main image real size is invalid.");
    return nullptr;
  }
  ZQ_LOGD(kTag, "mr_size(%d,%d), rotation(%d)", w, h, input->rotation);

  // Motion gate against the last processed frame.
  const bool motionTest = algo.KFRAME_WAIT_FRAME >= 2;
  int motion = ImgJudge::kMotionInvalid;
  // With KFRAME_START_FRAME at 5, frames up to 5 skip the test and frame 6 is the first one
  // compared.
  if (motionTest && input->frame_count > algo.KFRAME_START_FRAME) {
    motion =
        ImgJudge::MotionDetect(main(cv::Rect(0, 0, w, h)), motion_ref_, algo.KFRAME_FEATURES_COUNT,
                               algo.KFRAME_IMAGE_RATIO, algo.KFRAME_MOVE_DISTANCE);
  }
  ZQ_LOGD(kTag, "frame count=%d, frame motion start = %d.", input->frame_count, motion);
  // Returns before motion_ref_ is replaced, so slow movement adds up against the last processed
  // frame until it counts as motion.
  if (motion == ImgJudge::kMotionNone) return nullptr;
  ZQ_LOGD(kTag, "frame motion end = %d.", motion);

  // Scaling to the network's input size.
  const int mw = model_info_.input_width;
  const int mh = model_info_.input_height;
  // model_info_ starts with sizes of -1; the matrix below needs real ones.
  if (mw < 1 || mh < 1) {
    ZQ_LOGE(kTag, "model input size(%d, %d) is invalid, frame dropped.", mw, mh);
    return nullptr;
  }
  // One plane of luma with the chroma below it: a model height of 256 gives 384 rows, the first
  // 256 of them luma.
  cv::Mat resized(mh * 3 / 2, mw, CV_8UC1);
  cvhpc::resizeYUV420(main, resized, cv::Size(mw, mh * 3 / 2), toResizeFormat(input->main_type));
  // A header into resized, not a copy; its reference count keeps the pixels alive in the published
  // record.
  const cv::Mat luma = resized(cv::Rect(0, 0, mw, mh));

  cv::Mat input0;
  if (model_info_.left_channels == 3) {
    MatUtils::toBGR(resized, input->main_type, input0);
  } else {
    input0 = luma;
  }
  cv::Mat rotated;
  MatTransformUtils::rotateClockwise(input0, input->rotation, rotated);

  NNDepthInputImgs depthIn;
  depthIn.left_img = rotated;
  NNDepthOutputImgs depthOut;
  depth_runtime_params_.frame_num = input->frame_count;
  const int code = depth_engine_->Run(&depthIn, &depth_runtime_params_, &depthOut);
  // A failed run leaves motion_ref_ as it was, so the next frame is still compared with the last
  // good one.
  if (code != 0) {
    ZQ_LOGE(kTag, "generate disp failed, error code(%d)!", code);
    return nullptr;
  }
  cv::Mat depth = depthOut.depth_img;
  // Undoes the turn made before the run: a frame turned by 90 degrees comes back with 270, so the
  // depth map lines up with the unrotated luma.
  MatTransformUtils::rotateClockwise(depth, 360 - input->rotation, depth);

  if (motionTest) {
    // The cut shares the input's pixels; clone gives the reference its own, independent of the
    // frame's buffer.
    motion_ref_ = main(cv::Rect(0, 0, w, h)).clone();
  } else {
    motion_ref_.release();
  }

  if (IsDumpEnabled(kDumpStages)) {
    char dumpName[100];
    snprintf(dumpName, sizeof(dumpName), "%04d_Disp_depth", input->frame_count);
    DumpMat(depth, kDumpStages, dumpName, false, 0, Image::GRAY);
  }

  // Copies the header fields and replaces the image list in the copy, because the input record is
  // shared and only read.
  auto output = std::make_shared<RTDofData>(*input);
  output->images = {luma, depth};
  return output;
}

}  // namespace singlert
}  // namespace zq
