// The name of the camera-module document a parameter reload reads, shared by
// the dual-camera pivot manager and the single-camera server.
//
// Stateless; callable from any thread.
#pragma once

#include <string>

namespace zq {
namespace internal {

// `moduleText` (the module text of the frame that caused the reload) + "_v2";
// without one, the stored module `storedModule` + "_v2", except "default",
// which names the default document itself.
std::string ModuleDocumentName(const char* moduleText, const std::string& storedModule);

}  // namespace internal
}  // namespace zq
