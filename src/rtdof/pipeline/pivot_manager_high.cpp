/*
 * Runs the dual-camera frame path. The constructor links three stages through named channels;
 * getRefocusRes then packs the stored pair into a record, publishes it, and writes back either a
 * finished frame or the main image. The call relies on addImages and run having set the pair,
 * focus and count, and on parameters having supplied a usable rectified size. The subject mask is
 * the one result shared with other threads, so it is replaced whole under its mutex and copied out
 * under the same lock.
 */
#include "rtdof/pipeline/pivot_manager_high.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "config/algo_config.h"
#include "config/rt_config.h"
#include "config/vur_config.h"
#include "framework/stage/stage_subject.h"
#include "imagehelper/image_dump.h"
#include "imagehelper/mat_utils.h"
#include "rtdof/pipeline/blur_stage.h"
#include "rtdof/pipeline/coc_stage.h"
#include "rtdof/pipeline/depth_stage.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"
#include "rtdof/pipeline/pipeline_frame.h"
#include "rtdof/pipeline/rtdof_data.h"

namespace zq {
namespace {

constexpr char kTag[] = "KestrinHighMgr";

using Subject = StageSubject<RTDofData>;

// Longest side of a rectified size the pipeline works at. The size comes from
// the camera-module document; every frame allocates the mask and the working
// views at it, so a side beyond any preview's (the documents use a few
// hundred pixels) is refused rather than allocated.
constexpr int kMaxRectifiedSide = 8192;

// Wider than the layouts the pipeline accepts: P010 is refused for blurring, yet its main frame
// still has to be handed back.
bool IsYuv420Type(Image::ImageType t) {
  return t == Image::NV12 || t == Image::NV21 || t == Image::I420 || t == Image::YV12 ||
         t == Image::P010;
}

}  // namespace

PivotManagerHigh::PivotManagerHigh() {
  timer_.start();
  // No model directory exists until setModel supplies one.
  depth_init_params_.model_dir = nullptr;
  depth_init_params_.qcom_perf_level = -1;
  depth_init_params_.qcom_priority_level = -1;
  factory::KestrinEngineFactory factory;
  Subject& subject = Subject::instance();
  try {
    // A stage's name is also the channel the next stage subscribes to, so the strings must match:
    // DEPTH_STAGE links depth to CoC, and COC_STAGE links CoC to blur.
    depth_stage_.reset(new stages::DepthStage("DEPTH_STAGE", parallel_));
    depth_stage_->setDepthEngine(factory.createDepthEngine());
    depth_stage_->setRectifyManager(factory.createRectifyManager());
    subject.subscribe("RTDOF_INPUT", depth_stage_.get(), true, "SUBSCRIBER_DEPTH");

    coc_stage_.reset(new stages::CocStage("COC_STAGE", parallel_));
    coc_stage_->setEngine(std::unique_ptr<IRealtimeBokehEngine>(factory.createCocEngine()));
    subject.subscribe("RTDOF_INPUT", coc_stage_.get(), true, "SUBSCRIBER_COC");
    // The flag is true only in synchronous mode, where CoC has to wait for the depth result of the
    // same publication. With workers it runs on the frame input alone, so a slow depth stage does
    // not hold it up.
    subject.subscribe("DEPTH_STAGE", coc_stage_.get(), !parallel_, "SUBSCRIBER_COC");

    AlgoConfig algo;
    RtConfig::Instance().GetAlgoConfig(&algo, "default");
    blur_version_ = algo.BLUR_VERSION;
    // The key takes the configured version now, because createBlurEngine receives blur_version_ by
    // pointer and may change it.
    blur_key_.version = blur_version_;

    blur_stage_.reset(new stages::BlurStage("OUTPUT", parallel_));
    blur_stage_->resetEngine(
        std::unique_ptr<IRealtimeBokehEngine>(factory.createBlurEngine(&blur_version_)));
    // Must follow the engine's creation, so that CoC works with the version the blur engine was
    // really made for.
    coc_stage_->setBlurVersion(blur_version_);
    subject.subscribe("RTDOF_INPUT", blur_stage_.get(), true, "SUBSCRIBER_BLUR");
    subject.subscribe("COC_STAGE", blur_stage_.get(), !parallel_, "SUBSCRIBER_BLUR");
  } catch (...) {
    // No subscription may outlive the stages of a half-built manager.
    subject.stop_and_release();
    throw;
  }
  // Started last, when each stage has its engine and its subscriptions.
  subject.start();
  ZQ_LOGD(kTag, "Create PivotManagerHigh time: %.3f", timer_.stop());
}

PivotManagerHigh::~PivotManagerHigh() {
  ZQ_LOGD(kTag, "Destroy PivotManagerHigh begin.");
  // The channel set holds the raw pointers given to subscribe, and workers may still be using the
  // stages. It must stop and let go before the resets below, or those pointers would dangle.
  Subject::instance().stop_and_release();
  depth_stage_.reset();
  coc_stage_.reset();
  blur_stage_.reset();
  calib_bytes_.clear();
  ZQ_LOGD(kTag, "Destroy PivotManagerHigh end.");
}

bool PivotManagerHigh::setModel(const char* path, const void*, int) {
  ZQ_LOGD(kTag, "NN model path: %s", path != nullptr ? path : "(null)");
  if (path == nullptr || access(path, F_OK) != 0) {
    ZQ_LOGE(kTag, "NN model path is invalid!");
    return false;
  }
  // model_path_ changes only after a successful initialisation, so repeating an accepted path
  // costs nothing while a failed one is tried again.
  if (model_path_ == path) return true;
  // The parameters hold a bare pointer, so the text is copied into a member that outlives the
  // caller's string. Assigning this member can move its buffer, hence the pointer is taken again
  // right after.
  model_dir_text_ = path;
  depth_init_params_.model_dir = model_dir_text_.c_str();
  if (!depth_stage_->initDepthEngine(depth_init_params_)) {
    ZQ_LOGE(kTag, "init depth engine failed!");
    return false;
  }
  model_path_ = model_dir_text_;
  return true;
}

bool PivotManagerHigh::buildRecord(const Image& out, RTDofData* record) {
  record->stop_depth = isStopDepth();
  record->frame_count = frame_count_;
  record->rotation = static_cast<int>(main_image_.rotation());
  record->f_number = f_number_;
  record->focus_x = focus_x_;
  record->focus_y = focus_y_;
  record->main_stride_w = main_image_.width();
  record->main_stride_h = main_image_.height();
  record->main_real_w = main_image_.realWidth();
  record->main_real_h = main_image_.realHeight();
  record->aux_real_w = aux_image_.realWidth();
  record->aux_real_h = aux_image_.realHeight();
  record->out_stride_w = out.width();
  record->out_stride_h = out.height();
  record->out_real_w = out.realWidth();
  record->out_real_h = out.realHeight();
  record->rect_w = run_params_.ratio_params_.RECT_IMG_WID;
  record->rect_h = run_params_.ratio_params_.RECT_IMG_HEI;
  record->main_type = static_cast<int>(main_image_.imageType());
  record->aux_type = static_cast<int>(aux_image_.imageType());
  cv::Mat main;
  cv::Mat aux;
  // Both conversions finish before either image is added, so a failure leaves the record without
  // images. The order is fixed: index 0 is the main frame, index 1 the auxiliary one.
  if (!internal::FrameToOwnedMat(main_image_, &main) ||
      !internal::FrameToOwnedMat(aux_image_, &aux)) {
    return false;
  }
  record->images.push_back(main);
  record->images.push_back(aux);
  return true;
}

bool PivotManagerHigh::writeFrame(const cv::Mat& frame, Image* out) {
  // A plain write needs identical geometry. A frame of 1920 columns going into an image stored
  // 1984 wide must be written row by row, or each row would start at the wrong offset.
  const bool aligned =
      out->alignedMode() != 0 || frame.cols != out->width() || frame.rows != out->height() * 3 / 2;
  return MatUtils::matToImage(frame, *out, static_cast<int>(out->imageType()), aligned);
}

bool PivotManagerHigh::returnOriginal(Image* out, bool warn) {
  int w = run_params_.ratio_params_.RECT_IMG_WID;
  int h = run_params_.ratio_params_.RECT_IMG_HEI;
  const int rotation = static_cast<int>(main_image_.rotation());
  // The mask follows the picture's rotation: a 640x480 rectified size at 90 degrees gives a mask
  // 480 wide and 640 high.
  if (rotation == 90 || rotation == 270) std::swap(w, h);
  cv::Mat zero = cv::Mat::zeros(std::max(h, 0), std::max(w, 0), CV_8UC1);
  {
    // Only the header is swapped under the lock; allocation and clearing are already done, so
    // getMask is held up briefly.
    std::lock_guard<std::mutex> lock(mask_mutex_);
    mask_ = zero;
  }
  ZQ_LOGD(kTag, "mask not be generated yet, create a zero one. w/h(%d/%d)", w, h);
  if (warn) ZQ_LOGW(kTag, "return original image!");
  // The direct copy needs equal stored sizes. When they differ, or the copy fails, the frame goes
  // through a matrix instead.
  if (!(out->width() == main_image_.width() && out->height() == main_image_.height() &&
        main_image_.copyTo(*out))) {
    cv::Mat frame;
    MatUtils::imageToMat(main_image_, frame, main_image_.alignedMode() != 0, 0);
    if (!frame.empty()) {
      // The row test in writeFrame assumes height x 3 / 2 rows, which holds only for 4:2:0
      // layouts; others rely on the output's aligned mode alone.
      if (IsYuv420Type(out->imageType())) {
        writeFrame(frame, out);
      } else {
        MatUtils::matToImage(frame, *out, static_cast<int>(out->imageType()),
                             out->alignedMode() != 0);
      }
    }
  }
  ZQ_LOGD(kTag, "getRefocusRes time: %.3f", timer_.stop());
  return true;
}

// Unusable arguments or rectified sizes answer false before anything is published. Frames that
// cannot be converted, or that have no fitting output, get the main image through returnOriginal,
// which answers true.
bool PivotManagerHigh::getRefocusRes(Image* out) {
  if (out == nullptr) {
    ZQ_LOGE(kTag, "get refocus failed, input out image object is null!");
    return false;
  }
  timer_.start();
  // The output may be larger than the main image but not smaller. Its type must match because
  // writeFrame passes on only the output's type, so the matrix has to be in that layout already.
  if (out->realWidth() < main_image_.realWidth() || out->realHeight() < main_image_.realHeight() ||
      out->realWidth() <= 0 || out->realHeight() <= 0 || out->width() <= 0 || out->height() <= 0 ||
      out->imageType() != main_image_.imageType()) {
    ZQ_LOGE(kTag,
            "output image is invalid! osize(%d, %d), orsize(%d, %d)mrsize(%d, %d), mtype(%d), "
            "otype(%d).",
            out->width(), out->height(), out->realWidth(), out->realHeight(),
            main_image_.realWidth(), main_image_.realHeight(),
            static_cast<int>(main_image_.imageType()), static_cast<int>(out->imageType()));
    return false;
  }
  const int rectW = run_params_.ratio_params_.RECT_IMG_WID;
  const int rectH = run_params_.ratio_params_.RECT_IMG_HEI;
  if (rectW <= 0 || rectH <= 0 || rectW > kMaxRectifiedSide || rectH > kMaxRectifiedSide) {
    ZQ_LOGE(kTag, "invalid rectify size(%d, %d)", rectW, rectH);
    return false;
  }
  if (!internal::IsPipelineFrame(main_image_) || !internal::IsPipelineFrame(aux_image_)) {
    internal::LogUnsupportedFrame(kTag, main_image_, &aux_image_);
    return returnOriginal(out, false);
  }

  RTDofData record;
  if (!buildRecord(*out, &record)) {
    ZQ_LOGE(kTag, "convert input frames failed, main image returned.");
    return returnOriginal(out, false);
  }
  // Another thread may pause or resume at any moment; this copy keeps the choice below in line
  // with the flag that was published.
  const bool stopDepth = record.stop_depth;
  Subject& subject = Subject::instance();
  subject.publish("RTDOF_INPUT", record);
  ZQ_LOGD(kTag, "publish data frame_count: %d", record.frame_count);

  // Synchronous: the output published inside this publication, if any.
  // Parallel: the newest output, without waiting; none for a depth-stopped
  // frame, which goes back unblurred as in the synchronous pipeline.
  std::shared_ptr<RTDofData> output;
  if (!parallel_) {
    output = subject.fetch_published_output();
  } else if (!stopDepth) {
    output = subject.get_output(false, 0);
  }
  if (output && !output->images.empty() && !output->images[0].empty()) {
    const cv::Mat& frame = output->images[0];
    // In parallel mode the newest output can stem from an earlier frame. After a switch from
    // 1280x720 to 1920x1080, a leftover matrix of 1280x1080 fails against the expected 1920x1620
    // and the main image is returned.
    if (internal::OutputFitsFrame(kTag, frame, main_image_)) {
      // The second image is the mask; an output without one leaves the previous mask in place.
      if (output->images.size() > 1 && !output->images[1].empty()) {
        std::lock_guard<std::mutex> lock(mask_mutex_);
        mask_ = output->images[1];
      }
      return writeFrame(frame, out);
    }
  }
  return returnOriginal(out, true);
}

bool PivotManagerHigh::getMask(Image* mask) {
  VurConfig vur;
  RtConfig::Instance().GetVurConfig(&vur, "default");
  if (!vur.OUTPUT_MASK || mask == nullptr) return false;
  // A copy of our own, made under the lock: the frame thread replaces the
  // mask and drops the old one at any time.
  cv::Mat current;
  {
    std::lock_guard<std::mutex> lock(mask_mutex_);
    current = mask_.clone();
  }
  if (current.empty()) {
    ZQ_LOGD(kTag, "no mask yet.");
    return false;
  }
  if (!mask->empty()) {
    // Compared with the stored size, since the rows are written at that stride.
    if (mask->width() < current.cols || mask->height() < current.rows) {
      ZQ_LOGE(kTag, "Mask image size(%d, %d) less than actural one(%d, %d)!", mask->width(),
              mask->height(), current.cols, current.rows);
      return false;
    }
    // The mask is written as 8-bit samples at the image's stride.
    if (mask->imageType() != Image::GRAY || mask->dataType() != Image::DATA_U8) {
      ZQ_LOGE(kTag, "Mask image type should be Gray!");
      return false;
    }
  }
  if (IsDumpEnabled(kDumpSubjectMask))
    DumpMat(current, kDumpSubjectMask, "out_mask", true, 0, Image::GRAY);
  if (mask->empty()) {
    if (!MatUtils::matToImage(current, *mask, Image::GRAY, false)) return false;
  } else {
    // Row by row at the image's stride: the image may be larger than the mask.
    const size_t stride = static_cast<size_t>(mask->width()) * mask->elemSize();
    // This header lies over the caller's memory and spans the full stride. A 320x240 mask in a
    // 400x300 image fills the top left corner, each row starting 400 bytes after the last, and the
    // samples outside it keep their values.
    cv::Mat plane(mask->height(), static_cast<int>(stride), CV_8UC1, mask->data1(), stride);
    current.copyTo(plane(cv::Rect(0, 0, current.cols, current.rows)));
  }
  mask->setImageWH(current.cols, current.rows);
  return true;
}

}  // namespace zq
