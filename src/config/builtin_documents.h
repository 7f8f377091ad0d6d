// The built-in configuration documents. Their descriptors are generated at
// build time from the readable documents under src/config/builtin/
// (cmake/BuiltinData.cmake).
#pragma once

#include <vector>

#include "config/builtin_config_entry.h"

namespace zq {
namespace internal {

// "preview_params", the preview parameters.
extern const BuiltinConfigEntry kBuiltinPreviewParamsEntry;
// "rt_vur_config", the real-time configuration.
extern const BuiltinConfigEntry kBuiltinRtVurConfigEntry;
// "s0_S5K3L6XX03_GC2375H_v2", the camera-module parameters.
extern const BuiltinConfigEntry kBuiltinCameraParamsEntry;

}  // namespace internal
}  // namespace zq

// Copies of the descriptors, one per list.
std::vector<BuiltinConfigEntry> GetBuiltinPreviewEntries();
std::vector<BuiltinConfigEntry> GetBuiltinRealtimeEntries();
std::vector<BuiltinConfigEntry> GetBuiltinCameraEntries();
