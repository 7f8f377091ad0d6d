// In-process property store behind the bionic property calls.
//
// Thread-safe: one mutex guards the store. A prop_info, once handed out, stays
// valid for the life of the process (as on a device): clearing a property only
// marks its entry absent.

#include "sys/system_properties.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "zq_platform/android_hooks.h"

struct prop_info {
  char value[PROP_VALUE_MAX];
  bool present;
};

namespace {

class PropertyStore {
 public:
  static PropertyStore& Instance() {
    // Never destroyed: code running in static destructors may still read properties.
    static PropertyStore* store = new PropertyStore;
    return *store;
  }

  const prop_info* Find(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(name);
    return (it != entries_.end() && it->second->present) ? it->second : nullptr;
  }

  int Get(const std::string& name, char* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end() || !it->second->present) {
      value[0] = '\0';
      return 0;
    }
    const size_t length = std::strlen(it->second->value);
    std::memcpy(value, it->second->value, length + 1);
    return static_cast<int>(length);
  }

  void Set(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    prop_info*& entry = entries_[name];
    if (entry == nullptr) entry = new prop_info;
    const size_t length = value.size() < PROP_VALUE_MAX - 1 ? value.size() : PROP_VALUE_MAX - 1;
    std::memcpy(entry->value, value.data(), length);
    entry->value[length] = '\0';
    entry->present = true;
  }

  void Clear(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(name);
    if (it != entries_.end()) it->second->present = false;
  }

  void ClearAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : entries_) entry.second->present = false;
  }

 private:
  PropertyStore() = default;

  std::mutex mutex_;
  // Guarded by mutex_. The entries are never freed (see the file comment).
  std::map<std::string, prop_info*> entries_;
};

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// Seeds the store at load from the file named by ZQ_PROPERTIES_FILE.
struct SeedFromEnvironment {
  SeedFromEnvironment() {
    const char* path = std::getenv("ZQ_PROPERTIES_FILE");
    if (path != nullptr && path[0] != '\0') zq_platform::LoadPropertiesFile(path);
  }
};
const SeedFromEnvironment g_seed;

}  // namespace

extern "C" const prop_info* __system_property_find(const char* name) {
  if (name == nullptr) return nullptr;
  return PropertyStore::Instance().Find(name);
}

extern "C" int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  if (name == nullptr) {
    value[0] = '\0';
    return 0;
  }
  return PropertyStore::Instance().Get(name, value);
}

namespace zq_platform {

void SetProperty(const std::string& name, const std::string& value) {
  PropertyStore::Instance().Set(name, value);
}

void ClearProperty(const std::string& name) { PropertyStore::Instance().Clear(name); }

void ClearAllProperties() { PropertyStore::Instance().ClearAll(); }

bool LoadPropertiesFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const size_t eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = Trim(trimmed.substr(0, eq));
    if (name.empty()) continue;
    SetProperty(name, Trim(trimmed.substr(eq + 1)));
  }
  return true;
}

}  // namespace zq_platform
