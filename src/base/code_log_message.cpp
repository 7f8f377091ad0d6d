/*
 * Appends the code in the destructor body, which runs before the member message_ is destroyed, so
 * its stream is still usable there.
 */
#include "base/code_log_message.h"

namespace zq {
namespace logging {

CodeLogMessage::CodeLogMessage(const char* file, int line, int severity, const std::string& tag,
                               const std::string& text, int code)
    : code_(code), message_(file, line, severity, tag, text) {}

CodeLogMessage::~CodeLogMessage() { message_.stream() << ": " << FormatCodeText(code_); }

}  // namespace logging
}  // namespace zq
