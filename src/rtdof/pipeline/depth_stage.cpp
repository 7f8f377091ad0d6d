/*
 * Turns a main and an auxiliary camera frame into a depth map in the orientation of the incoming
 * frames. processLocked validates the input record, drops frames without enough motion, brings
 * both views to one working size and orientation, rectifies them, runs the depth engine and turns
 * its result back. On the way it may judge occlusion and subject distance, which end up in one
 * status value. Both the rectification and the depth engine must have been initialised before a
 * frame gets through. One mutex guards the engines, parameters and motion state; process publishes
 * after releasing it.
 */
#include "rtdof/pipeline/depth_stage.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "base/timer.h"
#include "config/rt_config.h"
#include "cvhpc/hpc_utils.h"
#include "framework/stage/stage_subject.h"
#include "imagehelper/image_dump.h"
#include "imagehelper/mat_utils.h"
#include "imgproc/img_process.h"
#include "rectification/crop_input_image.h"
#include "rectification/rectify_manager.h"
#include "rectification/rectify_output_params.h"
#include "rectification/rectify_yuv_format.h"
#include "rtdof/pipeline/depth_stage_input.h"

namespace zq {
namespace stages {

namespace {

constexpr char kTag[] = "Depth_Stage";
constexpr char kConfigName[] = "default";

// First frame count at which the occlusion and the distance tests run.
constexpr int kOcclusionStartFrame = 24;
constexpr int kDistanceStartFrame = 25;
// Board type of a four-board calibration.
constexpr int kFourBoardType = 4;
// Size of the buffers the dump names are formatted into.
constexpr size_t kDumpNameSize = 100;

bool IsEmptyMat(const cv::Mat& m) { return m.data == nullptr || m.empty(); }

// Mode 1 measures distance, mode 2 looks for occlusion, mode 3 does both, and other values do
// neither.
bool DetectsOcclusion(int detectMode) { return detectMode == 2 || detectMode == 3; }
bool MeasuresDistance(int detectMode) { return detectMode == 1 || detectMode == 3; }

// Accepts exactly four values, so 360 and negative turns are refused although they describe
// quarter turns too.
bool IsQuarterTurn(int degrees) {
  return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270;
}

}  // namespace

DepthStage::DepthStage(const std::string& name, bool parallel) : fw::StageObserver(name, parallel) {
  depth_init_params_.model_dir = nullptr;
  depth_init_params_.qcom_perf_level = -1;
  depth_init_params_.qcom_priority_level = -1;
  ZQ_LOGD(kTag, "channel_id: %s, parallel: %d", name.c_str(), parallel ? 1 : 0);
}

DepthStage::~DepthStage() {
  ZQ_LOGD(kTag, "Destroy depthStage!");
  // No frame may still be in process while the fields go.
  stop();
  std::lock_guard<std::mutex> lock(mutex_);
  last_focus_disp_.release();
  motion_ref_.release();
  rectify_manager_.reset();
  depth_engine_.reset();
  img_judge_.reset();
}

// Takes ownership of `engine`. The previous one is moved into a variable outside the locked scope,
// so its destructor runs after the mutex is free and does not hold up a frame.
void DepthStage::setDepthEngine(IDepthEngine* engine) {
  std::unique_ptr<IDepthEngine> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::move(depth_engine_);
    depth_engine_.reset(engine);
  }
}

// The stage owns the heap-allocated shared_ptr itself, not just a share of the manager. Deleting
// it drops one reference, and the manager lives on if others still hold it.
void DepthStage::setRectifyManager(std::shared_ptr<IRectificationManager>* manager) {
  std::unique_ptr<std::shared_ptr<IRectificationManager>> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::move(rectify_manager_);
    rectify_manager_.reset(manager);
  }
}

bool DepthStage::initRectify(const RectifyConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The configuration is kept in a member because the manager's init receives a pointer to it and
  // processLocked reads the module and calibration parts for every frame. It is stored even when
  // no manager is installed yet.
  rectify_config_.module_params_ = config.module_params_;
  rectify_config_.golden_params_ = config.golden_params_;
  rectify_config_.cali_params_ = config.cali_params_;
  if (!rectify_manager_) {
    rectify_ready_ = false;
    return false;
  }
  // Zero means success. Unlike initDepthEngine, each call with a manager runs the init again, and
  // a failure takes back an earlier readiness.
  rectify_ready_ = RectifyManagerInit(*rectify_manager_, &rectify_config_) == 0;
  return rectify_ready_;
}

