/*
 * Wraps a GPUDevice and the OpenCL entry points for image-sized buffers, buffer transfers, kernel
 * building and debug files. Sizes pass through one helper, so creating and filling an image buffer
 * from the same dimensions gives the same byte count. Text read from disk goes to buildWithSource,
 * and the resulting program is handed out or is turned into a kernel and dropped. The release
 * helpers take the address of a handle and null it, which lets error paths call them whether or
 * not an object was made.
 */
#include "gpu/opencl_utils.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "gpu/opencl_call.h"
#include "gpu/program_builder.h"

namespace {

using zq::opencl::Api;
using zq::opencl::Call;

constexpr char kTag[] = "zqlog_zqcv";
constexpr char kDumpDirectory[] = "/data/misc/camera/";

// width x height x elementSize without overflow; 0 (which OpenCL refuses)
// for a negative or too large product.
size_t ImageBytes(int32_t width, int32_t height, int32_t elementSize) {
  // Checked before the casts, since a negative value turned into uint64_t would become a huge
  // positive one.
  if (width < 0 || height < 0 || elementSize < 0) return 0;
  // Each factor is widened before multiplying: 50000 x 50000 x 4 gives 10,000,000,000 instead of
  // wrapping in 32 bits. Where size_t has 32 bits, that exceeds SIZE_MAX and the answer is 0.
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                         static_cast<uint64_t>(elementSize);
  return bytes > SIZE_MAX ? 0 : static_cast<size_t>(bytes);
}

char* ReadWholeFile(const char* path, size_t* length, const char* missingText) {
  FILE* file = path != nullptr ? fopen(path, "r") : nullptr;
  if (file == nullptr) {
    perror(missingText);
    return nullptr;
  }
  char* text = nullptr;
  // Stays -1 when the seek to the end fails, just as ftell reports failure, so one test below
  // covers both and null is returned.
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    // One extra byte holds the terminator. An empty file therefore gives an allocated "" with
    // length 0, not null.
    text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (text != nullptr) {
      const size_t read = fread(text, 1, static_cast<size_t>(size), file);
      // Terminates at the count actually read, which can be less than the size ftell gave.
      // `length` is written only on this path and keeps its old value on failure.
      text[read] = '\0';
      if (length != nullptr) *length = read;
    }
  }
  fclose(file);
  return text;
}

// Host offsets are counted in 4-byte elements, as the callers' float buffers are.
constexpr ptrdiff_t kElementSize = 4;

}  // namespace

cl_mem createImageBuffer(GPUDevice* device, int32_t width, int32_t height, int32_t elementSize,
                         cl_mem_flags flags) {
  if (device == nullptr) return nullptr;
  cl_int error = CL_SUCCESS;
  cl_mem buffer =
      device->createBuffer(nullptr, ImageBytes(width, height, elementSize), &error, flags);
  // OpenCL error codes are negative and CL_SUCCESS is 0.
  if (error < 0) {
    ZQ_LOGE("", "create buffer error %d\n", error);
    return nullptr;
  }
  return buffer;
}

int writeImageBuffer(GPUDevice* device, int32_t width, int32_t height, int32_t elementSize,
                     const void* host, cl_mem buffer) {
  // CL_TRUE makes the write blocking, so the caller may reuse or free `host` once this returns.
  const int result =
      device != nullptr
          ? device->writeBuffer(buffer, host, ImageBytes(width, height, elementSize), CL_TRUE)
          : CL_INVALID_DEVICE;
  if (result != CL_SUCCESS) puts("write buffer error");
  return result;
}

char* readProgramFile(const char* path, size_t* length) {
  return ReadWholeFile(path, length, "Couldn't find the program file");
}

char* readDebugProgramFile(const char* path, size_t* length) {
  return ReadWholeFile(path, length, "[DEBUG] Couldn't find the program file");
}

cl_kernel buildSourceKernel(GPUDevice* device, const char* source, const char* kernelName) {
  if (device == nullptr) {
    puts("m_device == NULL");
    return nullptr;
  }
  cl_program program = nullptr;
  if (buildWithSource(device, source, &program, nullptr) != CL_SUCCESS) {
    puts("build source error");
    // buildWithSource leaves a created program in place when its build fails, so it has to be
    // released here; for a null program this does nothing.
    safeReleaseProgram(&program);
    return nullptr;
  }
  cl_int error = CL_SUCCESS;
  cl_kernel kernel = device->createKernel(program, kernelName, &error);
  // The kernel holds its own reference to the program.
  safeReleaseProgram(&program);
  if (kernel == nullptr || error != CL_SUCCESS) {
    puts("build kernel error");
    safeReleaseKernel(&kernel);
    return nullptr;
  }
  return kernel;
}

