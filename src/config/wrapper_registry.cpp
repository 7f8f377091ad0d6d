/*
 * Maintains the process-wide list of configuration records and looks documents up by tag. A static
 * initialiser registers the built-in wrappers, and GetConfig later goes from tag to record, from
 * record to wrapper and from wrapper to text. Nothing here locks, so callers must serialise access
 * to the list and its wrappers.
 */
#include "config/wrapper_registry.h"

#include <cstdlib>
#include <utility>

#include "base/logging.h"
#include "config/camera_params_wrapper.h"
#include "config/local_config_wrapper.h"
#include "config/preview_config_wrapper.h"
#include "config/wrapper.h"

namespace zq {
namespace internal {
namespace {

constexpr char kTag[] = "CFW";

// The built-in registrations, run in this fixed order from one initialiser.
// Living beside the registry keeps them in every binary that can look a
// document up, also when the library is linked statically.
struct BuiltinRegistrations {
  BuiltinRegistrations() {
    RegisterPreviewConfigWrapper();
    RegisterLocalConfigWrapper();
    RegisterCameraParamsConfigWrapper();
  }
};
// Exists for its constructor's side effect: creating it performs the registrations.
const BuiltinRegistrations g_builtinRegistrations;

// The first record with exactly this tag, or null.
WrapperInfo* FindRecord(WrapperInfoList& registry, const std::string& tag) {
  for (const auto& info : registry) {
    if (info->tag() == tag) return info.get();
  }
  return nullptr;
}

}  // namespace

WrapperInfoList& WrapperRegistry() {
  // Built on the first call, so the registrations can use it during static initialisation whatever
  // the order of the source files.
  static WrapperInfoList registry;
  return registry;
}

WrapperInfo* RegisterConfig(const char* name, const char* tag,
                            std::unique_ptr<FactoryBase> factory) {
  // The record stores std::string, which must not be built from a null pointer.
  const char* safeName = name != nullptr ? name : "";
  const char* safeTag = tag != nullptr ? tag : "";
  ZQ_LOGD("cf-wi", "register name: %s, tag: %s", safeName, safeTag);
  auto info = std::make_unique<WrapperInfo>(safeName, safeTag, std::move(factory));
  // Taken before ownership moves into the list. The record stays at its address when the list
  // grows, so the pointer remains usable while the list holds it.
  WrapperInfo* record = info.get();
  AddWrapperInfo(WrapperRegistry(), std::move(info));
  return record;
}

void AddWrapperInfo(WrapperInfoList& registry, std::unique_ptr<WrapperInfo> info) {
  if (!info) {
    ZQ_LOGE(kTag, "info is nullptr");
    return;
  }
  for (const auto& present : registry) {
    // Lookups select by tag alone, so a second record with the same tag would be ambiguous. The
    // process is stopped in every build, unlike with an assert.
    if (present->tag() == info->tag()) {
      ZQ_LOGE(kTag, "Can not have same tag name (%s, %s)", present->tag().c_str(),
              info->tag().c_str());
      std::abort();
    }
  }
  registry.push_back(std::move(info));
}

const char* GetConfig(WrapperInfoList& registry, const std::string& tag, const char* name) {
  for (const auto& info : registry) {
    if (info->tag() != tag) continue;
    ZQ_LOGD(kTag, "GetConfig(), name: %s, tag: %s\n", info->name().c_str(), info->tag().c_str());
    Wrapper* wrapper = info->GetWrapper();
    // A record without a wrapper, or one whose wrapper has no text, does not end the search; null
    // is answered once the list is exhausted.
    if (wrapper == nullptr) continue;
    const char* text = wrapper->FindConfig(name);
    if (text != nullptr) return text;
  }
  return nullptr;
}

const char* GetConfig(WrapperInfoList& registry, const std::string& tag, const std::string& name) {
  // An empty name therefore selects the default entry.
  return GetConfig(registry, tag, name.c_str());
}

std::vector<std::string> GetConfigList(WrapperInfoList& registry, const std::string& tag) {
  WrapperInfo* info = FindRecord(registry, tag);
  if (info == nullptr) return {};
  ZQ_LOGD(kTag, "Get list, tag: %s", tag.c_str());
  Wrapper* wrapper = info->GetWrapper();
  // Lists the entries already held; GetNameList does not ask the loader, as FindConfig does.
  return wrapper != nullptr ? wrapper->GetNameList() : std::vector<std::string>{};
}

const char* GetDefaultConfigName(WrapperInfoList& registry, const std::string& tag) {
  WrapperInfo* info = FindRecord(registry, tag);
  if (info == nullptr) return nullptr;
  ZQ_LOGD(kTag, "GetDefaultConfigName, tag: %s", tag.c_str());
  Wrapper* wrapper = info->GetWrapper();
  // Null can mean an unknown tag, a missing wrapper, or a wrapper whose default entry is unset or
  // unnamed.
  return wrapper != nullptr ? wrapper->GetDefaultName() : nullptr;
}

}  // namespace internal
}  // namespace zq
