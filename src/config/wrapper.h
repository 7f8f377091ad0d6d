// Holder of the named configuration entries of one registry tag.
//
// Each concrete wrapper adds its built-in entry in Init. A lookup answers the
// entry's text; encoded entries are descrambled into the wrapper's decode
// buffer, which the next lookup on the same wrapper replaces.
//
// Not thread-safe: callers serialise every use of one wrapper (see
// config/wrapper_registry.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config_entry.h"

namespace zq {
namespace internal {

class Wrapper {
 public:
  // Answers a new entry (ownership passes to the wrapper) for a name, or null.
  using LoaderCallback = ConfigEntry* (*)(const char* name);

  Wrapper() = default;
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  // Adds the concrete wrapper's built-in entry (once per process and class).
  virtual void Init() = 0;

  // Appends an entry; the first one added becomes the default. Always true.
  bool Add(const char* name, const void* data, int32_t size, int32_t decodedSize, bool encoded);
  // Appends a name the loader callback is asked for. Always true.
  bool AddName(const char* name);
  // Maps a requested name to another one before the entries are searched; an
  // existing mapping is kept. False (and an error) when either name is empty.
  bool AddConfigMap(const std::string& from, const std::string& to);
  // Sets the loader callback consulted by LoadEntries.
  void SetLoaderCallback(LoaderCallback loader) { loader_ = loader; }

  // Asks the loader callback for every name of the name list, once, while the
  // wrapper holds no entries.
  void LoadEntries();
  // Text of the entry of that name (after the name map); the default entry's
  // for a null or empty name and, with a warning, for an unknown name; null
  // while the wrapper has no entries.
  const char* FindConfig(const char* name);
  // Text of one entry, always zero-terminated: encoded entries are descrambled
  // into the decode buffer; plain entries are answered as stored when they hold
  // a terminator, else copied into the decode buffer with one. Null for a null
  // entry or an encoded entry of decoded size 0.
  const void* DecodeEntry(const ConfigEntry* entry);

  std::vector<std::string> GetNameList() const;
  const char* GetDefaultName() const;

 protected:
  // Destroyed only through the concrete (final) class.
  ~Wrapper();

 private:
  LoaderCallback loader_ = nullptr;
  std::vector<uint8_t> decodeBuffer_;
  const ConfigEntry* defaultEntry_ = nullptr;  // first entry added; owned by entries_
  std::vector<std::string> names_;
  std::map<std::string, std::string> nameMap_;
  std::vector<std::unique_ptr<ConfigEntry>> entries_;
};

// A zero-filled buffer of decodedSize bytes holding the entry's plain text:
// descrambled when encoded, else the first bytes of data (at most size bytes).
std::vector<uint8_t> DecodeToBuffer(const void* data, int32_t size, int32_t decodedSize,
                                    bool encoded);

}  // namespace internal
}  // namespace zq
