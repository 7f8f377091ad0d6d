/*
 * Turns program text or device binaries into built OpenCL programs and keeps the binaries on disk
 * for later starts. A stored text is descrambled, then buildWithCache tries the cache file through
 * buildWithBinary; if that gives no program, buildWithSource compiles the text and
 * saveProgramBinary writes the file anew. The low-level builders leave a created program in the
 * out-parameter even when its build fails, and the cache layer releases it before going on. The
 * two single-program builders bypass the cache and share one slot in the device, so whichever
 * fills it first decides what both return.
 */
#include "gpu/program_builder.h"

#include <cstring>
#include <vector>

#include "base/descrambler.h"
#include "base/logging.h"
#include "base/platform_utils.h"
#include "gpu/opencl_call.h"
#include "gpu/opencl_utils.h"
#include "gpu/program_cache_file.h"

// The builders' access to the device's own program slot.
class GPUProgramSlotAccess {
 public:
  // Returns a reference, so the builders can both test the slot and store into it.
  static cl_program& Slot(GPUDevice* device) { return device->m_program; }
};

namespace {

using zq::opencl::Api;
using zq::opencl::Call;
using zq::opencl::Make;

constexpr char kTag[] = "zqlog_zqcv";
constexpr char kFastMath[] = "-cl-fast-relaxed-math";
constexpr char kDefaultOptions[] = " -cl-fast-relaxed-math ";

// Makes sure the flag is present once. Null gives the default alone, "-DN=4" becomes "-DN=4
// -cl-fast-relaxed-math ", and options that already contain the flag come back unchanged. The
// leading space in the default keeps it apart from the caller's last option.
std::string SourceBuildOptions(const char* options) {
  if (options == nullptr) return kDefaultOptions;
  if (std::strstr(options, kFastMath) != nullptr) return options;
  return std::string(options) + kDefaultOptions;
}

// Logs the build log of a failed build; answers false when it cannot be read.
bool LogBuildLog(cl_program program, cl_device_id device, cl_int buildResult) {
  size_t size = 0;
  // The first query asks only for the size, and the second fetches the text into a buffer of that
  // size.
  cl_int result = Call(Api().clGetProgramBuildInfo, program, device,
                       cl_program_build_info{CL_PROGRAM_BUILD_LOG}, size_t{0}, nullptr, &size);
  if (result != CL_SUCCESS) {
    ZQ_LOGE(kTag, "build program failed(%d) and get buildinfoSize failed(%d)", buildResult, result);
    return false;
  }
  // The extra zero byte keeps the log terminated for the "%s" below, whatever the driver writes in
  // its `size` bytes.
  std::vector<char> log(size + 1, '\0');
  result = Call(Api().clGetProgramBuildInfo, program, device,
                cl_program_build_info{CL_PROGRAM_BUILD_LOG}, size, static_cast<void*>(log.data()),
                nullptr);
  if (result != CL_SUCCESS) {
    ZQ_LOGE(kTag, "build program failed(%d) and get buildinfo failed(%d)", buildResult, result);
    return false;
  }
  ZQ_LOGE(kTag, "%s", log.data());
  return true;
}

cl_program CreateFromSource(GPUDevice* device, const char* source, cl_int* error) {
  const char* sources[] = {source};
  // `source` must not be null here; both callers check it first. The length stops at the first
  // NUL.
  const size_t lengths[] = {std::strlen(source)};
  return Make(Api().clCreateProgramWithSource, error, device->getContext(), cl_uint{1}, sources,
              lengths);
}

cl_program CreateFromBinary(GPUDevice* device, const unsigned char* binary, size_t length,
                            cl_int* binaryStatus, cl_int* error) {
  // The arrays have one entry because a program is made for the device's single cl_device_id.
  // `binaryStatus` accordingly receives one value.
  const cl_device_id devices[] = {device->getDevice()};
  const size_t lengths[] = {length};
  const unsigned char* binaries[] = {binary};
  return Make(Api().clCreateProgramWithBinary, error, device->getContext(), cl_uint{1}, devices,
              lengths, binaries, binaryStatus);
}

// A failed creation answers its code; never CL_SUCCESS for a null program.
cl_int CreationError(cl_int error) { return error != CL_SUCCESS ? error : CL_INVALID_PROGRAM; }

cl_int Build(GPUDevice* device, cl_program program, const char* options) {
  const cl_device_id devices[] = {device->getDevice()};
  // With no callback, clBuildProgram returns only when the build is finished, so its result is the
  // outcome of the build and the log can be read straight after.
  return Call(Api().clBuildProgram, program, cl_uint{1}, devices, options,
              static_cast<void(CL_CALLBACK*)(cl_program, void*)>(nullptr),
              static_cast<void*>(nullptr));
}

int BuildFromSourceAndSave(GPUDevice* device, const std::string& path, const char* source,
                           int32_t version, cl_program* program, const char* options) {
  // Any OpenCL code is reduced to -1 here; the details are only in the log.
  if (buildWithSource(device, source, program, options) != CL_SUCCESS) {
    ZQ_LOGE(kTag, "[build program failed!]");
    safeReleaseProgram(program);
    return -1;
  }
  // Reached only for a program that built. Saving reports nothing back, so a cache file that
  // cannot be written does not turn a good build into a failure.
  saveProgramBinary(*program, path, version);
  return 0;
}

// The cached build behind buildProgramFromBuffer and buildEmbeddedProgram;
// `strict` refuses a text that fails to descramble.
cl_program BuildStoredProgram(GPUDevice* device, const std::string& name,
                              const unsigned char* buffer, int32_t size, int32_t version,
                              const char* options, bool strict) {
  if (buffer == nullptr || size <= 0) return nullptr;
  // An unusable directory or name gives "", which the cache reader treats as missing and the
  // writer refuses, so the build goes on without a cache.
  const std::string path = zq::program_cache::PathFor(zq::GetInternalStorageDir(), name);
  // One byte more than the descrambler may fill keeps the text terminated.
  std::vector<uint8_t> text(static_cast<size_t>(size) + 1, 0);
  // The capacity passed is `size`, not the vector's size: for 100 stored bytes the vector has 101
  // and the last one stays 0.
  const int decrypted =
      zq::DecryptDataU8(buffer, static_cast<size_t>(size), text.data(), static_cast<size_t>(size));
  // Tested before the cache is consulted, so a strict caller gets null even when a matching cache
  // file exists.
  if (strict && decrypted == 0) {
    ZQ_LOGE("", "Decrypt failed\n");
    return nullptr;
  }
  cl_program program = nullptr;
  // The cache is matched by path and version alone. Neither the text nor the options are compared,
  // so a change to either takes effect on devices with an existing file only under a new version
  // or name.
  const int result = buildWithCache(device, path, reinterpret_cast<const char*>(text.data()),
                                    version, &program, options);
  if (result != 0) {
    if (strict) ZQ_LOGE("", "build program failed\n");
    return nullptr;
  }
  return program;
}

}  // namespace

