// Configuration wrapper of the built-in real-time configuration ("rt_vur_config"), registered under
// the tag "sdk_rt_local_params".
#pragma once

#include <string>

#include "config/wrapper.h"
#include "config/wrapper_info.h"

class vur_rtdof_config_tag_cf_wrapper_Impl final : public zq::internal::Wrapper {
 public:
  // Adds the built-in entry, once per process.
  void Init() override;
};

namespace zq {
namespace internal {

// Registers the wrapper's factory under the group name "LOCAL_CONFIG_IMPL_NAME" and the tag;
// run once by the registry's static initialiser (config/wrapper_registry.cpp).
// Answers the record, which is also kept in a process-wide pointer.
WrapperInfo* RegisterLocalConfigWrapper();

}  // namespace internal
}  // namespace zq

// "sdk_rt_local_params"
std::string GetLocalConfigTag();
