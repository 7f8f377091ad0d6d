/*
 * Answers each list as a new one-element vector; the copied descriptors still point at the shared
 * embedded bytes.
 */
#include "config/builtin_documents.h"

std::vector<BuiltinConfigEntry> GetBuiltinPreviewEntries() {
  return {zq::internal::kBuiltinPreviewParamsEntry};
}

std::vector<BuiltinConfigEntry> GetBuiltinRealtimeEntries() {
  return {zq::internal::kBuiltinRtVurConfigEntry};
}

std::vector<BuiltinConfigEntry> GetBuiltinCameraEntries() {
  return {zq::internal::kBuiltinCameraParamsEntry};
}