cl_program buildProgramFromFile(GPUDevice* device, const char* path) {
  if (device == nullptr) {
    puts("[DEBUG] device == NULL");
    return nullptr;
  }
  size_t length = 0;
  char* text = readDebugProgramFile(path, &length);
  if (text == nullptr) return nullptr;
  cl_program program = nullptr;
  const int result = buildWithSource(device, text, &program, nullptr);
  // The text is needed only until the build returns, so it is freed before the result is looked at
  // and both outcomes share this one free.
  free(text);
  if (result != CL_SUCCESS) {
    puts("[DEBUG] build source error");
    safeReleaseProgram(&program);
    return nullptr;
  }
  return program;
}

int dumpKernelSource(const std::string& name, const char* text) {
  // Keeps the path directly inside the dump directory: "blur" becomes "/data/misc/camera/blur.cl",
  // while "a/b" writes nothing.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return 0;
  }
  const std::string path = kDumpDirectory + name + ".cl";
  FILE* file = fopen(path.c_str(), "w");
  if (file != nullptr) {
    fprintf(file, "%s\n", text != nullptr ? text : "");
    fflush(file);
    fclose(file);
  }
  return 0;
}

int writeBufferOrExit(GPUDevice* device, cl_mem buffer, const void* hostBase, int32_t size,
                      int32_t byteOffset, int32_t elementIndex) {
  if (device == nullptr) {
    ZQ_LOGE(kTag, "write buffer failed %d", CL_INVALID_DEVICE);
    return CL_INVALID_DEVICE;
  }
  // `elementIndex` counts elements but `byteOffset` counts bytes: index 10 moves the host pointer
  // by 40 bytes, while offset 10 moves the buffer position by 10.
  const unsigned char* host =
      static_cast<const unsigned char*>(hostBase) + kElementSize * elementIndex;
  // CL_FALSE lets the call return before the copy is done, and no event is requested. The host
  // memory must stay valid and unchanged until the queue has finished the command.
  const int result = device->writeBuffer(buffer, static_cast<size_t>(byteOffset), host,
                                         static_cast<size_t>(size), CL_FALSE, 0, nullptr, nullptr);
  if (result != CL_SUCCESS) ZQ_LOGE(kTag, "write buffer failed %d", result);
  return result;
}

int readBufferOrExit(GPUDevice* device, cl_mem buffer, void* hostBase, int32_t size,
                     int32_t elementIndex) {
  if (device == nullptr) {
    ZQ_LOGE(kTag, "read buffer failed %d", CL_INVALID_DEVICE);
    return CL_INVALID_DEVICE;
  }
  // Only the host side is shifted; the device side is read from its start.
  unsigned char* host = static_cast<unsigned char*>(hostBase) + kElementSize * elementIndex;
  const int result = device->readBuffer(buffer, host, static_cast<size_t>(size), CL_TRUE);
  if (result != CL_SUCCESS) ZQ_LOGE(kTag, "read buffer failed %d", result);
  return result;
}

// Drops one reference and nulls the caller's handle, so a second call with the same holder does
// nothing. Other copies of the handle are not cleared.
void safeReleaseMem(cl_mem* memory) {
  if (memory == nullptr || *memory == nullptr) return;
  Call(Api().clReleaseMemObject, *memory);
  *memory = nullptr;
}

void safeReleaseKernel(cl_kernel* kernel) {
  if (kernel == nullptr || *kernel == nullptr) return;
  Call(Api().clReleaseKernel, *kernel);
  *kernel = nullptr;
}

void safeReleaseProgram(cl_program* program) {
  if (program == nullptr || *program == nullptr) return;
  Call(Api().clReleaseProgram, *program);
  *program = nullptr;
}

void safeReleaseDevice(GPUDevice* device) {
  // The pointer is only tested; the release goes through the static function, and the caller's own
  // pointer keeps its value.
  if (device != nullptr) GPUDevice::releaseInstance();
}