// Takes effect with the next frame that gets the mutex: the ratio part steers the auxiliary crop
// and the whole record goes to the rectification run.
void DepthStage::updateRectifyParams(const RectifyRunParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  run_params_.ratio_params_ = params.ratio_params_;
  run_params_.rectify_params_ = params.rectify_params_;
  ZQ_LOGD("", "rectify param updated, mode(0:calib, 1:uncalib, 2:auto): %d",
          run_params_.rectify_params_.RECT_RECTIFY_MODE);
}

bool DepthStage::initDepthEngine(const NNDepthInitParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  depth_init_params_ = params;
  // Once an Init has succeeded, later calls only store the parameters and report true.
  if (engine_ready_) return true;
  if (depth_init_params_.model_dir == nullptr) {
    ZQ_LOGW(kTag, "model path not set yet.");
    return false;
  }
  if (!depth_engine_ || depth_engine_->Init(&depth_init_params_) != 0) {
    ZQ_LOGE(kTag, "Init depth engine failed.");
    engine_ready_ = false;
    return false;
  }
  engine_ready_ = true;
  return true;
}

void DepthStage::setDepthParams(const NNDepthRuntimeParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  depth_runtime_params_ = params;
  // Without a reference, the next frame is not compared with one taken under the previous
  // parameters.
  motion_ref_.release();
}

void DepthStage::process(zq::StrList channels) {
  ZQ_LOGD(kTag, "start process, channels size: %zu", channels.size());
  Timer total;
  total.start();
  std::shared_ptr<RTDofData> result;
  try {
    // The lock ends with this block, before publish. In synchronous mode subscribers run inside
    // publish, and they should not run with the stage's mutex held.
    std::lock_guard<std::mutex> lock(mutex_);
    result = processLocked(channels);
  } catch (const cv::Exception& e) {
    ZQ_LOGE(kTag, "process failed: %s", e.what());
    return;
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "process failed: %s", e.what());
    return;
  }
  // A null result stands for a dropped frame as well as a failed one; neither is published.
  if (!result) return;
  StageSubject<RTDofData>::instance().publish(name(), result);
  ZQ_LOGD(kTag, "process done, time: %.3f", total.stop());
}

