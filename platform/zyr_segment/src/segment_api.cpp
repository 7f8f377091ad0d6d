// The stand-in segmentation library: the function table of
// engines/depth/zyr_segment_api.h over a per-handle context, the model set
// writer and the test hooks of zyr_segment/zyr_segment_standin.h.
//
// No exception leaves an entry: every body runs inside a catch-all that turns
// a failure into kZyrSegmentInternal (false for CreateHandle).
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "segment_depth.h"
#include "segment_model.h"
#include "zyr_segment/zyr_segment_standin.h"

#define ZYR_SEGMENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace zyrseg {
namespace {

// One handle: the loaded model set, the performance hints and the outputs of
// the last run (kept until the next run or the end of the handle).
struct Context {
  // Turns true only once a whole model set has been read and its StereoDepth built. Until then
  // Run, GetModelSize and GetModelChannels return kZyrSegmentNotReady, and afterwards no entry
  // sets it back.
  bool loaded = false;
  ZyrSegmentModelSpec spec{};
  // Rebuilt on every successful SetModelPath. It reuses its matchers from run to run and the
  // context has no lock of its own, so calls on one handle must not overlap.
  std::unique_ptr<StereoDepth> stereo;
  int32_t perf_level = -1;
  int32_t priority_level = -1;
  // Describes the latest Run on a loaded handle, which clears it early; GetOutputFlag reads it.
  uint8_t flags[kZyrSegmentFlagCount] = {0, 0, 0, 0};
  // Owns the pixels that output->mask.data points to, so dropping or replacing this matrix ends
  // the life of that pointer. The same holds for `hole`.
  cv::Mat mask;
  cv::Mat hole;
};

// Covers the hooks and the record only, not the contexts. It is not recursive, so no function may
// call Enter or RecordRun while holding it.
std::mutex g_mutex;
ZyrSegmentStandinHooks g_hooks;    // guarded by g_mutex
ZyrSegmentStandinRecord g_record;  // guarded by g_mutex

// All zero means normal behaviour: each hook is compared with 0 or null before it takes effect, so
// a cleared struct forces no result, map or override.
ZyrSegmentStandinHooks DefaultHooks() {
  ZyrSegmentStandinHooks h;
  std::memset(&h, 0, sizeof(h));
  return h;
}

// Hooks in force; counts one call through `counter`.
ZyrSegmentStandinHooks Enter(int32_t ZyrSegmentStandinRecord::*counter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++(g_record.*counter);
  // Returned by value, so an entry keeps one consistent set even if another thread changes the
  // hooks meanwhile. The copy is shallow: mask_map and hole_map still point at the memory of
  // whoever set them.
  return g_hooks;
}

// Gives null both for a null `handle` and for a slot holding null, as DestroyHandle leaves it, so
// callers need a single check.
Context* ContextOf(void** handle) {
  return handle == nullptr ? nullptr : static_cast<Context*>(*handle);
}

// Text longer than the field is cut to size - 1 characters and still terminated; a null source
// becomes an empty text.
void CopyText(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

// The 8-bit image an input descriptor points at; `channels` 1 or 3.
cv::Mat View(const ZyrSegmentImage& image, int channels) {
  // Wraps the caller's pixels without copying and takes the rows as tightly packed: a 640 pixel
  // wide image with 3 channels must have 1920 bytes per row.
  return cv::Mat(image.height, image.width, CV_MAKETYPE(CV_8U, channels), image.data);
}

// Has to pass before View, which builds its matrix from these numbers and this pointer.
bool FitsModel(const ZyrSegmentImage& image, const ZyrSegmentModelSpec& spec) {
  return image.data != nullptr && image.width == spec.width && image.height == spec.height;
}

// Channels of a stereo input from its format code; 0 for an unknown code.
int StereoChannels(const ZyrSegmentImage& image) {
  if (image.format == 1) return 3;
  if (image.format == 0) return 1;
  return 0;
}

// Run calls this before it checks anything, so refused calls are recorded too. The old entries are
// cleared first, so a null argument shows up as zeros and not as data of an earlier run.
void RecordRun(const ZyrSegmentRunParams* params, const ZyrSegmentImageList* inputs,
               const ZyrSegmentOutput* output) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::memset(&g_record.run_params, 0, sizeof(g_record.run_params));
  std::memset(g_record.inputs, 0, sizeof(g_record.inputs));
  std::memset(g_record.outputs, 0, sizeof(g_record.outputs));
  g_record.input_count = 0;
  if (params != nullptr) g_record.run_params = *params;
  if (inputs != nullptr && inputs->images != nullptr) {
    // Keeps the count as the caller gave it, while at most three descriptors are copied: a count
    // of 5 is recorded as 5 with three inputs.
    g_record.input_count = inputs->count;
    for (int i = 0; i < inputs->count && i < 3; ++i) {
      g_record.inputs[i] = inputs->images[i];
      // The pixel pointer is only good for the duration of the call, so the record does not hand
      // it on.
      g_record.inputs[i].data = nullptr;
    }
  }
  if (output != nullptr) {
    // These are the descriptors as they came in; Run fills its results later.
    const ZyrSegmentImage* outs[5] = {&output->mask, &output->hair, &output->hole, &output->hand,
                                      &output->extra};
    for (int i = 0; i < 5; ++i) {
      g_record.outputs[i] = *outs[i];
      g_record.outputs[i].data = nullptr;
    }
  }
}

// Turned inputs (rotation code 10000 and above) are turned back a quarter
// turn counter-clockwise before the computation; the maps are turned the
// other way after it, so they come back in the orientation of the inputs.
int32_t Compute(Context* ctx, const ZyrSegmentRunParams& params, const ZyrSegmentImageList& list,
                DepthMaps* maps) {
  const ZyrSegmentModelSpec& spec = ctx->spec;
  const bool stereo = params.stereo != 0;
  const int needed = stereo ? 2 : 1;
  // Stereo takes a pair and an optional guide. Mono also accepts up to three images and checks the
  // size of each, but computes from the first alone.
  if (list.count < needed || list.count > 3) return kZyrSegmentBadArgument;
  cv::Mat views[3];
  for (int i = 0; i < list.count; ++i) {
    const ZyrSegmentImage& image = list.images[i];
    if (!FitsModel(image, spec)) return kZyrSegmentBadArgument;
    // A single image carries the model's left channel count.
    const int channels = stereo ? StereoChannels(image) : spec.left_channels;
    if (channels == 0) return kZyrSegmentBadArgument;
    views[i] = View(image, channels);
  }
  // The size check above is done in the orientation of the inputs. After turning, a 640x480 view
  // is 480x640, so the computation has to take its size from the views and not from the spec.
  const bool turned = params.rotation >= zq::kZyrSegmentTurnedCode;
  if (turned) {
    for (int i = 0; i < list.count; ++i) {
      cv::rotate(views[i], views[i], cv::ROTATE_90_COUNTERCLOCKWISE);
    }
  }
  if (stereo) {
    // An empty guide tells StereoDepth to use the left view instead.
    const cv::Mat guide = list.count == 3 ? views[2] : cv::Mat();
    ctx->stereo->Compute(views[0], views[1], guide, maps);
  } else {
    // The disparity count serves as the top of the pseudo-depth: with num_disparities 64 the
    // strongest pixel of the small working map gets 64.
    MonoDepth(views[0], static_cast<float>(spec.num_disparities), maps);
  }
  if (turned) {
    cv::rotate(maps->mask, maps->mask, cv::ROTATE_90_CLOCKWISE);
    cv::rotate(maps->hole, maps->hole, cv::ROTATE_90_CLOCKWISE);
  }
  return 0;
}

// Maps given by the hooks, at the model size.
void ForcedMaps(const ZyrSegmentStandinHooks& hooks, const ZyrSegmentModelSpec& spec,
                DepthMaps* maps) {
  // A map from the hooks must hold width * height floats, 307200 for a 640x480 model; its length
  // is not known here.
  const cv::Size size(spec.width, spec.height);
  if (hooks.mask_map != nullptr) {
    // The clone gives the handle pixels of its own, so the hook's buffer is not needed after the
    // run. The const_cast is there because cv::Mat takes a non-const pointer; the buffer is only
    // read.
    maps->mask = cv::Mat(size, CV_32F, const_cast<float*>(hooks.mask_map)).clone();
  }
  if (hooks.hole_map != nullptr) {
    maps->hole = cv::Mat(size, CV_32F, const_cast<float*>(hooks.hole_map)).clone();
  }
}

// ---- Table entries ----------------------------------------------------------

bool CreateHandle(void** handle) {
  try {
    const ZyrSegmentStandinHooks hooks = Enter(&ZyrSegmentStandinRecord::create_calls);
    // A refused call has already been counted and leaves *handle as it was.
    if (handle == nullptr || hooks.fail_create_handle != 0) return false;
    *handle = new Context();
    return true;
  } catch (...) {
    return false;
  }
}

// Deleting the context also frees its maps, so pointers handed out by Run end here. Clearing the
// slot makes a second call return kZyrSegmentNotReady instead of deleting twice.
int32_t DestroyHandle(void** handle) {
  Enter(&ZyrSegmentStandinRecord::destroy_calls);
  Context* ctx = ContextOf(handle);
  if (ctx == nullptr) return kZyrSegmentNotReady;
  delete ctx;
  *handle = nullptr;
  return 0;
}

int32_t SetModelPath(void** handle, const char* modelPath, const char* cachePath,
                     const char* policyPath) {
  try {
    const ZyrSegmentStandinHooks hooks = Enter(&ZyrSegmentStandinRecord::set_model_path_calls);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      CopyText(g_record.model_path, sizeof(g_record.model_path), modelPath);
      CopyText(g_record.cache_path, sizeof(g_record.cache_path), cachePath);
      CopyText(g_record.policy_path, sizeof(g_record.policy_path), policyPath);
    }
    Context* ctx = ContextOf(handle);
    if (ctx == nullptr) return kZyrSegmentNotReady;
    // A forced result skips the load altogether, so an earlier model set stays in use.
    if (hooks.set_model_path_result != 0) return hooks.set_model_path_result;
    ZyrSegmentModelSpec spec{};
    std::string error;
    if (!ReadModelSet(modelPath, cachePath, policyPath, &spec, &error)) return kZyrSegmentBadModel;
    // A failed load keeps the model set loaded before.
    ctx->stereo = std::make_unique<StereoDepth>(spec);
    // Assigned after the StereoDepth, whose construction can throw: a throw there leaves the old
    // spec, matcher and loaded state matching each other.
    ctx->spec = spec;
    ctx->loaded = true;
    return 0;
  } catch (...) {
    return kZyrSegmentInternal;
  }
}

