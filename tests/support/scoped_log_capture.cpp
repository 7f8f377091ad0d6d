/*
 * Pulls records out of the process-wide capture on demand: Records() takes what was written since
 * the last call and appends it to records_, and Find and Count search that accumulated list.
 */
#include "support/scoped_log_capture.h"

#include <iterator>

namespace zqtest {

ScopedLogCapture::ScopedLogCapture() { zq_platform::StartLogCapture(); }

ScopedLogCapture::~ScopedLogCapture() {
  zq_platform::StopLogCapture();
  zq_platform::TakeCapturedLogs();
}

const std::vector<zq_platform::LogRecord>& ScopedLogCapture::Records() {
  std::vector<zq_platform::LogRecord> fresh = zq_platform::TakeCapturedLogs();
  records_.insert(records_.end(), std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
  return records_;
}

// The result points into records_, so a later Records, Find, Count or Clear may invalidate it.
const zq_platform::LogRecord* ScopedLogCapture::Find(const std::string& text, int priority,
                                                     const char* tag) {
  for (const zq_platform::LogRecord& record : Records()) {
    if (Matches(record, text, priority, tag)) return &record;
  }
  return nullptr;
}

size_t ScopedLogCapture::Count(const std::string& text, int priority, const char* tag) {
  size_t count = 0;
  for (const zq_platform::LogRecord& record : Records()) {
    if (Matches(record, text, priority, tag)) ++count;
  }
  return count;
}

void ScopedLogCapture::Clear() {
  // Pending records are taken too; otherwise the next Records() would bring back writes made
  // before the clear.
  zq_platform::TakeCapturedLogs();
  records_.clear();
}

bool ScopedLogCapture::Matches(const zq_platform::LogRecord& record, const std::string& text,
                               int priority, const char* tag) {
  // Any negative priority matches all records, not just -1.
  if (priority >= 0 && record.priority != priority) return false;
  if (tag != nullptr && record.tag != tag) return false;
  return record.text.find(text) != std::string::npos;
}

}  // namespace zqtest
