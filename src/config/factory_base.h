// Abstract factory of one configuration wrapper.
#pragma once

namespace zq {
namespace internal {

class Wrapper;

class FactoryBase {
 public:
  virtual ~FactoryBase() = default;
  // The wrapper, created on first use; owned by the factory.
  virtual Wrapper* Get() = 0;
};

}  // namespace internal
}  // namespace zq
