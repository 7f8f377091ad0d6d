// Sets (or clears) one Android property of the stand-in store for the life of
// the scope and restores the earlier state (value or absence) on destruction.
//
//   zqtest::ScopedProperty level("debug.zq.log.level", "3");
//   zqtest::ScopedProperty noFile("persist.vendor.zq.log.tofile", std::nullopt);
//
// Values longer than PROP_VALUE_MAX - 1 characters are cut, as on a device.
// Scopes nest; destroy them in reverse order (automatic for locals).
#pragma once

#include <optional>
#include <string>

namespace zqtest {

class ScopedProperty {
 public:
  // `value` std::nullopt removes the property for the scope.
  ScopedProperty(std::string name, std::optional<std::string> value);
  ~ScopedProperty();

  ScopedProperty(const ScopedProperty&) = delete;
  ScopedProperty& operator=(const ScopedProperty&) = delete;

  // Changes the value inside the scope; the destructor still restores the
  // state from before the scope.
  void Set(std::optional<std::string> value);

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace zqtest
