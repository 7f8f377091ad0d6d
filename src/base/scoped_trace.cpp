/*
 * Keeps a trace's signature and active flag in memory; begin and end only set the flag, so
 * repeating either changes nothing.
 */
#include "base/scoped_trace.h"

namespace zq {

ScopedTrace::ScopedTrace(const std::string& signature) : active_(true), signature_(signature) {}

ScopedTrace::~ScopedTrace() { active_ = false; }

void ScopedTrace::setSignature(const std::string& signature) { signature_ = signature; }

void ScopedTrace::begin() { active_ = true; }

void ScopedTrace::end() { active_ = false; }

}  // namespace zq
