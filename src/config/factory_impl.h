// Factory of a concrete configuration wrapper class: creates the wrapper on
// the first Get, lets it add its built-in entry, and owns it.
//
// Not thread-safe: the registry's users serialise lookups of one tag.
#pragma once

#include <memory>

#include "config/factory_base.h"
#include "config/wrapper.h"

namespace zq {
namespace internal {

template <typename ConcreteWrapper>
class FactoryImpl final : public FactoryBase {
 public:
  FactoryImpl() = default;
  FactoryImpl(const FactoryImpl&) = delete;
  FactoryImpl& operator=(const FactoryImpl&) = delete;

  Wrapper* Get() override {
    if (!wrapper_) {
      wrapper_ = std::make_unique<ConcreteWrapper>();
      // Adds the built-in entry once per process for this wrapper class.
      wrapper_->Init();
    }
    return wrapper_.get();
  }

 private:
  std::unique_ptr<ConcreteWrapper> wrapper_;
};

}  // namespace internal
}  // namespace zq
