// Elapsed-time trace: each call prints where it was made and the whole
// milliseconds since the previous call, with their running total, to the
// Android log (priority 6, tag "gtrace").
//
// Thread-safety: none; the state is process-wide and unguarded, so use it from
// one thread.
#pragma once

#include <cstdint>

void gtrace(const char* where, int32_t line, const char* text);
