/*
 * Fits one, two or three images to the segmentation library's model, runs it and turns its float
 * maps into matrices that no longer depend on library memory. Init must succeed before Run,
 * because it reads the model size and channel counts that the image paths convert to. Run picks a
 * path by input count; each path builds descriptors that borrow pixels from its local matrices and
 * ends in RunLibrary, which calls the library, undoes the path's orientation change and fills the
 * result. In the stereo paths the rotation code links the two halves: 10000 is added when the
 * inputs were fitted with swapped sides.
 */
#include "engines/depth/nn_stereo_helper.h"

#include <chrono>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "imgproc/img_process.h"

namespace zq {
namespace {

constexpr char kTag[] = "dc_nnstereo_helper";

constexpr int32_t kCodeModelPath = 2002;
constexpr int32_t kCodeHandle = 2004;
constexpr int32_t kCodeRun = 2005;
constexpr int32_t kCodeInput = 2006;
constexpr int32_t kCodePerformance = 2008;
constexpr int32_t kCodeModel = 2009;
constexpr int32_t kCodeInputCount = -1;

// Format and type codes of the descriptors.
constexpr int32_t kFormatThreeChannels = 1;
constexpr int32_t kFormatOneChannel = 0;
constexpr int32_t kTypeStereoView = 0;
// The type code is read by direction: 2 is a float map on an output descriptor and a single image
// on an input one, so the two equal values do not clash.
constexpr int32_t kTypeFloatMap = 2;
constexpr int32_t kTypeSingleImage = 2;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Any count other than three reads as one channel, so a four-channel image would be misdescribed.
// The callers run IsLibraryImage first.
int32_t FormatOf(const cv::Mat& image) {
  return image.channels() == 3 ? kFormatThreeChannels : kFormatOneChannel;
}

// Images handed to the library are 8-bit with one or three channels and
// continuous, so the library reads exactly their bytes.
bool IsLibraryImage(const cv::Mat& image) {
  // A region cut from a wider matrix fails isContinuous: its rows have gaps that a descriptor
  // cannot express.
  return image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3) &&
         image.isContinuous();
}

ZyrSegmentImage InputDescriptor(int16_t w, int16_t h, int32_t format, int32_t type,
                                const cv::Mat& image) {
  // The descriptor borrows the pixels, so `image` must stay alive and keep its buffer until the
  // library's run has returned.
  ZyrSegmentImage d{};
  d.width = w;
  d.height = h;
  d.format = format;
  d.type = type;
  d.data = image.data;
  return d;
}

ZyrSegmentImage OutputDescriptor(int16_t w, int16_t h) {
  ZyrSegmentImage d{};
  d.width = w;
  d.height = h;
  d.format = kFormatOneChannel;
  d.type = kTypeFloatMap;
  // RunLibrary takes a pointer that is still null after the run as "no map".
  d.data = nullptr;
  return d;
}

// The maps every path asks for, at the model size.
ZyrSegmentOutput ModelOutputs(int16_t w, int16_t h) {
  // Value initialisation leaves `extra` zeroed; SingleInput prepares that one itself.
  ZyrSegmentOutput output{};
  output.mask = OutputDescriptor(w, h);
  output.hair = OutputDescriptor(w, h);
  output.hole = OutputDescriptor(w, h);
  output.hand = OutputDescriptor(w, h);
  return output;
}

// A stereo run: one or three channels, as the left view has them.
ZyrSegmentRunParams StereoRunParams(const cv::Mat& left, int32_t rotation) {
  ZyrSegmentRunParams runParams{};
  runParams.channels = left.channels() == 3 ? 3 : 1;
  runParams.stereo = 1;
  runParams.rotation = rotation;
  return runParams;
}

// The destination starts empty, so the result has its own continuous pixels even when the size
// already fits. The sides are scaled independently, so the aspect ratio is not kept.
cv::Mat ResizeTo(const cv::Mat& image, int w, int h) {
  cv::Mat dst;
  cv::resize(image, dst, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  return dst;
}

// The slot's content: a copy of `map` (requested size -1 x -1), or `map`
// resized bilinearly to the requested size, a mask map scaled by the
// requested height over the model height first. Never the library's memory.
cv::Mat FinishMap(const cv::Mat& map, const NNStereoParams& params, bool isMask, int16_t modelH) {
  // Both sides must be -1 to select the copy; any other pair goes to the resize as it is.
  if (params.width == -1 && params.height == -1) return map.clone();
  cv::Mat source = map;
  if (isMask) {
    // With a requested height of 240 and a model height of 480 the factor is 0.5, so a mask value
    // of 8 becomes 4. The product is a new matrix, so the library's map is not modified.
    source = map * (static_cast<double>(params.height) / static_cast<double>(modelH));
  }
  return ResizeTo(source, params.width, params.height);
}

}  // namespace

NNStereoHelper::NNStereoHelper() {
  handle_ = nullptr;
  model_dir_.clear();
  left_ch_ = 1;
  right_ch_ = 1;
  // The table comes first because CreateHandle is one of its entries. On failure the table is
  // cleared, so the destructor finds a null DestroyHandle and calls nothing.
  if (!zyr_segment_get_apis_lite(&apis_, kZyrSegmentTableSize, kZyrSegmentVersion)) {
    ZQ_LOGE(kTag, "ERROR: zyr_segment_get_apis error!");
    apis_ = ZyrSegmentApis{};
    handle_valid_ = false;
  } else {
    handle_valid_ = apis_.CreateHandle(&handle_);
  }
  if (!handle_valid_) ZQ_LOGE(kTag, "ERROR: CreateHandle error!");

  struct Names {
    NNModelMode mode;
    const char* model;
    const char* cache;
    const char* policy;
  };
  // The names are listed rather than built from a prefix because the segment set does not follow
  // the pattern of the others. A new mode needs a row here, or Init answers 2002 for it.
  static const Names kNames[] = {
      {NN_MODEL_CAPTURE, "capture_model", "capture_cache", "capture_policy"},
      {NN_MODEL_PREVIEW, "preview_model", "preview_cache", "preview_policy"},
      {NN_MODEL_FUSION, "fusion_model", "fusion_cache", "fusion_policy"},
      {NN_MODEL_LDC_PRE, "ldc_pre_model", "ldc_pre_cache", "ldc_pre_policy"},
      {NN_MODEL_LDC_CAP, "ldc_cap_model", "ldc_cap_cache", "ldc_cap_policy"},
      {NN_MODEL_SEGMENT, "segment_model", "cache_data", "model_mdl_cache"},
  };
  for (const Names& n : kNames) {
    model_names_.emplace(n.mode, n.model);
    cache_names_.emplace(n.mode, n.cache);
    policy_names_.emplace(n.mode, n.policy);
  }
}

NNStereoHelper::~NNStereoHelper() {
  if (apis_.DestroyHandle != nullptr) apis_.DestroyHandle(&handle_);
}

int32_t NNStereoHelper::Init(const NNDepthInitParams& params, const int32_t* mode,
                             NNModelInfo* info) {
  if (params.model_dir == nullptr) {
    ZQ_LOGE(kTag, "ERROR: model path error!");
    return kCodeModelPath;
  }
  const Clock::time_point start = Clock::now();
  const std::string dir = std::string(params.model_dir) + "/";
  // A mode without file names has no model set.
  const NNModelMode key = static_cast<NNModelMode>(mode != nullptr ? *mode : -1);
  // A null `mode` became -1, which has no entry, so it ends in 2002 like an unknown mode. This
  // check precedes the handle check, so a bad mode gives 2002 even without a handle.
  const auto model = model_names_.find(key);
  const auto cache = cache_names_.find(key);
  const auto policy = policy_names_.find(key);
  if (model == model_names_.end() || cache == cache_names_.end() || policy == policy_names_.end()) {
    ZQ_LOGE(kTag, "ERROR: model path error!");
    return kCodeModelPath;
  }
  const std::string modelPath = dir + model->second;
  const std::string cachePath = dir + cache->second;
  const std::string policyPath = dir + policy->second;

  int32_t perf = params.qcom_perf_level;
  int32_t priority = params.qcom_priority_level;
  ZQ_LOGD(kTag, "Init: perf_value(%d), pror_value(%d).\n", perf, priority);
  if (!handle_valid_) {
    ZQ_LOGE(kTag, "ERROR: ZYR Handle error!");
    return kCodeHandle;
  }
  // The unsigned cast tests both ends of the range at once: -1 turns into 4294967295 and fails. If
  // either value is outside 0..2 both hints are skipped and Init goes on.
  if (static_cast<uint32_t>(perf) <= 2u && static_cast<uint32_t>(priority) <= 2u) {
    const int32_t r = apis_.SetOpenclPerformanceOnQcom(&handle_, &perf, &priority);
    if (r != 0) {
      ZQ_LOGE(kTag, "ERROR: SetOpenclPerformanceOnQcom error ret=%d!", r);
      return kCodePerformance;
    }
  }
  // `dir` holds at least "/", while model_dir_ starts empty, so the first Init that gets here
  // loads the files.
  if (dir != model_dir_) {
    const int32_t r =
        apis_.SetModelPath(&handle_, modelPath.c_str(), cachePath.c_str(), policyPath.c_str());
    if (r != 0) {
      ZQ_LOGE(kTag, "ERROR: SetModelPath error ret=%d!", r);
      return kCodeModelPath;
    }
    // Stored only after the library accepted the files, so a failed load is tried again by the
    // next Init with the same directory.
    model_dir_ = dir;
  }

  int32_t r = apis_.GetModelSize(&handle_, &model_w_, &model_h_);
  ZQ_LOGD(kTag, "Model: width(%d), height(%d).\n", model_w_, model_h_);
  // The size members may just have been overwritten with unusable values, so a failure from here
  // on clears model_ready_ and Run answers 2004 until an Init succeeds.
  if (model_w_ <= 0 || r != 0 || model_h_ <= 0) {
    model_ready_ = false;
    return kCodeModel;
  }
  r = apis_.GetModelChannels(&handle_, &left_ch_, &right_ch_);
  ZQ_LOGD(kTag, "Model: left_ch(%d), right_ch(%d).\n", left_ch_, right_ch_);
  const bool channelsOk =
      (left_ch_ == 1 || left_ch_ == 3) && (right_ch_ == 1 || right_ch_ == 3) && r == 0;
  if (!channelsOk) {
    model_ready_ = false;
    return kCodeModel;
  }
  // Written after all checks, so a failed Init leaves the caller's record as it was.
  if (info != nullptr) {
    info->input_width = model_w_;
    info->input_height = model_h_;
    info->left_channels = left_ch_;
    info->right_channels = right_ch_;
  }
  model_ready_ = true;
  ZQ_LOGD(kTag, "run() - NNDepth Init, time %lf ms.\n", MsSince(start));
  return 0;
}

// The path follows from input_count alone, not from which images are filled; an image missing for
// the chosen path gives 2006 there.
int32_t NNStereoHelper::Run(const NNStereoInput& in, const NNStereoParams& params,
                            NNStereoOutput& out) {
  ZQ_LOGD(kTag, "run() - NNDepth input_count=%d", params.input_count);
  // Without a successful Init there is no model size to work at.
  if (!handle_valid_ || !model_ready_) return kCodeHandle;
  switch (params.input_count) {
    case 1:
      return SingleInput(in, params, out);
    case 2:
      return DoubleInput(in, params, out);
    case 3:
      return TripleInput(in, params, out);
    default:
      ZQ_LOGE(kTag, "ERROR: input_count error!");
      return kCodeInputCount;
  }
}

cv::Mat NNStereoHelper::ToChannels(const cv::Mat& image, int channels) {
  // The result can share pixels with `image`: a matching count returns the same data, and so does
  // a count that cannot be converted, such as four. The callers' image check then rejects the
  // latter.
  if (image.channels() == channels) return image;
  cv::Mat converted;
  if (image.channels() == 3 && channels == 1) {
    cv::cvtColor(image, converted, cv::COLOR_BGR2GRAY);
  } else if (image.channels() == 1 && channels == 3) {
    cv::cvtColor(image, converted, cv::COLOR_GRAY2BGR);
  } else {
    return image;
  }
  return converted;
}

// Resizes both views, turns them if needed, converts the channels and only then takes descriptors,
// since each of those steps can replace the pixel buffer. `start` is passed on so that the total
// time logged by RunLibrary includes this preparation.
int32_t NNStereoHelper::DoubleInput(const NNStereoInput& in, const NNStereoParams& params,
                                    NNStereoOutput& out) {
  const Clock::time_point start = Clock::now();
  Clock::time_point step = start;
  if (in.left.empty() || in.right.empty()) {
    ZQ_LOGE(kTag, "ERROR: input empty!");
    return kCodeInput;
  }

  // Orientation: the library gets landscape pairs at the model size; a
  // portrait pair is turned a quarter turn clockwise, which the code says.
  int32_t r = params.rotation_angle;
  cv::Mat left;
  cv::Mat right;
  // The left view decides for both, so the two get the same treatment. A square view or a square
  // model takes the other branch.
  if (in.left.rows < in.left.cols && model_h_ < model_w_) {
    left = ResizeTo(in.left, model_w_, model_h_);
    right = ResizeTo(in.right, model_w_, model_h_);
  } else {
    // The sides are swapped so that the turn lands on the model size: for a 640x480 model the view
    // becomes 480 wide and 640 high, then 640x480 after 90 degrees.
    left = ResizeTo(in.left, model_h_, model_w_);
    right = ResizeTo(in.right, model_h_, model_w_);
    ImgProcess::RotateImage(left, 90, left);
    ImgProcess::RotateImage(right, 90, right);
    // The thousands digit counts quarter turns; adding 3 modulo 4 takes one off, and the last
    // three digits stay. So 0 becomes 13000, 1000 becomes 10000 and 2090 becomes 11090.
    r = r % 1000 + ((r / 1000 + 3) % 4) * 1000 + kZyrSegmentTurnedCode;
  }
  ZQ_LOGD(kTag, "run() - NNDepth resize, time %lf ms.\n", MsSince(step));
  step = Clock::now();

  left = ToChannels(left, left_ch_);
  right = ToChannels(right, right_ch_);
  ZQ_LOGD(kTag, "run() - NNDepth input channel(l:%d, r:%d), convert use time: %lf", left.channels(),
          right.channels(), MsSince(step));
  // ToChannels passes a four-channel view through unchanged; it is stopped here, before a
  // descriptor can misstate its size.
  if (!IsLibraryImage(left) || !IsLibraryImage(right)) {
    ZQ_LOGE(kTag, "ERROR: input type error!");
    return kCodeInput;
  }
  step = Clock::now();

  // The array and both matrices are locals that the list merely points to; they last through the
  // RunLibrary call below.
  ZyrSegmentImage images[2] = {
      InputDescriptor(model_w_, model_h_, FormatOf(left), kTypeStereoView, left),
      InputDescriptor(model_w_, model_h_, FormatOf(right), kTypeStereoView, right)};
  ZyrSegmentImageList list{};
  list.count = 2;
  list.images = images;
  const ZyrSegmentRunParams runParams = StereoRunParams(left, r);
  ZQ_LOGD(kTag, "rotation_angle: %d", r);
  ZyrSegmentOutput output = ModelOutputs(model_w_, model_h_);
  ZQ_LOGD(kTag, "run() - NNDepth assignment, time %lf ms.\n", MsSince(step));

  // For non-negative angles the turned branch yields at least 10000, so the code itself tells that
  // the maps must be turned back: 13000 gives kQuarter, 0 gives kNone.
  const TurnBack turnBack = r >= kZyrSegmentTurnedCode ? TurnBack::kQuarter : TurnBack::kNone;
  return RunLibrary(runParams, list, params, turnBack, 0, start, &output, out);
}

// Works without any turn: the image is stretched straight to the model size whatever its
// orientation, so the maps need no turning back and the caller's rotation angle is not used.
int32_t NNStereoHelper::SingleInput(const NNStereoInput& in, const NNStereoParams& params,
                                    NNStereoOutput& out) {
  const Clock::time_point start = Clock::now();
  Clock::time_point step = start;
  if (in.left.empty()) {
    ZQ_LOGE(kTag, "ERROR: input empty!");
    return kCodeInput;
  }
  // This shares the caller's pixels. If size and channels already fit, no new buffer is made, so a
  // gap between rows can survive to the continuity test below.
  cv::Mat left = in.left;
  if (left.cols != model_w_ || left.rows != model_h_) left = ResizeTo(left, model_w_, model_h_);
  ZQ_LOGD(kTag, "run() - NNDepth resize, time %lf ms.\n", MsSince(step));
  step = Clock::now();
  left = ToChannels(left, left_ch_);
  ZQ_LOGD(kTag, "run() - NNDepth input channel(%d), type(%d), convert use time: %lf",
          left.channels(), left.type(), MsSince(step));
  // The descriptors carry no stride.
  if (!left.isContinuous()) left = left.clone();
  // The library reads the model's left channel count from a single image.
  if (!IsLibraryImage(left) || left.channels() != left_ch_) {
    ZQ_LOGE(kTag, "ERROR: input type error!");
    return kCodeInput;
  }

  ZyrSegmentImage image =
      InputDescriptor(model_w_, model_h_, kFormatThreeChannels, kTypeSingleImage, left);
  ZyrSegmentImageList list{};
  list.count = static_cast<uint8_t>(params.input_count);
  list.images = &image;
  ZyrSegmentRunParams runParams{};
  runParams.channels = 3;
  runParams.stereo = 0;
  runParams.rotation = 0;
  ZyrSegmentOutput output = ModelOutputs(model_w_, model_h_);
  output.extra = OutputDescriptor(model_w_, model_h_);

  return RunLibrary(runParams, list, params, TurnBack::kNone, 0, start, &output, out);
}

// Differs from the two-image path in how it treats orientation: the guide is turned by the
// caller's quarter turns, while the views are never rotated, at most reinterpreted with swapped
// sides.
int32_t NNStereoHelper::TripleInput(const NNStereoInput& in, const NNStereoParams& params,
                                    NNStereoOutput& out) {
  ZQ_LOGD(kTag, "TripleInput");
  const Clock::time_point start = Clock::now();
  Clock::time_point step = start;
  if (in.left.empty() || in.right.empty() || in.guide.empty()) {
    ZQ_LOGE(kTag, "ERROR: input empty!");
    return kCodeInput;
  }

  int32_t r = params.rotation_angle;
  // Integer division isolates the quarter turns: 2090 gives 2 and so 180 degrees. The library then
  // receives just the remainder, 90, or 10090 in the swapped branch.
  const int32_t maskAngle = (r / 1000) * 90;
  cv::Mat left;
  cv::Mat right;
  cv::Mat guide;
  if (in.left.rows < in.left.cols && model_h_ < model_w_) {
    left = ResizeTo(in.left, model_w_, model_h_);
    right = ResizeTo(in.right, model_w_, model_h_);
    guide = ResizeTo(in.guide, model_w_, model_h_);
    ImgProcess::RotateImage(guide, maskAngle, guide);
    r = r % 1000;
  } else {
    // The resize yields continuous matrices, which reshape needs to change the row count. For a
    // 640x480 model, 640 rows of 480 pixels become 480 rows of 640.
    left = ResizeTo(in.left, model_h_, model_w_);
    right = ResizeTo(in.right, model_h_, model_w_);
    guide = ResizeTo(in.guide, model_h_, model_w_);
    ImgProcess::RotateImage(guide, maskAngle, guide);
    // Reinterpreted as model_h_ rows of model_w_ columns; no pixel moves.
    left = left.reshape(0, model_h_);
    right = right.reshape(0, model_h_);
    r = r % 1000 + kZyrSegmentTurnedCode;
  }
  ZQ_LOGD(kTag, "mask_angle: %d, rotation_angle: %d", maskAngle, r);
  ZQ_LOGD(kTag, "run() - NNDepth resize, time %lf ms.\n", MsSince(step));
  step = Clock::now();

  left = ToChannels(left, left_ch_);
  right = ToChannels(right, right_ch_);
  ZQ_LOGD(kTag, "run() - NNDepth input channel(l:%d, r:%d), convert use time: %lf", left.channels(),
          right.channels(), MsSince(step));
  ZQ_LOGD(kTag, "run() - NNDepth model(model_w_:%d, model_h_:%d), convert use time: %lf", model_w_,
          model_h_, MsSince(step));
  ZQ_LOGD(kTag, "run() - NNDepth left(w:%d, h:%d), right(w:%d, h:%d), guide(w:%d, h:%d)", left.cols,
          left.rows, right.cols, right.rows, guide.cols, guide.rows);
  if (!IsLibraryImage(left) || !IsLibraryImage(right) || !IsLibraryImage(guide)) {
    ZQ_LOGE(kTag, "ERROR: input type error!");
    return kCodeInput;
  }

  // The guide is not converted: its descriptor carries its own format code,
  // so the library reads as many bytes as it holds.
  ZyrSegmentImage images[3] = {
      InputDescriptor(model_w_, model_h_, FormatOf(left), kTypeStereoView, left),
      InputDescriptor(model_w_, model_h_, FormatOf(right), kTypeStereoView, right),
      InputDescriptor(model_w_, model_h_, FormatOf(guide), kTypeStereoView, guide)};
  ZyrSegmentImageList list{};
  list.count = 3;
  list.images = images;
  const ZyrSegmentRunParams runParams = StereoRunParams(left, r);
  ZyrSegmentOutput output = ModelOutputs(model_w_, model_h_);

  // The same threshold separates the two layouts; both need maskAngle later to turn the hole and
  // hand maps.
  const TurnBack turnBack =
      r >= kZyrSegmentTurnedCode ? TurnBack::kTripleReshaped : TurnBack::kTriple;
  return RunLibrary(runParams, list, params, turnBack, maskAngle, start, &output, out);
}

// Shared end of the three paths. It works on a copy of `out` and assigns it last, so an error
// return or an exception during conversion leaves the caller's record untouched.
int32_t NNStereoHelper::RunLibrary(const ZyrSegmentRunParams& runParams,
                                   const ZyrSegmentImageList& list, const NNStereoParams& params,
                                   TurnBack turnBack, int32_t maskAngle,
                                   std::chrono::steady_clock::time_point start,
                                   ZyrSegmentOutput* output, NNStereoOutput& out) {
  const Clock::time_point step = Clock::now();
  const int32_t ret = apis_.Run(&handle_, &runParams, &list, output);
  if (ret != 0) {
    ZQ_LOGE(kTag, "ERROR: API run result error ret:%d", ret);
    return kCodeRun;
  }
  ZQ_LOGD(kTag, "run() - NNDepth run, time %lf ms.\n", MsSince(step));
  // Zeroed first, so a flag the library does not set counts as "no map".
  uint8_t flags[kZyrSegmentFlagCount] = {0, 0, 0, 0};
  apis_.GetOutputFlag(&handle_, flags);

  // The record is written only once every map is converted.
  NNStereoOutput result = out;
  // Ties each library map to its flag and to the two fields it fills. The pointers lead into
  // `result`, which must not be replaced during the loop.
  struct Branch {
    const ZyrSegmentImage* map;
    int flag;
    const char* text;
    cv::Mat* slot;
    cv::Mat* ref;
  };
  const Branch branches[] = {
      {&output->mask, kZyrSegmentFlagMask, "mask branch out", &result.mask, &result.mask_ref},
      {&output->hole, kZyrSegmentFlagHole, "hole branch out", &result.hole, &result.hole_ref},
      {&output->hair, kZyrSegmentFlagHair, "hair branch out", &result.hair, &result.hair_ref},
      {&output->hand, kZyrSegmentFlagHand, "hand branch out", &result.hand, &result.hand_ref},
  };
  for (const Branch& b : branches) {
    // Both signs are required, a pointer and a non-zero flag. A skipped branch keeps what `out`
    // held before, so a reused record can still carry a map from an earlier run.
    if (b.map->data == nullptr || flags[b.flag] == 0) continue;
    ZQ_LOGD(kTag, "%s", b.text);
    // The library's map, wrapped without a copy.
    const cv::Mat view(model_h_, model_w_, CV_32FC1, b.map->data);
    // This copies the header, not the pixels; FinishMap later makes the copy that outlives the
    // library's buffer.
    cv::Mat map = view;
    const bool maskOrHair = b.flag == kZyrSegmentFlagMask || b.flag == kZyrSegmentFlagHair;
    switch (turnBack) {
      case TurnBack::kNone:
        break;
      case TurnBack::kQuarter:
        // The 90 degrees given to the inputs plus 270 make a full turn.
        ImgProcess::RotateImage(view, 270, map);
        break;
      case TurnBack::kTriple:
      case TurnBack::kTripleReshaped:
        // Mask and hair come back reinterpreted, hole and hand turned.
        if (!maskOrHair) {
          // A guide turned by 90 degrees gives 270 here, and one turned by 270 gives 90.
          ImgProcess::RotateImage(view, 360 - maskAngle, map);
        } else if (turnBack == TurnBack::kTripleReshaped) {
          // Reverses the reshape of the views: 480 rows of 640 values are read as 640 rows of 480,
          // in the same memory order.
          map = view.reshape(0, model_w_);
        }
        break;
    }
    *b.slot = FinishMap(map, params, b.flag == kZyrSegmentFlagMask, model_h_);
    *b.ref = *b.slot;
  }
  // The scores are taken whatever the flags say, even when no map was reported.
  result.score = output->score;
  result.saliency_score = output->saliency_score;
  ZQ_LOGD(kTag, "score out: %f", result.score);
  ZQ_LOGD(kTag, "saliency score out: %f", result.saliency_score);
  // Matrix assignment shares pixels, so handing over the maps costs no copy. Matrices the caller
  // kept from an earlier result are not overwritten, because FinishMap allocates new memory for
  // each map.
  out = result;
  ZQ_LOGD(kTag, "run() - NNDepth Total, time %.2f ms.\n", MsSince(start));
  return 0;
}

}  // namespace zq