// Fills the reserved slots 3, 6 and 10 of the table, so calling one gives a result code.
int32_t Reserved(void** handle) {
  (void)handle;
  return kZyrSegmentUnsupported;
}

int32_t SetOpenclPerformanceOnQcom(void** handle, const int32_t* perfLevel,
                                   const int32_t* priorityLevel) {
  const ZyrSegmentStandinHooks hooks = Enter(&ZyrSegmentStandinRecord::performance_calls);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Recorded before any check, so values that are refused below can still be seen; -1 stands for
    // a null argument.
    g_record.perf_level = perfLevel != nullptr ? *perfLevel : -1;
    g_record.priority_level = priorityLevel != nullptr ? *priorityLevel : -1;
  }
  Context* ctx = ContextOf(handle);
  if (ctx == nullptr) return kZyrSegmentNotReady;
  if (hooks.performance_result != 0) return hooks.performance_result;
  if (perfLevel == nullptr || priorityLevel == nullptr || *perfLevel < 0 || *perfLevel > 2 ||
      *priorityLevel < 0 || *priorityLevel > 2) {
    return kZyrSegmentBadArgument;
  }
  // This library computes on the CPU: the hints are only kept.
  ctx->perf_level = *perfLevel;
  ctx->priority_level = *priorityLevel;
  return 0;
}

