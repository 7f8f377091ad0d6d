// One record of the configuration registry: group name, tag and the factory
// of the tag's wrapper (owned).
#pragma once

#include <memory>
#include <string>

#include "config/factory_base.h"

namespace zq {
namespace internal {

class Wrapper;

class WrapperInfo {
 public:
  WrapperInfo(std::string name, std::string tag, std::unique_ptr<FactoryBase> factory);
  virtual ~WrapperInfo();
  WrapperInfo(const WrapperInfo&) = delete;
  WrapperInfo& operator=(const WrapperInfo&) = delete;

  const std::string& name() const { return name_; }
  const std::string& tag() const { return tag_; }
  // The factory's wrapper; null for a record without factory.
  Wrapper* GetWrapper();

 private:
  std::string name_;
  std::string tag_;
  std::unique_ptr<FactoryBase> factory_;
};

}  // namespace internal
}  // namespace zq