int buildWithSource(GPUDevice* device, const char* source, cl_program* program,
                    const char* options) {
  if (program == nullptr) return CL_INVALID_VALUE;
  *program = nullptr;
  // The out-parameter is already null at this point, so a caller that releases it after any
  // failure below never touches a stale handle.
  if (device == nullptr) return CL_INVALID_DEVICE;
  if (source == nullptr) return CL_INVALID_VALUE;

  cl_int error = CL_SUCCESS;
  *program = CreateFromSource(device, source, &error);
  if (*program == nullptr) {
    ZQ_LOGE(kTag, "Can not create opencl program\n");
    return CreationError(error);
  }
  // Kept in a named string so that the pointer from c_str() stays valid during the build.
  const std::string buildOptions = SourceBuildOptions(options);
  const cl_int result = Build(device, *program, buildOptions.c_str());
  if (result == CL_SUCCESS) return CL_SUCCESS;
  // The log belongs to the program object, which is why a failed program is kept and left for the
  // caller to release.
  LogBuildLog(*program, device->getDevice(), result);
  return result;
}

// The slot is looked at before `source`, so once it is set the text is ignored, even a null or a
// different one. No reference is added for the caller: `*program` and the slot share one, and
// releasing it would leave the slot with a dead handle.
int buildWithSourceUsingOneProgram(GPUDevice* device, const char* source, cl_program* program) {
  if (program == nullptr) return CL_INVALID_VALUE;
  *program = nullptr;
  if (device == nullptr) return CL_INVALID_DEVICE;
  cl_program& slot = GPUProgramSlotAccess::Slot(device);
  if (slot != nullptr) {
    *program = slot;
    ZQ_LOGD(kTag, "buildWithSourceUsingOneProgram no need to build program again");
    return CL_SUCCESS;
  }
  ZQ_LOGD(kTag, "buildWithSourceUsingOneProgram start to build program");
  if (source == nullptr) return CL_INVALID_VALUE;
  cl_int error = CL_SUCCESS;
  cl_program made = CreateFromSource(device, source, &error);
  if (made == nullptr) {
    ZQ_LOGE(kTag, "Can not create opencl program %d\n", error);
    return CreationError(error);
  }
  const cl_int result = Build(device, made, kFastMath);
  if (result != CL_SUCCESS) LogBuildLog(made, device->getDevice(), result);
  slot = made;
  *program = made;
  return result;
}