int32_t Run(void** handle, const ZyrSegmentRunParams* params, const ZyrSegmentImageList* inputs,
            ZyrSegmentOutput* output) {
  const ZyrSegmentStandinHooks hooks = Enter(&ZyrSegmentStandinRecord::run_calls);
  RecordRun(params, inputs, output);
  Context* ctx = ContextOf(handle);
  if (ctx == nullptr || !ctx->loaded) return kZyrSegmentNotReady;
  // Cleared before anything below can fail, so GetOutputFlag reports four zeros after a failed run
  // and not the flags of the run before.
  std::memset(ctx->flags, 0, sizeof(ctx->flags));
  // Comes before the argument checks, so a forced code is returned even when params or output is
  // null.
  if (hooks.run_result != 0) return hooks.run_result;
  if (params == nullptr || inputs == nullptr || inputs->images == nullptr || output == nullptr) {
    return kZyrSegmentBadArgument;
  }
  DepthMaps maps;
  try {
    // One forced map is enough to skip Compute, and with it the checks of the images. The other
    // map is then not computed: with mask_map alone, the hole flag stays 0 and hole.data null.
    if (hooks.mask_map != nullptr || hooks.hole_map != nullptr) {
      ForcedMaps(hooks, ctx->spec, &maps);
    } else {
      const int32_t code = Compute(ctx, *params, *inputs, &maps);
      if (code != 0) return code;
    }
  } catch (...) {
    return kZyrSegmentInternal;
  }
  // Forced maps carry no scores of their own, so without this override they report the -1 defaults
  // of DepthMaps.
  if (hooks.override_scores != 0) {
    maps.score = hooks.score;
    maps.saliency = hooks.saliency_score;
  }

  // The maps stay with the handle until its next run.
  ctx->mask = maps.mask;
  // Assigning a cv::Mat shares the pixels by reference count and lets go of the previous ones, so
  // pointers from the last run must not be used any more.
  ctx->hole = maps.hole;
  // Reset first, so a map that is absent reads as null and not as whatever the caller left there.
  // The hair, hand and extra outputs are not written.
  output->mask.data = nullptr;
  output->hole.data = nullptr;
  if (!ctx->mask.empty()) {
    ctx->flags[kZyrSegmentFlagMask] = 1;
    // With null_mask_data set, the mask flag is 1 while the pointer is null, a combination that a
    // normal run does not produce.
    if (hooks.null_mask_data == 0) output->mask.data = ctx->mask.data;
  }
  if (!ctx->hole.empty()) {
    ctx->flags[kZyrSegmentFlagHole] = 1;
    output->hole.data = ctx->hole.data;
  }
  output->score = maps.score;
  output->saliency_score = maps.saliency;
  return 0;
}

