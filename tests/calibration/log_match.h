// Matching of the calibration messages, whose "[TF][%d]", "[IO][%d]",
// "[ERROR][%d]" and "[%d]" prefixes carry the source line.
#pragma once

#include <string>

#include "support/scoped_log_capture.h"

namespace zqtest {

// True when a record of the priority (-1: any) reads `head`, a line number,
// then `tail` (for example "[TF][" and "] checksum [calc 5 != cali 0].\n").
inline bool HasLineMessage(ScopedLogCapture& logs, const std::string& head, const std::string& tail,
                           int priority = 6) {
  for (const zq_platform::LogRecord& r : logs.Records()) {
    if (priority >= 0 && r.priority != priority) continue;
    if (r.text.compare(0, head.size(), head) != 0) continue;
    size_t pos = head.size();
    const size_t digits = pos;
    while (pos < r.text.size() && r.text[pos] >= '0' && r.text[pos] <= '9') ++pos;
    if (pos == digits) continue;
    if (r.text.compare(pos, std::string::npos, tail) == 0) return true;
  }
  return false;
}

// Index of the first record matching as above, -1 when there is none.
inline int LineMessageIndex(ScopedLogCapture& logs, const std::string& head,
                            const std::string& tail) {
  const auto& records = logs.Records();
  for (size_t k = 0; k < records.size(); ++k) {
    const std::string& text = records[k].text;
    if (text.compare(0, head.size(), head) != 0) continue;
    size_t pos = head.size();
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos > head.size() && text.compare(pos, std::string::npos, tail) == 0) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

}  // namespace zqtest
