// zq::internal::TakeDepthInput: how the depth stages of both pipelines take
// their input record (the records differ in type only).
//
// Stateless; callable from any thread.
#pragma once

#include <memory>
#include <string>

#include "base/logging.h"
#include "framework/stage/stage_subject.h"

namespace zq {
namespace internal {

// The newest record of `channel`. Null after "invalid input data." (error)
// when there is none, or after `skipText` (debug, under `tag`) when the
// record pauses the depth stage (stop_depth).
template <typename Record>
std::shared_ptr<Record> TakeDepthInput(const char* tag, const std::string& channel,
                                       const char* skipText) {
  std::shared_ptr<Record> record = StageSubject<Record>::instance().get_data(channel);
  if (!record) {
    ZQ_LOGE(tag, "invalid input data.");
    return nullptr;
  }
  if (record->stop_depth) {
    ZQ_LOGD(tag, "%s", skipText);
    return nullptr;
  }
  return record;
}

}  // namespace internal
}  // namespace zq