int32_t GetOutputFlag(void** handle, uint8_t* flags) {
  const ZyrSegmentStandinHooks hooks = Enter(&ZyrSegmentStandinRecord::output_flag_calls);
  Context* ctx = ContextOf(handle);
  if (ctx == nullptr) return kZyrSegmentNotReady;
  if (flags == nullptr) return kZyrSegmentBadArgument;
  std::memcpy(flags, hooks.override_flags != 0 ? hooks.flags : ctx->flags, kZyrSegmentFlagCount);
  return 0;
}

int32_t GetModelSize(void** handle, int16_t* width, int16_t* height) {
  const ZyrSegmentStandinHooks hooks = Enter(&ZyrSegmentStandinRecord::model_size_calls);
  Context* ctx = ContextOf(handle);
  if (ctx == nullptr || !ctx->loaded) return kZyrSegmentNotReady;
  if (width == nullptr || height == nullptr) return kZyrSegmentBadArgument;
  // The override changes only what is reported; Run goes on checking images against the loaded
  // spec. The casts below lose nothing, since IsValidSpec limits both sides to 2048.
  if (hooks.override_model_size != 0) {
    *width = hooks.model_width;
    *height = hooks.model_height;
  } else {
    *width = static_cast<int16_t>(ctx->spec.width);
    *height = static_cast<int16_t>(ctx->spec.height);
  }
  // Returned after the sizes are written, so a forced failure code still comes with both values
  // filled in.
  return hooks.model_size_result;
}

