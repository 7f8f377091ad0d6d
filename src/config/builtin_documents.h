// The built-in configuration documents. Their descriptors are generated at
// build time from the readable documents under src/config/builtin/
// (cmake/BuiltinData.cmake): each document is an embedded text, and its
// registry descriptor refers to the same stored bytes.
#pragma once

#include <vector>

#include "base/embedded_text.h"
#include "config/builtin_config_entry.h"

namespace zq {
namespace internal {

// "preview_params", the preview parameters.
extern const BuiltinConfigEntry kBuiltinPreviewParamsEntry;
// "rt_vur_config", the real-time configuration.
extern const BuiltinConfigEntry kBuiltinRtVurConfigEntry;
// "s0_S5K3L6XX03_GC2375H_v2", the camera-module parameters.
extern const BuiltinConfigEntry kBuiltinCameraParamsEntry;

// The same three documents as embedded texts.
extern const EmbeddedText kBuiltinPreviewParamsText;
extern const EmbeddedText kBuiltinRtVurConfigText;
extern const EmbeddedText kBuiltinCameraParamsText;

}  // namespace internal
}  // namespace zq

// Copies of the descriptors, one per list.
std::vector<BuiltinConfigEntry> GetBuiltinPreviewEntries();
std::vector<BuiltinConfigEntry> GetBuiltinRealtimeEntries();
std::vector<BuiltinConfigEntry> GetBuiltinCameraEntries();
