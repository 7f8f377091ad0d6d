// Calls through the entry-point table that survive a driver lacking an entry
// point: a null entry is not called; it answers CL_INVALID_OPERATION, or a
// null object with that code in the error out value.
//
// Internal to src/gpu/. Plain functions; thread-safe.
#pragma once

#include "gpu/opencl_api.h"
#include "gpu/opencl_loader.h"

namespace zq {
namespace opencl {

// A call answering a cl_int status.
template <typename Fn, typename... Args>
cl_int Call(Fn fn, Args... args) {
  if (fn == nullptr) return CL_INVALID_OPERATION;
  return fn(args...);
}

// A call answering an object and its status through a trailing error pointer
// (which may be null).
template <typename Fn, typename... Args>
auto Make(Fn fn, cl_int* error, Args... args) -> decltype(fn(args..., error)) {
  if (fn == nullptr) {
    if (error != nullptr) *error = CL_INVALID_OPERATION;
    return nullptr;
  }
  return fn(args..., error);
}

}  // namespace opencl
}  // namespace zq