int32_t GetModelChannels(void** handle, uint8_t* leftChannels, uint8_t* rightChannels) {
  const ZyrSegmentStandinHooks hooks = Enter(&ZyrSegmentStandinRecord::model_channels_calls);
  Context* ctx = ContextOf(handle);
  if (ctx == nullptr || !ctx->loaded) return kZyrSegmentNotReady;
  if (leftChannels == nullptr || rightChannels == nullptr) return kZyrSegmentBadArgument;
  if (hooks.override_model_channels != 0) {
    *leftChannels = hooks.left_channels;
    *rightChannels = hooks.right_channels;
  } else {
    *leftChannels = static_cast<uint8_t>(ctx->spec.left_channels);
    *rightChannels = static_cast<uint8_t>(ctx->spec.right_channels);
  }
  return hooks.model_channels_result;
}

}  // namespace
}  // namespace zyrseg

ZYR_SEGMENT_EXPORT bool zyr_segment_get_apis_lite(ZyrSegmentApis* table, int tableSize,
                                                  const char* version) {
  using namespace zyrseg;
  const ZyrSegmentStandinHooks hooks = Enter(&ZyrSegmentStandinRecord::get_apis_calls);
  // Size and version must match exactly. On a mismatch the table is not touched, so its pointers
  // may be used only after a true result.
  if (hooks.fail_get_apis != 0 || table == nullptr || tableSize != zq::kZyrSegmentTableSize ||
      version == nullptr || std::strcmp(version, zq::kZyrSegmentVersion) != 0) {
    return false;
  }
  table->CreateHandle = CreateHandle;
  table->DestroyHandle = DestroyHandle;
  table->SetModelPath = SetModelPath;
  table->Reserved3 = Reserved;
  table->SetOpenclPerformanceOnQcom = SetOpenclPerformanceOnQcom;
  table->Run = Run;
  table->Reserved6 = Reserved;
  table->GetOutputFlag = GetOutputFlag;
  table->GetModelSize = GetModelSize;
  table->GetModelChannels = GetModelChannels;
  table->Reserved10 = Reserved;
  return true;
}

ZYR_SEGMENT_EXPORT int32_t zyr_segment_write_model(const char* dir, const char* set,
                                                   const ZyrSegmentModelSpec* spec) {
  if (dir == nullptr || set == nullptr || spec == nullptr || !zyrseg::IsValidSpec(*spec)) {
    return kZyrSegmentBadArgument;
  }
  try {
    // With dir "models" and set "a" the files are models/a_model, models/a_cache and
    // models/a_policy, the three that SetModelPath expects. The directory must exist already.
    const std::string base = std::string(dir) + "/" + set;
    return zyrseg::WriteModelSet(base + "_model", base + "_cache", base + "_policy", *spec)
               ? 0
               : kZyrSegmentInternal;
  } catch (...) {
    return kZyrSegmentInternal;
  }
}

ZYR_SEGMENT_EXPORT void zyr_segment_standin_default_hooks(ZyrSegmentStandinHooks* hooks) {
  if (hooks != nullptr) *hooks = zyrseg::DefaultHooks();
}

// Null restores the defaults. Only the struct is copied, so buffers behind mask_map and hole_map
// must outlive every run that may use them.
ZYR_SEGMENT_EXPORT void zyr_segment_standin_set_hooks(const ZyrSegmentStandinHooks* hooks) {
  std::lock_guard<std::mutex> lock(zyrseg::g_mutex);
  zyrseg::g_hooks = hooks != nullptr ? *hooks : zyrseg::DefaultHooks();
}

ZYR_SEGMENT_EXPORT void zyr_segment_standin_get_record(ZyrSegmentStandinRecord* record) {
  if (record == nullptr) return;
  // Copying under the lock yields counters and run data that belong together.
  std::lock_guard<std::mutex> lock(zyrseg::g_mutex);
  *record = zyrseg::g_record;
}

ZYR_SEGMENT_EXPORT void zyr_segment_standin_reset(void) {
  std::lock_guard<std::mutex> lock(zyrseg::g_mutex);
  zyrseg::g_hooks = zyrseg::DefaultHooks();
  // Clears the counters and the recorded arguments; existing handles keep their models and maps.
  std::memset(&zyrseg::g_record, 0, sizeof(zyrseg::g_record));
}
