// A log message that ends with a numeric code: the text, then ": (<code>)".
// No component uses it; it belongs to the logging namespace's full interface.
//
// Thread-safety: as LogMessage (a stack object of one thread).
#pragma once

#include <string>

#include "base/logging.h"

namespace zq {
namespace logging {

class CodeLogMessage {
 public:
  CodeLogMessage(const char* file, int line, int severity, const std::string& tag,
                 const std::string& text, int code);
  // Appends ": " and FormatCodeText(code), then the message is written.
  ~CodeLogMessage();

  CodeLogMessage(const CodeLogMessage&) = delete;
  CodeLogMessage& operator=(const CodeLogMessage&) = delete;

  std::ostream& stream() { return message_.stream(); }

 private:
  int code_;
  LogMessage message_;
};

}  // namespace logging
}  // namespace zq
