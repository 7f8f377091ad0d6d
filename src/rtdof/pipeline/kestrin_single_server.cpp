/*
 * Runs the single-camera bokeh pipeline: it wires depth, CoC and blur stages together by named
 * channels, feeds them one frame per run and copies the newest result into the host's image.
 * setImage stores the frame and reloads parameters when the module or image ratio changes, so it
 * comes before run, which works on that stored frame. When the frame cannot be processed or no
 * fitting output exists, the host gets its own picture back and run still succeeds.
 */
#include "rtdof/pipeline/kestrin_single_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "calibration/dual_cam_params.h"
#include "config/algo_config.h"
#include "config/rt_config.h"
#include "config/vur_config.h"
#include "engines/engine_records.h"
#include "engines/kestrin_preview_params.h"
#include "framework/stage/stage_subject.h"
#include "imagehelper/image_dump.h"
#include "imagehelper/mat_utils.h"
#include "rtdof/pipeline/module_document.h"
#include "rtdof/pipeline/pipeline_frame.h"
#include "rtdof/pipeline/single_blur_stage.h"
#include "rtdof/pipeline/single_coc_stage.h"
#include "rtdof/pipeline/single_depth_stage.h"
#include "rtdof/pipeline/single_engines.h"
#include "rtdof/pipeline/single_rtdof_data.h"

