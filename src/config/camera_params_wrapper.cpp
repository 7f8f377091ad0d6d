/*
 * Makes the built-in camera parameters available through the configuration registry: registration
 * files a factory for the wrapper under a group name and tag, and the wrapper's Init passes the
 * fields of the built-in entry to Add.
 */
#include "config/camera_params_wrapper.h"

#include <atomic>
#include <memory>

#include "config/builtin_documents.h"
#include "config/factory_impl.h"
#include "config/wrapper_registry.h"

namespace {

constexpr char kGroupName[] = "MODULE_PARAMS_CONFIG_IMPL_NAME";
constexpr char kConfigTag[] = "sdk_camera_params";

// The record answered by the registration.
zq::internal::WrapperInfo* g_cameraParamsConfigInfo = nullptr;

}  // namespace

void vur_cameraparams_tag_cf_wrapper_Impl::Init() {
  static std::atomic<bool> added{false};
  // The exchange sets the flag and answers its old value in one atomic step, so two threads can't
  // both reach Add.
  if (added.exchange(true)) return;
  const BuiltinConfigEntry& entry = zq::internal::kBuiltinCameraParamsEntry;
  Add(entry.name, entry.data, entry.storedSize, entry.decodedSize, entry.encoded);
}

namespace zq {
namespace internal {

WrapperInfo* RegisterCameraParamsConfigWrapper() {
  g_cameraParamsConfigInfo =
      RegisterConfig(kGroupName, kConfigTag,
                     std::make_unique<FactoryImpl<vur_cameraparams_tag_cf_wrapper_Impl>>());
  return g_cameraParamsConfigInfo;
}

}  // namespace internal
}  // namespace zq

std::string GetCameraParamsConfigTag() { return kConfigTag; }
