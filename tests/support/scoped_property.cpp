/*
 * Saves the property's state in previous_ before the first write and replays it through Set on
 * destruction.
 */
#include "support/scoped_property.h"

#include <sys/system_properties.h>

#include <utility>

#include <zq_platform/android_hooks.h>

namespace zqtest {

ScopedProperty::ScopedProperty(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
  // The lookup tells an absent property from an empty one; __system_property_get yields an empty
  // string for both.
  if (__system_property_find(name_.c_str()) != nullptr) {
    char current[PROP_VALUE_MAX];
    __system_property_get(name_.c_str(), current);
    previous_ = current;
  }
  Set(std::move(value));
}

ScopedProperty::~ScopedProperty() { Set(previous_); }

void ScopedProperty::Set(std::optional<std::string> value) {
  if (value) {
    zq_platform::SetProperty(name_, *value);
  } else {
    zq_platform::ClearProperty(name_);
  }
}

}  // namespace zqtest
