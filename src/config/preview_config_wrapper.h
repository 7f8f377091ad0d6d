// Configuration wrapper of the built-in preview parameters ("preview_params"), registered under the
// tag "sdk_rtdof_preview".
#pragma once

#include <string>

#include "config/wrapper.h"
#include "config/wrapper_info.h"

class rtdof_vur_preview_tag_cf_wrapper_Impl final : public zq::internal::Wrapper {
 public:
  // Adds the built-in entry, once per process.
  void Init() override;
};

namespace zq {
namespace internal {

// Registers the wrapper's factory under the group name "PREVIEW_CONFIG_IMPL_NAME" and the tag;
// run once by the registry's static initialiser (config/wrapper_registry.cpp).
// Answers the record, which is also kept in a process-wide pointer.
WrapperInfo* RegisterPreviewConfigWrapper();

}  // namespace internal
}  // namespace zq

// "sdk_rtdof_preview"
std::string GetPreviewConfigTag();
