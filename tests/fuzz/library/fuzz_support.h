// Helpers shared by the library fuzz targets: the check that ends a run, a
// scratch file per process, and the log level the targets run at.
//
// Not thread-safe: the targets call them from libFuzzer's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zqfuzz {

// Ends the run with a crash report when `ok` is false.
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// A file of this process under $TMPDIR (else /tmp), named after `stem`,
// created on first use and removed at exit. Each stem names its own file.
const std::string& ScratchPath(const char* stem);

// Replaces the file's content by the bytes; traps when it cannot.
void WriteScratch(const std::string& path, const uint8_t* data, size_t size);

// Lowers the log level to verbose, so that every message of the library is
// formatted with the values the input gave (the stand-in log keeps nothing
// unless asked to echo). Takes effect before the first server freezes the
// logging settings.
void LogEverything();

}  // namespace zqfuzz
