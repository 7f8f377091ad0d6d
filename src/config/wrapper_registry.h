// The process-wide registry of configuration wrappers: records of (group
// name, tag, factory) in registration order, looked up by tag.
//
// The three built-in wrappers (preview parameters, real-time configuration,
// camera-module parameters, in this order) are registered by a static
// initialiser before any entry point runs.
//
// No lock: registration runs during static initialisation on one thread; the
// lookups of one tag must be serialised by their callers (wrapper creation and
// the decode buffer are unguarded). The text a lookup answers stays valid until
// the next lookup of the same tag.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/factory_base.h"
#include "config/wrapper_info.h"

namespace zq {
namespace internal {

using WrapperInfoList = std::vector<std::unique_ptr<WrapperInfo>>;

// The registry: created on first use, destroyed at process exit with every
// record, factory and wrapper.
WrapperInfoList& WrapperRegistry();

// Builds a record (the factory's ownership passes to it) and adds it to
// WrapperRegistry(); answers the record, which the registry owns.
WrapperInfo* RegisterConfig(const char* name, const char* tag,
                            std::unique_ptr<FactoryBase> factory);

// Appends a record. A null record is refused with an error; a tag already
// present aborts the process.
void AddWrapperInfo(WrapperInfoList& registry, std::unique_ptr<WrapperInfo> info);

// Text of the entry `name` of the first wrapper with this tag that answers one
// (see Wrapper::FindConfig); null for an unknown tag.
const char* GetConfig(WrapperInfoList& registry, const std::string& tag, const char* name);
const char* GetConfig(WrapperInfoList& registry, const std::string& tag, const std::string& name);

// Entry names of the first wrapper with this tag, in the order added; empty
// for an unknown tag.
std::vector<std::string> GetConfigList(WrapperInfoList& registry, const std::string& tag);

// Default entry name of the first wrapper with this tag; null for an unknown tag.
const char* GetDefaultConfigName(WrapperInfoList& registry, const std::string& tag);

}  // namespace internal
}  // namespace zq
