// Extras of the stand-in segmentation library (off-device builds only), next
// to the function table of engines/depth/zyr_segment_api.h:
//   - zyr_segment_write_model writes the three files of a model set;
//   - the test hooks force each failure of the table's entries, replace the
//     outputs of Run, and report how often each entry ran and with what.
// None of these are table entries; the system itself never calls them.
//
// Model set files (text, one "key value" pair a line, every key exactly once,
// at most 4096 bytes, unknown keys refused):
//   <set>_model   "zyr_segment_model 1", width, height, left_channels,
//                 right_channels
//   <set>_cache   "zyr_segment_cache 1", model WxH (must match the model file)
//   <set>_policy  "zyr_segment_policy 1", min_disparity, num_disparities,
//                 block_size
//
// Thread-safety: every function may be called from any thread; the hooks are
// process-wide and apply to every handle from the next call of an entry on.
#pragma once

#include <stdint.h>

#include "engines/depth/zyr_segment_api.h"

#define ZYR_SEGMENT_STANDIN_EXPORT __attribute__((visibility("default")))

extern "C" {

// Codes the stand-in answers besides 0.
enum ZyrSegmentStandinCode {
  kZyrSegmentNotReady = 1,     // no handle, or no model set loaded
  kZyrSegmentBadArgument = 2,  // a null pointer, or records that do not fit the model
  kZyrSegmentBadModel = 3,     // a model set file missing or malformed
  kZyrSegmentInternal = 4,     // the computation failed
  kZyrSegmentUnsupported = 5,  // an entry this table version leaves unused
};

// A model set.
struct ZyrSegmentModelSpec {
  int32_t width;            // model input width, 16..2048
  int32_t height;           // model input height, 16..2048
  int32_t left_channels;    // 1 or 3
  int32_t right_channels;   // 1 or 3
  int32_t min_disparity;    // 0..64
  int32_t num_disparities;  // multiple of 16, 16..256
  int32_t block_size;       // odd, 1..11
};

// Writes "<dir>/<set>_model", "<dir>/<set>_cache" and "<dir>/<set>_policy"
// for `spec`; 0 on success, kZyrSegmentBadArgument for a spec out of range or
// a null text, kZyrSegmentInternal when a file cannot be written. `dir` must
// exist.
ZYR_SEGMENT_STANDIN_EXPORT int32_t zyr_segment_write_model(const char* dir, const char* set,
                                                           const ZyrSegmentModelSpec* spec);

// What the entries do differently; zyr_segment_standin_default_hooks gives
// the record that changes nothing.
struct ZyrSegmentStandinHooks {
  int32_t fail_get_apis;          // non-zero: zyr_segment_get_apis_lite answers false
  int32_t fail_create_handle;     // non-zero: CreateHandle answers false
  int32_t set_model_path_result;  // non-zero: SetModelPath answers it and loads nothing
  int32_t performance_result;     // non-zero: SetOpenclPerformanceOnQcom answers it
  int32_t run_result;             // non-zero: Run answers it and produces nothing
  int32_t model_size_result;      // non-zero: GetModelSize answers it (after writing)
  int32_t model_channels_result;  // non-zero: GetModelChannels answers it (after writing)
  int32_t override_model_size;    // non-zero: GetModelSize writes the two values below
  int16_t model_width;
  int16_t model_height;
  int32_t override_model_channels;  // non-zero: GetModelChannels writes the two below
  uint8_t left_channels;
  uint8_t right_channels;
  int32_t override_flags;  // non-zero: GetOutputFlag writes `flags`
  uint8_t flags[kZyrSegmentFlagCount];
  int32_t null_mask_data;   // non-zero: Run leaves the mask data pointer null
  int32_t override_scores;  // non-zero: Run reports the two scores below
  float score;
  float saliency_score;
  // Non-null: Run reports copies of these maps (model height rows of model
  // width floats, in the orientation of the inputs it is handed) instead of
  // computing them; the caller keeps them valid while the hooks are set.
  const float* mask_map;
  const float* hole_map;
};

// Counts and arguments of the entries since the last reset.
struct ZyrSegmentStandinRecord {
  int32_t get_apis_calls;
  int32_t create_calls;
  int32_t destroy_calls;
  int32_t set_model_path_calls;
  int32_t performance_calls;
  int32_t run_calls;
  int32_t output_flag_calls;
  int32_t model_size_calls;
  int32_t model_channels_calls;
  // The last SetModelPath.
  char model_path[512];
  char cache_path[512];
  char policy_path[512];
  // The last SetOpenclPerformanceOnQcom.
  int32_t perf_level;
  int32_t priority_level;
  // The last Run: its settings and the descriptors of its inputs (data
  // pointers not kept) and outputs as handed in.
  ZyrSegmentRunParams run_params;
  uint8_t input_count;
  ZyrSegmentImage inputs[3];
  ZyrSegmentImage outputs[5];
};

ZYR_SEGMENT_STANDIN_EXPORT void zyr_segment_standin_default_hooks(ZyrSegmentStandinHooks* hooks);
// Installs a copy of `hooks`; null installs the defaults.
ZYR_SEGMENT_STANDIN_EXPORT void zyr_segment_standin_set_hooks(const ZyrSegmentStandinHooks* hooks);
ZYR_SEGMENT_STANDIN_EXPORT void zyr_segment_standin_get_record(ZyrSegmentStandinRecord* record);
// Default hooks, counts 0, arguments cleared.
ZYR_SEGMENT_STANDIN_EXPORT void zyr_segment_standin_reset(void);

}  // extern "C"
