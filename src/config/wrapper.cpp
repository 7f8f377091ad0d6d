/*
 * Keeps a list of named entries and answers their text by name. A lookup first gives the loader a
 * chance to fill an empty list, then applies the name map, searches in insertion order and falls
 * back to the default entry. DecodeEntry produces the final text, either straight from the entry's
 * storage or in the shared decodeBuffer_. A caller must therefore use or copy the text before the
 * next lookup.
 */
#include "config/wrapper.h"

#include <algorithm>
#include <cstring>

#include "base/descrambler.h"
#include "base/logging.h"

namespace zq {
namespace internal {
namespace {

constexpr char kTag[] = "wrapper";

// A negative size counts as 0; cast directly, -1 would become the largest size_t.
size_t NonNegative(int32_t size) { return size > 0 ? static_cast<size_t>(size) : 0; }

const char* Printable(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

Wrapper::~Wrapper() { defaultEntry_ = nullptr; }

bool Wrapper::Add(const char* name, const void* data, int32_t size, int32_t decodedSize,
                  bool encoded) {
  // Each entry has its own allocation, so defaultEntry_ stays valid when the vector grows.
  entries_.push_back(
      std::make_unique<ConfigEntry>(ConfigEntry{name, data, size, decodedSize, encoded}));
  if (defaultEntry_ == nullptr) defaultEntry_ = entries_.back().get();
  return true;
}

bool Wrapper::AddName(const char* name) {
  if (name != nullptr) names_.emplace_back(name);
  return true;
}

bool Wrapper::AddConfigMap(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) {
    ZQ_LOGE("", "Add param(one) fail (%s / %d)", from.c_str(), to.empty() ? 1 : 0);
    return false;
  }
  nameMap_.emplace(from, to);  // keeps an existing mapping
  return true;
}

void Wrapper::LoadEntries() {
  // One held entry, built-in or loaded, is enough to keep the loader from being asked.
  if (loader_ == nullptr || !entries_.empty()) return;
  for (const std::string& name : names_) {
    ConfigEntry* entry = loader_(name.c_str());
    if (entry != nullptr) entries_.emplace_back(entry);
  }
}

const char* Wrapper::FindConfig(const char* name) {
  LoadEntries();
  if (name == nullptr || name[0] == '\0') {
    ZQ_LOGD(kTag, "Wrapper, name(null or empty): %s, use default config", Printable(name));
    return static_cast<const char*>(DecodeEntry(defaultEntry_));
  }
  std::string searched = name;
  // Mapped one step only: with A -> B and B -> C, asking for A searches for B.
  const auto mapped = nameMap_.find(searched);
  if (mapped != nameMap_.end()) {
    ZQ_LOGD("", "Config map: %s -> %s", name, mapped->second.c_str());
    searched = mapped->second;
  }
  for (const auto& entry : entries_) {
    ZQ_LOGD(kTag, "Wrapper, name: %s, match name: %s", searched.c_str(), Printable(entry->name));
    // The first match wins, so a later entry with the same name is never reached by name.
    if (entry->name != nullptr && searched == entry->name) {
      ZQ_LOGD(kTag, "match config (%s)", entry->name);
      return static_cast<const char*>(DecodeEntry(entry.get()));
    }
  }
  if (defaultEntry_ == nullptr) return nullptr;
  ZQ_LOGW(kTag, "To use default config (%s)", Printable(defaultEntry_->name));
  return static_cast<const char*>(DecodeEntry(defaultEntry_));
}

const void* Wrapper::DecodeEntry(const ConfigEntry* entry) {
  if (entry == nullptr) return nullptr;
  if (!entry->encoded) {
    const size_t size = NonNegative(entry->size);
    const auto* data = static_cast<const uint8_t*>(entry->data);
    if (data == nullptr) return nullptr;
    // The search stays within the stored size. Text with a terminator there is answered in place
    // without touching decodeBuffer_; a size of 0 finds none and yields an empty copied string.
    if (std::memchr(data, 0, size) != nullptr) return data;
    // No terminator within the stored bytes: hand out a terminated copy.
    decodeBuffer_.assign(data, data + size);
    decodeBuffer_.push_back(0);
    return decodeBuffer_.data();
  }
  const size_t decodedSize = NonNegative(entry->decodedSize);
  // One spare zero byte past the descrambler's output keeps the text terminated
  // whatever the stored body holds.
  decodeBuffer_ = std::vector<uint8_t>(decodedSize + 1, 0);
  // The buffer has already been replaced here, so text from an earlier encoded lookup is gone even
  // though null is answered.
  if (decodedSize == 0) return nullptr;
  // The descrambler is told decodedSize, not the real buffer length. For a size of 100 the buffer
  // has 101 bytes and the last one stays zero.
  DecryptData(static_cast<const char*>(entry->data), NonNegative(entry->size),
              reinterpret_cast<char*>(decodeBuffer_.data()), decodedSize);
  return decodeBuffer_.data();
}

std::vector<std::string> Wrapper::GetNameList() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) {
    // A std::string must not be built from null, so an unnamed entry is listed as an empty name.
    names.emplace_back(entry->name != nullptr ? entry->name : "");
  }
  return names;
}

const char* Wrapper::GetDefaultName() const {
  return defaultEntry_ != nullptr ? defaultEntry_->name : nullptr;
}

std::vector<uint8_t> DecodeToBuffer(const void* data, int32_t size, int32_t decodedSize,
                                    bool encoded) {
  // Exactly decodedSize bytes with no spare terminator, unlike DecodeEntry. Null data still gives
  // the full zeroed buffer.
  std::vector<uint8_t> buffer(NonNegative(decodedSize), 0);
  if (data == nullptr || buffer.empty()) return buffer;
  if (encoded) {
    DecryptData(static_cast<const char*>(data), NonNegative(size),
                reinterpret_cast<char*>(buffer.data()), buffer.size());
  } else {
    // Bounded by both sizes: 10 stored bytes into a buffer of 4 copy 4, and 4 into 10 leave six
    // zeros.
    std::memcpy(buffer.data(), data, std::min(buffer.size(), NonNegative(size)));
  }
  return buffer;
}

}  // namespace internal
}  // namespace zq