namespace zq {
namespace singlert {

namespace {

constexpr const char* kTag = "SRTKestrin";
// Dump feature of the single-camera input frame.

using Subject = StageSubject<RTDofData>;

// Reads the configuration anew on each call, so a changed blur version is noticed at the next
// parameter update.
int configuredBlurVersion() {
  AlgoConfig algo;
  RtConfig::Instance().GetAlgoConfig(&algo, "default");
  return algo.BLUR_VERSION;
}

}  // namespace

KestrinSingleServer::KestrinSingleServer(bool parallel) {
  Subject& subject = Subject::instance();

  depth_stage_ = std::make_shared<DepthStage>("DEPTH_STAGE", parallel);
  depth_stage_->setDepthEngine(createDepthEngine());
  subject.subscribe("RTDOF_INPUT", depth_stage_.get(), true, "SUBSCRIBER_DEPTH");

  coc_stage_ = std::make_shared<CocStage>("COC_STAGE", parallel);
  coc_stage_->setEngine(std::unique_ptr<IRealtimeBokehEngine>(createCocEngine()));
  // The CoC stage listens to two channels: the input record of the frame and the depth stage's
  // result. The blur stage below does the same with the input and the CoC result.
  subject.subscribe("RTDOF_INPUT", coc_stage_.get(), true, "SUBSCRIBER_COC");
  subject.subscribe("DEPTH_STAGE", coc_stage_.get(), !parallel, "SUBSCRIBER_COC");

  blur_version_ = configuredBlurVersion();
  // Records the version the first engine is built for, so that updateParams has something to
  // compare with.
  blur_key_.version = blur_version_;
  blur_stage_ = std::make_shared<BlurStage>("OUTPUT", parallel);
  blur_stage_->resetEngine(std::unique_ptr<IRealtimeBokehEngine>(createBlurEngine(blur_version_)));
  coc_stage_->setBlurVersion(blur_version_);
  subject.subscribe("RTDOF_INPUT", blur_stage_.get(), true, "SUBSCRIBER_BLUR");
  subject.subscribe("COC_STAGE", blur_stage_.get(), !parallel, "SUBSCRIBER_BLUR");

  // Started last, when the three stages have their engines and subscriptions.
  subject.start();
}

KestrinSingleServer::~KestrinSingleServer() {
  // Stops and joins every stage worker before the stages are released.
  Subject::instance().stop_and_release();
  ZQ_LOGD(kTag, "destroy PivotManagerLow.");
  depth_stage_.reset();
  blur_stage_.reset();
  coc_stage_.reset();
  main_image_.release();
}

bool KestrinSingleServer::init(const std::string& modelDir) {
  if (modelDir == model_path_) return true;
  model_path_ = modelDir;
  // model_dir only points into model_path_, so it has to be set again whenever that string
  // changes, as the failure branch below also does.
  depth_init_params_.model_dir = model_path_.c_str();
  if (!depth_stage_->init(depth_init_params_)) {
    ZQ_LOGE(kTag, "init depth engine failed!");
    // Forgotten, so that a repeated call with the same directory tries again
    // instead of reporting success.
    model_path_.clear();
    depth_init_params_.model_dir = model_path_.c_str();
    return false;
  }
  return true;
}

bool KestrinSingleServer::setCalibInfo(const cv::Mat& mainK, float baseline) {
  return coc_stage_->setCalibInfo(mainK, baseline);
}

bool KestrinSingleServer::setImage(const Image& image, int phoneAngle) {
  main_image_ = image;
  phone_angle_ = phoneAngle;
  const char* module = main_image_.exifModuleInfo();
  const std::string key =
      DualCamParams::FormatImageRatio(main_image_.realWidth(), main_image_.realHeight());
  bool changed = false;
  // A frame without module text keeps the stored name and does not count as a change.
  if (module != nullptr && module_name_ != module) {
    module_name_ = module;
    changed = true;
  }
  if (key == ratio_key_ && !changed) return true;
  // Stored before the reload, because updateParams looks up the blur parameters by this key.
  ratio_key_ = key;
  return updateParams(module);
}

bool KestrinSingleServer::updateParams(const char* moduleText) {
  const std::string name = internal::ModuleDocumentName(moduleText, module_name_);
  ZQ_LOGD(kTag, "update params. name: %s", name.c_str());

  NNDepthRuntimeParams runtime;  // the record's defaults, then the preview keys
  rtdofparams::KestrinPreviewParams& preview = rtdofparams::KestrinPreviewParams::Instance();
  const bool initOk = preview.GetDepthInitParams(&depth_init_params_, name.c_str());
  const bool runtimeOk = preview.GetDepthRuntimeParams(&runtime);
  // Set after the preview keys are read, so that a configured camera count cannot override it.
  runtime.input_num = 1;  // one camera
  if (!initOk || !runtimeOk) {
    ZQ_LOGE(kTag, "get depth config and param failed!");
    return false;
  }
  KRTBokehInitParams bokeh;
  if (!preview.GetBlurInitParams(&bokeh, name.c_str(), ratio_key_.c_str())) {
    ZQ_LOGE(kTag, "get bokeh config failed!");
    return false;
  }
  // The divisor comes from the blur parameters, which is why they are read before the depth stage
  // receives its runtime record.
  runtime.reserved = bokeh.downsample_ratio;  // the down-scale divisor
  depth_stage_->setDepthParams(runtime);

  // A new engine for another version, and for another frame or CoC size: an
  // engine keeps the buffers and the set-up of the frames it has blurred.
  zq::internal::BlurEngineKey next;
  next.version = configuredBlurVersion();
  // Without a stored frame the sizes keep the key's defaults.
  if (!main_image_.empty()) {
    next.stored = cv::Size(main_image_.width(), main_image_.height());
    next.real = cv::Size(main_image_.realWidth(), main_image_.realHeight());
  }
  next.downsampleRatio = bokeh.downsample_ratio;
  if (zq::internal::TakeBlurEngineKey(&blur_key_, next)) {
    blur_version_ = next.version;
    ZQ_LOGD(kTag, "new blur engine: version %d, frame %dx%d, ratio %d", blur_version_,
            blur_key_.stored.width, blur_key_.stored.height, blur_key_.downsampleRatio);
    blur_stage_->resetEngine(
        std::unique_ptr<IRealtimeBokehEngine>(createBlurEngine(blur_version_)));
    // The CoC stage is told the version too, so that both stages work for the same blur engine.
    coc_stage_->setBlurVersion(blur_version_);
  }
  // These follow the possible engine swap, since a new engine needs its init. Both calls run
  // before either result is tested, so a CoC failure does not leave the blur stage without its
  // parameters.
  const bool cocOk = coc_stage_->init(&bokeh);
  const bool blurOk = blur_stage_->init(&bokeh);
  if (!cocOk || !blurOk) {
    ZQ_LOGE(kTag, "set bokeh config to engine failed!");
    return false;
  }
  return true;
}

bool KestrinSingleServer::run(int focusX, int focusY, Image& out, float fNumber) {
  Timer timer;
  timer.start();
  const int mainW = main_image_.realWidth();
  const int mainH = main_image_.realHeight();
  // The bounds are inclusive: for a width of 4000 a focus x of 4000 passes and 4001 fails. The
  // negated comparisons also refuse a NaN f-number.
  if (focusX < 0 || focusX > mainW || focusY < 0 || focusY > mainH || !(fNumber >= 1.0f) ||
      !(fNumber <= 16.0f)) {
    ZQ_LOGE(kTag, "Running failed, invalid input params!");
    return false;
  }
  if (IsDumpEnabled(kDumpSingleInput)) {
    char name[100];
    snprintf(name, sizeof(name), "main_%d_%d_%d", frame_count_, focusX, focusY);
    DumpImage(main_image_, kDumpSingleInput, name, true, true);
  }
  // The counter wraps to 0 after kMaxFrameCount. It advances before the output check, so a call
  // refused there still uses up a number, while the dump above carries the number before the step.
  frame_count_ = frame_count_ < kMaxFrameCount ? frame_count_ + 1 : 0;

  // The output must hold at least the real size of the frame and have the same pixel type; a
  // larger one is accepted.
  if (out.realWidth() < mainW || out.realHeight() < mainH || out.realWidth() < 1 ||
      out.realHeight() < 1 || out.width() < 1 || out.height() < 1 ||
      out.imageType() != main_image_.imageType()) {
    ZQ_LOGE(kTag,
            "output image is invalid! osize(%d, %d), orsize(%d, %d)mrsize(%d, %d), mtype(%d), "
            "otype(%d).",
            out.width(), out.height(), out.realWidth(), out.realHeight(), mainW, mainH,
            main_image_.imageType(), out.imageType());
    return false;
  }

  if (!internal::IsPipelineFrame(main_image_)) {
    internal::LogUnsupportedFrame(kTag, main_image_, nullptr);
    return returnOriginal(out, timer);
  }
  // In parallel mode the stages may still read the record after run has returned, so it carries a
  // converted matrix instead of the host's image.
  cv::Mat frame;
  if (!internal::FrameToOwnedMat(main_image_, &frame)) {
    ZQ_LOGE(kTag, "convert input frames failed, main image returned.");
    return returnOriginal(out, timer);
  }

  RTDofData record;
  // A set flag makes the depth stage skip this record, while the record is still published to the
  // other subscribers.
  record.stop_depth = isStopDepth();
  record.frame_count = frame_count_;
  record.rotation = phone_angle_;
  record.f_number = fNumber;
  record.main_stride_w = main_image_.width();
  record.main_stride_h = main_image_.height();
  record.main_real_w = mainW;
  record.main_real_h = mainH;
  record.out_stride_w = out.width();
  record.out_stride_h = out.height();
  record.out_real_w = out.realWidth();
  record.out_real_h = out.realHeight();
  record.focus_x = focusX;
  record.focus_y = focusY;
  record.main_type = main_image_.imageType();
  record.images.push_back(frame);

  Subject& subject = Subject::instance();
  subject.publish("RTDOF_INPUT", record);
  ZQ_LOGD(kTag, "publish data frame_count: %d", frame_count_);

  // An output of an earlier frame of another size is never written into
  // this frame's image.
  const std::shared_ptr<RTDofData> result = subject.get_output(false, 0);
  if (result && !result->images.empty() && result->images[0].data != nullptr &&
      !result->images[0].empty() &&
      internal::OutputFitsFrame(kTag, result->images[0], main_image_)) {
    // True when the stored size differs from the real one, as with rows of 1088 for a picture 1080
    // wide.
    const bool outAligned = out.width() != out.realWidth() || out.height() != out.realHeight();
    return MatUtils::matToImage(result->images[0], out, out.imageType(), outAligned);
  }

  ZQ_LOGW(kTag, "out data is invalid, return original image!");
  return returnOriginal(out, timer);
}

bool KestrinSingleServer::returnOriginal(Image& out, Timer& timer) {
  // Equal stored sizes allow a direct copy; otherwise the picture goes through a matrix to be laid
  // out for the output's own size. The answer is true either way, so the host shows the unblurred
  // picture.
  if (out.width() == main_image_.width() && out.height() == main_image_.height()) {
    main_image_.copyTo(out);
  } else {
    cv::Mat original;
    MatUtils::imageToMat(main_image_, original, main_image_.alignedMode() != 0, 0);
    MatUtils::matToImage(original, out, out.imageType(), out.alignedMode() != 0);
  }
  ZQ_LOGD(kTag, "getRefocusRes time: %.3f", timer.stop());
  return true;
}

// This pipeline offers no mask, so the argument stays untouched.
bool KestrinSingleServer::getMask(Image&) {
  ZQ_LOGD(kTag, "mask is invalid for current mode.");
  return false;
}

bool KestrinSingleServer::isStopDepth() {
  VurConfig vur;
  RtConfig::Instance().GetVurConfig(&vur, "default");
  // With the switch on, a set variable overrules the pause state in both directions: "1" stops
  // depth, and other text such as "0" keeps it running even while paused. An unset variable falls
  // through to paused().
  if (vur.USE_ENV_CTRL_PAUSE) {
    const char* value = getenv("zq.vur.stopDepth");
    if (value != nullptr) return strcmp(value, "1") == 0;
  }
  return paused();
}

}  // namespace singlert
}  // namespace zq
