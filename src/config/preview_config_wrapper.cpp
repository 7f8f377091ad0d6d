/*
 * Ties the built-in preview document to its registry tag. Registration only hands a factory to the
 * registry; the entry itself is added when Init runs on the wrapper.
 */
#include "config/preview_config_wrapper.h"

#include <atomic>
#include <memory>

#include "config/builtin_documents.h"
#include "config/factory_impl.h"
#include "config/wrapper_registry.h"

namespace {

constexpr char kGroupName[] = "PREVIEW_CONFIG_IMPL_NAME";
constexpr char kConfigTag[] = "sdk_rtdof_preview";

// The record answered by the registration.
zq::internal::WrapperInfo* g_previewConfigInfo = nullptr;

}  // namespace

void rtdof_vur_preview_tag_cf_wrapper_Impl::Init() {
  static std::atomic<bool> added{false};
  // exchange answers the previous value, so even with concurrent callers exactly one sees false
  // and goes on to Add.
  if (added.exchange(true)) return;
  const BuiltinConfigEntry& entry = zq::internal::kBuiltinPreviewParamsEntry;
  Add(entry.name, entry.data, entry.storedSize, entry.decodedSize, entry.encoded);
}

namespace zq {
namespace internal {

WrapperInfo* RegisterPreviewConfigWrapper() {
  // The pointer is constant-initialised to null, so registering during another file's static
  // initialisation is not undone later.
  g_previewConfigInfo =
      RegisterConfig(kGroupName, kConfigTag,
                     std::make_unique<FactoryImpl<rtdof_vur_preview_tag_cf_wrapper_Impl>>());
  return g_previewConfigInfo;
}

}  // namespace internal
}  // namespace zq

std::string GetPreviewConfigTag() { return kConfigTag; }