// Uses the same slot as buildWithSourceUsingOneProgram, so a program made there from source is
// returned here without looking at `binary`. As there, the caller must not release the result.
int buildWithBinaryWithOneProgram(GPUDevice* device, const unsigned char* binary, size_t length,
                                  cl_program* program) {
  if (program == nullptr) return CL_INVALID_VALUE;
  *program = nullptr;
  if (device == nullptr) return CL_INVALID_DEVICE;
  ZQ_LOGD(kTag, "buildWithBinary start program");
  cl_program& slot = GPUProgramSlotAccess::Slot(device);
  if (slot != nullptr) {
    *program = slot;
    ZQ_LOGD(kTag, "buildWithBinaryWithOneProgram no need to build program again");
    return CL_SUCCESS;
  }
  cl_int binaryStatus = CL_SUCCESS;
  cl_int error = CL_SUCCESS;
  cl_program made = CreateFromBinary(device, binary, length, &binaryStatus, &error);
  if (made == nullptr) {
    ZQ_LOGE(kTag, "buildWithBinary Can not create opencl program\n");
    return CreationError(error);
  }
  // A program made from a binary still has to be built before kernels can be created from it.
  const cl_int result = Build(device, made, nullptr);
  if (result != CL_SUCCESS) ZQ_LOGE(kTag, "ERROR: clBuildProgram err:%d\n", result);
  ZQ_LOGD(kTag, "buildWithBinary end program bin_status:%d", binaryStatus);
  slot = made;
  *program = made;
  return result;
}

// The caller owns whatever ends up in `*program`, including a program that was created but failed
// to build.
int buildWithBinary(GPUDevice* device, const unsigned char* binary, size_t length,
                    cl_program* program) {
  if (program == nullptr) return CL_INVALID_VALUE;
  *program = nullptr;
  if (device == nullptr) return CL_INVALID_DEVICE;
  ZQ_LOGD(kTag, "buildWithBinary start program");
  cl_int binaryStatus = CL_SUCCESS;
  cl_int error = CL_SUCCESS;
  *program = CreateFromBinary(device, binary, length, &binaryStatus, &error);
  // Creation and build fail separately: a binary the driver rejects outright gives no program and
  // is never passed to the build.
  if (*program == nullptr) {
    ZQ_LOGE(kTag, "buildWithBinary Can not create opencl program\n");
    return CreationError(error);
  }
  const cl_int result = Build(device, *program, nullptr);
  if (result != CL_SUCCESS) ZQ_LOGE(kTag, "buildWithBinary clBuildProgram err:%d\n", result);
  ZQ_LOGD(kTag, "buildWithBinary end program");
  return result;
}

