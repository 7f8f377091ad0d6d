// Building OpenCL programs on the GPU device: from source, from a device
// binary, and through the program cache (gpu/program_cache_file.h), plus the
// entry points that descramble a program text carried inside the library and
// build it through the cache.
//
// Results: 0 for success, else the OpenCL error code (or -1 for the cache
// builder); nothing here ends the process. A builder that hands a program out
// through `program` gives it to the caller (who releases it), except the two
// single-program builders, whose program stays in the device's own slot.
// A null device answers CL_INVALID_DEVICE (or a null program).
//
// Source builds always add "-cl-fast-relaxed-math".
//
// Threading: no locks of their own; each user builds its own programs on its
// own thread. The single-program builders share the device's slot unlocked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gpu/gpu_device.h"
#include "gpu/opencl_api.h"

// Creates a program from the NUL-terminated `source` and builds it with
// `options` (null: " -cl-fast-relaxed-math "; options without that flag get
// " -cl-fast-relaxed-math " appended). `*program` receives the program, built
// or not (null when it could not be created, which is then not built). A
// failed build logs the build log.
int buildWithSource(GPUDevice* device, const char* source, cl_program* program,
                    const char* options);

// As buildWithSource with "-cl-fast-relaxed-math", kept in the device's slot;
// answers 0 with the slot's program when the slot is already set.
int buildWithSourceUsingOneProgram(GPUDevice* device, const char* source, cl_program* program);

// Creates a program from one device binary of `length` bytes and builds it
// without options; a program that could not be created is not built.
int buildWithBinary(GPUDevice* device, const unsigned char* binary, size_t length,
                    cl_program* program);

// As buildWithBinary, kept in the device's slot; answers 0 with the slot's
// program when the slot is already set.
int buildWithBinaryWithOneProgram(GPUDevice* device, const unsigned char* binary, size_t length,
                                  cl_program* program);

// Writes the program's device binary with `version` to the cache file at
// `path`; a file that cannot be written is skipped.
void saveProgramBinary(cl_program program, const std::string& path, int32_t version);

// Builds from the cache file at `path` when it holds `version` and the driver
// takes its binary; otherwise from `source` (with `options`), rewriting the
// file. An empty path builds from source and writes nothing. Answers 0 with
// the built program in `*program`, or -1 with `*program` null (whatever the
// failed build made is released).
int buildWithCache(GPUDevice* device, const std::string& path, const char* source, int32_t version,
                   cl_program* program, const char* options);

// Descrambles `size` bytes of a stored program text and builds it through
// the cache file `name` under the internal storage directory (no cache file
// when there is none). A text that fails to descramble is built as it came
// out (zeros, which a matching cache file can still serve). Null on failure.
cl_program buildProgramFromBuffer(GPUDevice* device, const std::string& name,
                                  const unsigned char* buffer, int32_t size, int32_t version,
                                  const char* options);

// As buildProgramFromBuffer without options, except that a text that fails
// to descramble gives null ("Decrypt failed\n").
cl_program buildEmbeddedProgram(GPUDevice* device, const std::string& name,
                                const unsigned char* buffer, int32_t size, int32_t version);

namespace zq {
namespace program_cache {

// `dir` + "/" + `name` for a directory and a plain file name (not empty, no
// "/", not "." or ".."); "" (no cache file) otherwise.
std::string PathFor(const char* dir, const std::string& name);

}  // namespace program_cache
}  // namespace zq
