/*
 * Owns a record's name, tag and factory; the wrapper is requested from the factory on every call
 * and not cached here.
 */
#include "config/wrapper_info.h"

#include <utility>

namespace zq {
namespace internal {

WrapperInfo::WrapperInfo(std::string name, std::string tag, std::unique_ptr<FactoryBase> factory)
    : name_(std::move(name)), tag_(std::move(tag)), factory_(std::move(factory)) {}

WrapperInfo::~WrapperInfo() = default;

Wrapper* WrapperInfo::GetWrapper() { return factory_ ? factory_->Get() : nullptr; }

}  // namespace internal
}  // namespace zq