void saveProgramBinary(cl_program program, const std::string& path, int32_t version) {
  // Making every kernel once lets drivers that compile lazily finish the
  // binary before it is read.
  cl_uint count = 0;
  // Asks only for the number of kernels. A failure in this warm-up is logged and the binary is
  // still read below.
  cl_int result = Call(Api().clCreateKernelsInProgram, program, cl_uint{0},
                       static_cast<cl_kernel*>(nullptr), &count);
  if (result != CL_SUCCESS) {
    ZQ_LOGE(kTag, "Error: clCreateKernelsInProgram %d\n", result);
  } else if (count > 0) {
    // Filled with null so that, after a failed call, the release loop skips entries that were
    // never set.
    std::vector<cl_kernel> kernels(count, nullptr);
    result = Call(Api().clCreateKernelsInProgram, program, count, kernels.data(),
                  static_cast<cl_uint*>(nullptr));
    if (result != CL_SUCCESS) ZQ_LOGE(kTag, "Error: clCreateKernelsInProgram %d\n", result);
    for (cl_kernel kernel : kernels) {
      if (kernel != nullptr) Call(Api().clReleaseKernel, kernel);
    }
  }

  size_t size = 0;
  // Room for one size_t is enough because the builders here make programs for one device. A size
  // of 0 means that there is no binary to store.
  if (Call(Api().clGetProgramInfo, program, cl_program_info{CL_PROGRAM_BINARY_SIZES}, sizeof(size),
           static_cast<void*>(&size), nullptr) != CL_SUCCESS ||
      size == 0) {
    return;
  }
  std::vector<unsigned char> binary(size);
  // CL_PROGRAM_BINARIES expects an array of destination pointers and writes through them, so the
  // size passed is that of the pointer array, not of the binary.
  unsigned char* binaries[] = {binary.data()};
  if (Call(Api().clGetProgramInfo, program, cl_program_info{CL_PROGRAM_BINARIES}, sizeof(binaries),
           static_cast<void*>(binaries), nullptr) != CL_SUCCESS) {
    return;
  }
  zq::program_cache::Write(path, version, binary.data(), binary.size());
}

int buildWithCache(GPUDevice* device, const std::string& path, const char* source, int32_t version,
                   cl_program* program, const char* options) {
  if (program == nullptr) return -1;
  *program = nullptr;
  std::vector<unsigned char> binary;
  // A missing or stale file is normal, such as on a first start or after a version change, and
  // goes to the source build without a message.
  const zq::program_cache::ReadResult state = zq::program_cache::Read(path, version, &binary);
  if (state == zq::program_cache::ReadResult::kOk) {
    // Terminated like a text, for drivers that look past the end.
    const size_t length = binary.size();
    // May move the vector's storage, so data() is taken only afterwards. `length` was read before
    // and excludes this extra byte.
    binary.push_back(0);
    // A file with a good digest can still be refused, for instance after a driver update, so
    // failure here leads to the source build and not to an error.
    if (buildWithBinary(device, binary.data(), length, program) == CL_SUCCESS) return 0;
    ZQ_LOGE(kTag, "[build binary program failed , try again!]");
    // Must come before the source build, which nulls `*program` first and would lose the handle.
    safeReleaseProgram(program);
  } else if (state == zq::program_cache::ReadResult::kDamaged) {
    ZQ_LOGE(kTag, "[program cache file damaged, build from source]");
  }
  return BuildFromSourceAndSave(device, path, source, version, program, options);
}

cl_program buildProgramFromBuffer(GPUDevice* device, const std::string& name,
                                  const unsigned char* buffer, int32_t size, int32_t version,
                                  const char* options) {
  return BuildStoredProgram(device, name, buffer, size, version, options, false);
}

cl_program buildEmbeddedProgram(GPUDevice* device, const std::string& name,
                                const unsigned char* buffer, int32_t size, int32_t version) {
  // Null options select the default flag when the source has to be compiled.
  return BuildStoredProgram(device, name, buffer, size, version, nullptr, true);
}

namespace zq {
namespace program_cache {

std::string PathFor(const char* dir, const std::string& name) {
  if (dir == nullptr || dir[0] == '\0') return "";
  // An embedded NUL would cut the path short when it is passed on as a C string. A "/" or ".."
  // could lead out of the directory.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return "";
  }
  std::string path = dir;
  // Adds the separator only when needed: "/data/x" and "/data/x/" with "a.bin" both give
  // "/data/x/a.bin".
  if (path.back() != '/') path += '/';
  return path + name;
}

}  // namespace program_cache
}  // namespace zq