std::shared_ptr<RTDofData> DepthStage::processLocked(const zq::StrList& channels) {
  VurConfig vur;
  AlgoConfig algo;
  RtConfig::Instance().GetVurConfig(&vur, kConfigName);
  RtConfig::Instance().GetAlgoConfig(&algo, kConfigName);
  const int detectMode = vur.DETECT_MODE;
  // Created on the first frame whose mode asks for it, because the mode is read anew from the
  // configuration each time.
  if (DetectsOcclusion(detectMode) && !img_judge_) img_judge_ = std::make_unique<ImgJudge>();

  if (!depth_engine_ || !rectify_manager_ || !engine_ready_ || !rectify_ready_) {
    ZQ_LOGE(kTag, "engine is not initialized.");
    return nullptr;
  }
  if (channels.empty()) {
    ZQ_LOGE(kTag, "invalid input channel id.");
    return nullptr;
  }
  const std::shared_ptr<RTDofData> record =
      internal::TakeDepthInput<RTDofData>(kTag, channels.front(), "skip_flow_on");
  if (!record) return nullptr;

  // Working size in the main frame's orientation.
  const int W = record->main_real_w;
  const int H = record->main_real_h;
  int w = record->rect_w;
  int h = record->rect_h;
  // Example: a 1080x1920 frame with a rectified size of 640x480 works at 480x640, so resizing does
  // not squeeze a portrait view into a landscape one.
  if ((W > H) != (w > h)) std::swap(w, h);

  cv::Mat main;
  cv::Mat aux;
  if (!checkInput(record->images, cv::Size(W, H), cv::Size(record->aux_real_w, record->aux_real_h),
                  cv::Size(w, h), record->rotation, main, aux)) {
    return nullptr;
  }

  // Key-frame gate.
  const int frameCount = record->frame_count;
  const cv::Mat mainLuma = main(cv::Rect(0, 0, W, H));
  int motion = ImgJudge::kMotionInvalid;
  // Only frames between key frames are tested for motion. With KFRAME_START_FRAME 10 and
  // KFRAME_WAIT_FRAME 3, frames 11, 13 and 14 are tested, while 12 and 15 keep kMotionInvalid and
  // go on to full processing. A wait below 2 turns the test off.
  if (frameCount > algo.KFRAME_START_FRAME && algo.KFRAME_WAIT_FRAME >= 2 &&
      frameCount % algo.KFRAME_WAIT_FRAME != 0) {
    motion = ImgJudge::MotionDetect(mainLuma, motion_ref_, algo.KFRAME_FEATURES_COUNT,
                                    algo.KFRAME_IMAGE_RATIO, algo.KFRAME_MOVE_DISTANCE);
  }
  ZQ_LOGD(kTag, "frame motion start = %d.", motion);
  if (motion == ImgJudge::kMotionNone) {
    // The count before this frame decides. With KFRAME_SMALL_FRAME 3, the first three still frames
    // are processed (0, 1 and 2 before them) and the fourth is dropped. The increment saturates,
    // so a long still scene cannot overflow it.
    const int before = static_frames_;
    if (static_frames_ < INT32_MAX) ++static_frames_;
    if (before >= algo.KFRAME_SMALL_FRAME) return nullptr;
  } else if (motion == ImgJudge::kMotionUnknown) {
    // An undecided frame is always dropped, but every third frame count renews the reference so
    // that later comparisons do not stay tied to an old view.
    if (frameCount % 3 == 0) {
      // Resized into a fresh matrix, not into motion_ref_: that one shares its pixels with records
      // already published, and writing in place would change them under their readers.
      cv::Mat reference;
      cv::resize(mainLuma, reference, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
      motion_ref_ = reference;
    }
    return nullptr;
  } else {
    // Reached by moving frames and by untested key frames alike, so a key frame also restarts the
    // count of still frames.
    static_frames_ = 0;
  }
  ZQ_LOGD(kTag, "frame motion end = %d.", motion);

  // Main view at the working size, and its luma as the next motion reference.
  cv::Mat resized(h * 3 / 2, w, CV_8UC1);
  cvhpc::resizeYUV420(main, resized, cv::Size(w, h * 3 / 2), ToRectifyYuvFormat(record->main_type));
  cv::Mat mainBGR;
  if (!MatUtils::toBGR(resized, record->main_type, mainBGR) || IsEmptyMat(mainBGR)) {
    ZQ_LOGE(kTag, "convert main image failed, type: %d!", record->main_type);
    return nullptr;
  }
  // Only a header over the luma rows of `resized`, whose buffer it keeps alive. It stays in the
  // incoming orientation, as both the next motion test and the published record need it.
  motion_ref_ = resized(cv::Rect(0, 0, w, h));

  // Auxiliary view: cropped to the main field, at the working size.
  const ModuleParams& module = rectify_config_.module_params_;
  cv::Mat auxLuma = aux(cv::Rect(0, 0, record->aux_real_w, record->aux_real_h));
  CropInputImage(run_params_.ratio_params_, &auxLuma, nullptr, nullptr,
                 cv::Size(module.IMG_WID_AUX, module.IMG_HEI_AUX));
  cv::Mat auxGray;
  // Both views get the same w x h, so the turns and direction checks below can treat them alike.
  cv::resize(auxLuma, auxGray, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);

  // A four-board calibration was made on turned images.
  const CCaliParams& cali = rectify_config_.cali_params_;
  const bool fourBoard = cali.board_params.BOARD_TYPE == kFourBoardType;
  int rotation = record->rotation;
  if (fourBoard && cali.rotation != 0) {
    if (!IsQuarterTurn(cali.rotation)) {
      ZQ_LOGW(kTag, "invalid calib rotation: %d, use 0.", cali.rotation);
    } else {
      // Takes the calibration's turn off the frame's turn; adding 360 first keeps the result from
      // going negative. A frame at 90 with a calibration at 270 gives (90 + 360 - 270) % 360 =
      // 180.
      rotation = (rotation + 360 - cali.rotation) % 360;
      ZQ_LOGD(kTag, "four board calib, rot: %d, calib: %d", rotation, cali.rotation);
    }
  }
  // The rectification works in the orientation of the rectified size (the
  // orientation of the module and its calibration): views that the turn
  // leaves across it take a further quarter turn clockwise.
  const bool turnedLandscape = (rotation % 180 == 0) ? (w > h) : (h > w);
  if (record->rect_w != record->rect_h && turnedLandscape != (record->rect_w > record->rect_h)) {
    rotation = (rotation + 90) % 360;
    ZQ_LOGD(kTag, "views turned to the rectified size, rot: %d", rotation);
  }
  if (!MatTransformUtils::rotateClockwise(mainBGR, rotation, mainBGR) ||
      !MatTransformUtils::rotateClockwise(auxGray, rotation, auxGray)) {
    ZQ_LOGE(kTag, "rotate input image failed, rotation: %d!", rotation);
    return nullptr;
  }
  // The calibration holds for one direction of the images only, so a frame still lying across it
  // is refused before it reaches the rectification.
  if (fourBoard && ((module.IMG_WID_MAIN > module.IMG_HEI_MAIN) != (mainBGR.cols > mainBGR.rows) ||
                    (module.IMG_WID_AUX > module.IMG_HEI_AUX) != (auxGray.cols > auxGray.rows))) {
    ZQ_LOGE(kTag, "the direction of the input image diff with calib size.");
    return nullptr;
  }

  // Rectification.
  Timer step;
  step.start();
  RectifyInputImages rectifyInput;
  // Turned into a matrix of its own, because motion_ref_ has to keep the incoming orientation.
  if (!MatTransformUtils::rotateClockwise(motion_ref_, rotation, rectifyInput.main_)) {
    ZQ_LOGE(kTag, "rotate input image failed, rotation: %d!", rotation);
    return nullptr;
  }
  rectifyInput.aux_ = auxGray;
  RectifyOutputParams rectifyOutput;
  const int rectifyResult =
      RectifyManagerRun(*rectify_manager_, &rectifyInput, &run_params_, &rectifyOutput);
  if (rectifyResult != 0) {
    ZQ_LOGE(kTag, "run rectify failed. ret: %d", rectifyResult);
    return nullptr;
  }
  const cv::Mat& map0 = rectifyOutput.map_table_.map_main_;
  const cv::Mat& map1 = rectifyOutput.map_table_.map_aux_;
  if (IsEmptyMat(map0) || IsEmptyMat(map1)) {
    ZQ_LOGE(kTag, "run rectify failed map table empty (%d, %d)", IsEmptyMat(map0) ? 1 : 0,
            IsEmptyMat(map1) ? 1 : 0);
    return nullptr;
  }
  cv::Mat mainRect;
  cv::Mat auxRect;
  // With no second map, the first one holds x and y together for each output pixel. Pixels mapped
  // from outside the view repeat its border, so the scalar has no effect here. The main view stays
  // in colour for the depth engine; the auxiliary one is grey.
  cv::remap(mainBGR, mainRect, map0, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE,
            cv::Scalar(0));
  cv::remap(auxGray, auxRect, map1, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE,
            cv::Scalar(0));
  ZQ_LOGD(kTag, "rectify total use time: %.3f", step.stop());

  // Occlusion of the auxiliary camera.
  int status = 0;
  if (DetectsOcclusion(detectMode) && frameCount >= kOcclusionStartFrame) {
    step.start();
    const int occluded = detectOcclusionLocked(mainRect, auxRect);
    ZQ_LOGD(kTag, "occ done, ret: %d, time: %.3f", occluded, step.stop());
    // Only an answer of 1 counts as occlusion; the negative codes for a missing judge or an empty
    // view leave the status at 0.
    if (occluded == 1) status = 2;
  }

  dumpRectify(main, aux, mainRect, auxRect, frameCount, record->main_type, record->aux_type,
              rotation);

  // Depth.
  NNDepthInputImgs depthInput;
  depthInput.left_img = mainRect;
  depthInput.right_img = auxRect;
  // The inverse map of the main view goes along with the rectified pair.
  depthInput.remap_table = rectifyOutput.map_table_.inverse_map_main_;
  depth_runtime_params_.frame_num = frameCount;
  NNDepthOutputImgs depthOutput;
  if (!generateDisparityLocked(depthInput, rotation, frameCount, depthOutput)) return nullptr;

  // Distance of the subject at the focus point.
  if (MeasuresDistance(detectMode) && frameCount >= kDistanceStartFrame && status != 2) {
    step.start();
    // Comparing the longer sides makes the factor independent of quarter turns: a 640x480
    // rectified view of a 1080x1920 frame gives 640 / 1920, one third.
    const float scale = static_cast<float>(std::max(mainRect.cols, mainRect.rows)) /
                        static_cast<float>(std::max(W, H));
    // The views were turned clockwise; RotatePoint turns counter-clockwise,
    // so the point takes the complementary turn to land on the same pixel.
    const cv::Point focus = ImgProcess::RotatePoint(cv::Point(record->focus_x, record->focus_y),
                                                    (360 - rotation) % 360, cv::Size(W, H), scale);
    const float distance = detectDistanceLocked(mainRect, auxRect, focus);
    ZQ_LOGD(kTag, "dist done, ret: %.3f, time:%.3f", static_cast<double>(distance), step.stop());
    // A negative answer is no measurement; a NaN compares false everywhere.
    if (distance >= 0.0f) {
      // A distance equal to either limit is within range and leaves the status at 0.
      if (distance > algo.DIST_FAR_TIP) {
        status = 3;
      } else if (distance < algo.DIST_NEAR_TIP) {
        status = 4;
      }
    }
  }

  // A copy of the input record, so that fields not set below travel on to the next stage while the
  // shared input record stays unchanged.
  auto out = std::make_shared<RTDofData>(*record);
  out->mask_valid = depthOutput.mask_valid;
  out->baseline = rectifyOutput.baseline_;
  out->detect_status = status;
  cv::Mat mask = depthOutput.mask_img;
  // The depth engine may return no mask. A zero mask of the depth map's size takes its place, so
  // the published record has four usable images.
  if (IsEmptyMat(mask)) mask = cv::Mat::zeros(depthOutput.depth_img.size(), CV_8UC1);
  // CocStage reads these images by position, so their order is part of the contract between the
  // two stages.
  out->images = {motion_ref_, depthOutput.depth_img, rectifyOutput.camera_params_.camera_main_,
                 mask};
  return out;
}

// Hands back headers for the two views in `main` and `aux`, without copying pixels. They are set
// before the later checks, so use them only when the result is true.
bool DepthStage::checkInput(const std::vector<cv::Mat>& images, const cv::Size& mainSize,
                            const cv::Size& auxSize, const cv::Size& rectifySize, int rotation,
                            cv::Mat& main, cv::Mat& aux) {
  if (images.size() < 2) {
    ZQ_LOGE(kTag, "need both main and aux image, may loss one!");
    return false;
  }
  main = images[0];
  aux = images[1];
  if (IsEmptyMat(main) || IsEmptyMat(aux)) {
    ZQ_LOGE(kTag, "invalid main or aux image!");
    return false;
  }
  ZQ_LOGD(kTag,
          "main_real_size(%d,%d), aux_real_size(%d,%d), rectify_size(%d, %d), image_rotation:%d",
          mainSize.width, mainSize.height, auxSize.width, auxSize.height, rectifySize.width,
          rectifySize.height, rotation);
  // The cast folds the negative case into the upper bound: -90 becomes a huge unsigned value and
  // is refused. 360 is accepted.
  if (static_cast<unsigned int>(rotation) > 360u || rotation % 90 != 0) {
    ZQ_LOGE(kTag, "invalid image rotation: %d!", rotation);
    return false;
  }
  // processLocked cuts its luma regions with these real sizes, and OpenCV throws when a region
  // leaves its matrix.
  if (mainSize.width < 1 || mainSize.width > main.cols || mainSize.height < 1 ||
      mainSize.height > main.rows || auxSize.width < 1 || auxSize.width > aux.cols ||
      auxSize.height < 1 || auxSize.height > aux.rows) {
    ZQ_LOGE(kTag, "invalid main or aux real size!");
    return false;
  }
  if (rectifySize.width < 1 || rectifySize.height < 1) {
    ZQ_LOGE(kTag, "invalid rectify size!");
    return false;
  }
  return true;
}

// The public forms take the mutex and forward. processLocked already holds it and calls the Locked
// forms directly, since locking a std::mutex twice from one thread is not allowed.
int DepthStage::detectOcclusion(const cv::Mat& mainRect, const cv::Mat& auxRect) {
  std::lock_guard<std::mutex> lock(mutex_);
  return detectOcclusionLocked(mainRect, auxRect);
}

int DepthStage::detectOcclusionLocked(const cv::Mat& mainRect, const cv::Mat& auxRect) const {
  // The judge exists once processLocked has seen a frame in an occlusion mode; until then the
  // answer is -2. Empty views give -1, and anything else comes from the detector.
  if (!img_judge_) return -2;
  if (IsEmptyMat(mainRect) || IsEmptyMat(auxRect)) return -1;
  return ImgJudge::EdgeOcclusionDetect(mainRect, auxRect);
}

bool DepthStage::generateDisparity(NNDepthInputImgs& input, int rotation, int frameCount,
                                   NNDepthOutputImgs& output) {
  std::lock_guard<std::mutex> lock(mutex_);
  return generateDisparityLocked(input, rotation, frameCount, output);
}

// The caller must hold the mutex. `rotation` is the clockwise turn already applied to the input
// views, which is undone on the outputs; `frameCount` only names the dump.
bool DepthStage::generateDisparityLocked(NNDepthInputImgs& input, int rotation, int frameCount,
                                         NNDepthOutputImgs& output) {
  if (!depth_engine_) {
    ZQ_LOGE(kTag, "engine is not initialized.");
    return false;
  }
  Timer timer;
  timer.start();
  const int code = depth_engine_->Run(&input, &depth_runtime_params_, &output);
  if (code != 0) {
    ZQ_LOGE(kTag, "generate disp failed, error code(%d)!", code);
    return false;
  }
  if (IsEmptyMat(output.depth_img)) {
    ZQ_LOGE(kTag, "generate disp failed, empty depth map!");
    return false;
  }
  // Back to the orientation of the incoming frames.
  const int back = 360 - rotation;
  // An empty mask is accepted and skipped; processLocked fills in a zero one later.
  if (!MatTransformUtils::rotateClockwise(output.depth_img, back, output.depth_img) ||
      (!IsEmptyMat(output.mask_img) &&
       !MatTransformUtils::rotateClockwise(output.mask_img, back, output.mask_img))) {
    ZQ_LOGE(kTag, "rotate depth output failed, rotation: %d!", back);
    return false;
  }
  // Dumped after the turn back, so the image matches the incoming frame's orientation.
  if (IsDumpEnabled(kDumpStages)) {
    char name[kDumpNameSize];
    std::snprintf(name, sizeof(name), "%04d_Disp_depth", frameCount);
    DumpMat(output.depth_img, kDumpStages, name, false, 0, Image::GRAY);
  }
  ZQ_LOGD(kTag, "generate disp time: %.3f", timer.stop());
  return true;
}

// Writes the two views before and after rectification under names that start with the frame count,
// padded to four digits: frame 7 gives "0007_rectify_main_in". One name buffer serves all four, so
// each dump has to come before the next name is formatted.
void DepthStage::dumpRectify(const cv::Mat& mainIn, const cv::Mat& auxIn, const cv::Mat& mainOut,
                             const cv::Mat& auxOut, int frameCount, int mainType, int auxType,
                             int rotation) {
  if (!IsDumpEnabled(kDumpStages)) return;
  char name[kDumpNameSize];
  std::snprintf(name, sizeof(name), "%04d_rectify_main_in", frameCount);
  DumpMat(mainIn, kDumpStages, name, true, rotation, mainType);
  std::snprintf(name, sizeof(name), "%04d_rectify_aux_in", frameCount);
  DumpMat(auxIn, kDumpStages, name, true, 0, auxType);
  std::snprintf(name, sizeof(name), "%04d_rectify_main_out", frameCount);
  DumpMat(mainOut, kDumpStages, name, true, 0, Image::BGR);
  std::snprintf(name, sizeof(name), "%04d_rectify_aux_out", frameCount);
  DumpMat(auxOut, kDumpStages, name, false, 0, Image::GRAY);
}

// Locks and forwards. `focus` is a point in the rectified views, not in the incoming frame;
// processLocked does that conversion before its own call.
float DepthStage::detectDistance(const cv::Mat& mainRect, const cv::Mat& auxRect,
                                 const cv::Point& focus) {
  std::lock_guard<std::mutex> lock(mutex_);
  return detectDistanceLocked(mainRect, auxRect, focus);
}

}  // namespace stages
}  // namespace zq
