/*
 * Maps each stem to one temporary file, created on first request and removed by an exit handler,
 * and overwrites such files with given bytes.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <zq_platform/android_hooks.h>

namespace zqfuzz {
namespace {

// The map is never deleted, so the exit handler can still walk it.
std::map<std::string, std::string>& Scratch() {
  static std::map<std::string, std::string>* files = [] {
    auto* made = new std::map<std::string, std::string>;
    std::atexit([] {
      for (const auto& entry : Scratch()) std::remove(entry.second.c_str());
    });
    return made;
  }();
  return *files;
}

}  // namespace

const std::string& ScratchPath(const char* stem) {
  std::map<std::string, std::string>& files = Scratch();
  auto found = files.find(stem);
  if (found != files.end()) return found->second;
  const char* dir = std::getenv("TMPDIR");
  std::string pattern =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zq_" + stem + "_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkstemp fills in the X's in place, so it needs a writable, terminated buffer.
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  Check(fd >= 0);
  close(fd);
  // Map insertions leave references valid, so callers may hold one path while asking for another.
  return files.emplace(stem, name.data()).first->second;
}

void WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  Check(file != nullptr);
  Check(size == 0 || std::fwrite(data, 1, size, file) == size);
  // Buffered bytes may be flushed only here, so a write error can first show at close.
  Check(std::fclose(file) == 0);
}

void LogEverything() { zq_platform::SetProperty("debug.zq.log.level", "2"); }

}  // namespace zqfuzz
