/*
 * Supplies the wrapper for the built-in real-time configuration and registers a factory that
 * creates it on demand under a fixed group name and tag.
 */
#include "config/local_config_wrapper.h"

#include <atomic>
#include <memory>

#include "config/builtin_documents.h"
#include "config/factory_impl.h"
#include "config/wrapper_registry.h"

namespace {

constexpr char kGroupName[] = "LOCAL_CONFIG_IMPL_NAME";
constexpr char kConfigTag[] = "sdk_rt_local_params";

// The record answered by the registration.
zq::internal::WrapperInfo* g_localConfigInfo = nullptr;

}  // namespace

void vur_rtdof_config_tag_cf_wrapper_Impl::Init() {
  static std::atomic<bool> added{false};
  // exchange sets the flag and returns its former value in one step, so even with concurrent calls
  // just one goes on to Add. The flag is shared by all instances of the class.
  if (added.exchange(true)) return;
  const BuiltinConfigEntry& entry = zq::internal::kBuiltinRtVurConfigEntry;
  Add(entry.name, entry.data, entry.storedSize, entry.decodedSize, entry.encoded);
}

namespace zq {
namespace internal {

WrapperInfo* RegisterLocalConfigWrapper() {
  // Only the factory is built here; the wrapper itself is created by the factory's first Get.
  g_localConfigInfo =
      RegisterConfig(kGroupName, kConfigTag,
                     std::make_unique<FactoryImpl<vur_rtdof_config_tag_cf_wrapper_Impl>>());
  return g_localConfigInfo;
}

}  // namespace internal
}  // namespace zq

std::string GetLocalConfigTag() { return kConfigTag; }
