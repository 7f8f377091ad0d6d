// Configuration wrapper of the built-in camera-module parameters ("s0_S5K3L6XX03_GC2375H_v2"),
// registered under the tag "sdk_camera_params".
#pragma once

#include <string>

#include "config/wrapper.h"
#include "config/wrapper_info.h"

class vur_cameraparams_tag_cf_wrapper_Impl final : public zq::internal::Wrapper {
 public:
  // Adds the built-in entry, once per process.
  void Init() override;
};

namespace zq {
namespace internal {

// Registers the wrapper's factory under the group name "MODULE_PARAMS_CONFIG_IMPL_NAME" and the
// tag; run once by the registry's static initialiser (config/wrapper_registry.cpp). Answers the
// record, which is also kept in a process-wide pointer.
WrapperInfo* RegisterCameraParamsConfigWrapper();

}  // namespace internal
}  // namespace zq

// "sdk_camera_params"
std::string GetCameraParamsConfigTag();
