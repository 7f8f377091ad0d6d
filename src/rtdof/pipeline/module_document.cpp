/*
 * Appends a fixed suffix to the chosen module name; a passed text of "default" becomes
 * "default_v2", while the stored "default" stays bare.
 */
#include "rtdof/pipeline/module_document.h"

namespace zq {
namespace internal {
namespace {

constexpr char kDocSuffix[] = "_v2";

}  // namespace

std::string ModuleDocumentName(const char* moduleText, const std::string& storedModule) {
  if (moduleText != nullptr) return std::string(moduleText) + kDocSuffix;
  if (storedModule == "default") return storedModule;
  return storedModule + kDocSuffix;
}

}  // namespace internal
}  // namespace zq
