/*
 * Backs the template Load: each load takes a snapshot of the packed buffer's state, and the held
 * document is kept only when neither its name nor the decoded buffer has changed.
 */
#include "config/document_reload.h"

#include "base/logging.h"
#include "config/mecp_helper.h"

namespace zq {
namespace internal {

void DocumentReload::Reset() {
  // generation_ may keep its old value, because IsHeld compares it only while loaded_ is true.
  loaded_ = false;
  name_.clear();
}

DocumentReload::Snapshot DocumentReload::TakeSnapshot() {
  ::MecpHelper& mecp = ::MecpHelper::Instance();
  Snapshot now;
  now.generation = mecp.Generation();
  now.decoded = !mecp.IsEmpty();
  return now;
}

bool DocumentReload::IsHeld(const Snapshot& now, const char* name) const {
  // If generation 3 was loaded and 4 is now decoded, the same name is read again.
  const bool newBuffer = now.decoded && (!loaded_ || now.generation != generation_);
  return !newBuffer && name_ == name;
}

DocumentReload::Result DocumentReload::KeepHeld(const JsonParser& parser) const {
  // Reached with an empty parser when a new buffer's text failed to parse: Load had already
  // recorded that generation while name_ still held the earlier name.
  if (parser.IsEmpty()) {
    ZQ_LOGE(tag_, "Error: invalid json data");
    return Result::kFailed;
  }
  return Result::kKept;
}

void DocumentReload::LogNoText(const char* name) const {
  ZQ_LOGE(tag_, "Do not match params for %s: %s", what_, name);
}

}  // namespace internal
}  // namespace zq
