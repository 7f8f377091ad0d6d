// Run-time loading of the OpenCL driver.
//
// The library links no OpenCL library. initFunctions opens the first library
// of a fixed list of driver paths and resolves every entry point the system
// uses into the process-wide table zq::opencl::Api(); every OpenCL call of the
// system goes through that table. The handle initFunctions answers belongs to
// the GPU device, which gives it back with releaseFunctions.
//
// Threading: the table is written only by initFunctions, which the GPU device
// runs under its loader lock; other threads read it while a device exists.
#pragma once

#include "gpu/opencl_api.h"

// Entry points in the order they are resolved (after the optional
// clSetPerfHintQCOM, which leads the table).
#define ZQ_OPENCL_ENTRY_POINTS(X)                               \
  /* platform, device and context */                            \
  X(clGetPlatformIDs)                                           \
  X(clGetPlatformInfo)                                          \
  X(clGetDeviceIDs)                                             \
  X(clGetDeviceInfo)                                            \
  X(clCreateContext)                                            \
  X(clCreateContextFromType)                                    \
  X(clRetainContext)                                            \
  X(clReleaseContext)                                           \
  X(clGetContextInfo)                                           \
  /* command queues */                                          \
  X(clCreateCommandQueue)                                       \
  X(clRetainCommandQueue)                                       \
  X(clReleaseCommandQueue)                                      \
  X(clGetCommandQueueInfo)                                      \
  /* memory objects and samplers */                             \
  X(clCreateBuffer)                                             \
  X(clEnqueueFillBuffer)                                        \
  X(clCreateSubBuffer)                                          \
  X(clRetainMemObject)                                          \
  X(clReleaseMemObject)                                         \
  X(clGetSupportedImageFormats)                                 \
  X(clGetMemObjectInfo)                                         \
  X(clGetImageInfo)                                             \
  X(clSetMemObjectDestructorCallback)                           \
  X(clCreateSampler)                                            \
  X(clRetainSampler)                                            \
  X(clReleaseSampler)                                           \
  X(clGetSamplerInfo)                                           \
  /* programs and kernels */                                    \
  X(clCreateProgramWithSource)                                  \
  X(clCreateProgramWithBinary)                                  \
  X(clRetainProgram)                                            \
  X(clReleaseProgram)                                           \
  X(clBuildProgram)                                             \
  X(clGetProgramInfo)                                           \
  X(clGetProgramBuildInfo)                                      \
  X(clCreateKernel)                                             \
  X(clCreateKernelsInProgram)                                   \
  X(clRetainKernel)                                             \
  X(clReleaseKernel)                                            \
  X(clSetKernelArg)                                             \
  X(clGetKernelInfo)                                            \
  X(clGetKernelWorkGroupInfo)                                   \
  /* events and synchronisation */                              \
  X(clWaitForEvents)                                            \
  X(clGetEventInfo)                                             \
  X(clCreateUserEvent)                                          \
  X(clRetainEvent)                                              \
  X(clReleaseEvent)                                             \
  X(clSetUserEventStatus)                                       \
  X(clSetEventCallback)                                         \
  X(clGetEventProfilingInfo)                                    \
  X(clFlush)                                                    \
  X(clFinish)                                                   \
  /* enqueued transfers and execution */                        \
  X(clEnqueueReadBuffer)                                        \
  X(clEnqueueReadBufferRect)                                    \
  X(clEnqueueWriteBuffer)                                       \
  X(clEnqueueWriteBufferRect)                                   \
  X(clEnqueueCopyBuffer)                                        \
  X(clEnqueueCopyBufferRect)                                    \
  X(clEnqueueReadImage)                                         \
  X(clEnqueueWriteImage)                                        \
  X(clEnqueueCopyImage)                                         \
  X(clEnqueueCopyImageToBuffer)                                 \
  X(clEnqueueCopyBufferToImage)                                 \
  X(clEnqueueMapBuffer)                                         \
  X(clEnqueueUnmapMemObject)                                    \
  X(clEnqueueNDRangeKernel)                                     \
  X(clEnqueueTask)                                              \
  X(clEnqueueNativeKernel)                                      \
  /* shared virtual memory (OpenCL 2.0) */                      \
  X(clSVMAlloc)                                                 \
  X(clSVMFree)                                                  \
  X(clSetKernelArgSVMPointer)                                   \
  X(clEnqueueSVMFree)                                           \
  X(clEnqueueSVMMemcpy)                                         \
  X(clEnqueueSVMMemFill)                                        \
  X(clEnqueueSVMMap)                                            \
  X(clEnqueueSVMUnmap)                                          \
  /* images and OpenCL 1.0 compatibility */                     \
  X(clCreateImage)                                              \
  X(clCreateImage2D)                                            \
  X(clCreateImage3D)                                            \
  X(clEnqueueMarker)                                            \
  X(clEnqueueWaitForEvents)                                     \
  X(clEnqueueBarrier)                                           \
  X(clUnloadCompiler)                                           \
  /* image mapping, the target of GPUDevice::enqueueMapImage */ \
  X(clEnqueueMapImage)

namespace zq {
namespace opencl {

// One pointer per entry point, named and typed after the OpenCL function;
// null until resolved (and null when the driver lacks the function).
struct EntryPoints {
  clSetPerfHintQCOM_fn clSetPerfHintQCOM = nullptr;
#define ZQ_OPENCL_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
  ZQ_OPENCL_ENTRY_POINTS(ZQ_OPENCL_DECLARE_ENTRY)
#undef ZQ_OPENCL_DECLARE_ENTRY
};

// Number of table entries: clSetPerfHintQCOM and the list above.
constexpr int kEntryPointCount = 83;
static_assert(sizeof(EntryPoints) == kEntryPointCount * sizeof(void (*)()),
              "one pointer per entry point");

// The process-wide table.
EntryPoints& Api();

// The fixed candidate libraries, in the order they are tried, closed by "".
const char* const* LibraryPaths();

// initFunctions over another path list and table: opens the first library of
// `paths` (closed by "") and fills `table`; answers the handle, or null (the
// table untouched) when none opens. initFunctions is this with LibraryPaths()
// and Api(); tests use it to walk lists of their own.
void* LoadFromPaths(const char* const* paths, EntryPoints* table);

// Test seam for vendor behaviour only: while an override lives, initFunctions
// opens no library; it copies `table` into Api() and answers a marker handle
// (which releaseFunctions leaves alone), or answers null as if no library
// opened when `table` is null. The destructor puts back the table that was
// in place. Overrides do not nest. The real path is tested on the installed
// driver.
class ScopedOverride {
 public:
  explicit ScopedOverride(const EntryPoints* table);
  ~ScopedOverride();

  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  EntryPoints saved_;
};

}  // namespace opencl
}  // namespace zq

// Opens the first library of the fixed path list with dlopen and fills the
// process-wide table; answers the library handle, or null (logged as "Could
// not find library OpenCL \n" under the Android tag "dlopencl"). Libraries are
// opened lazily and never unmapped (RTLD_NODELETE): ICD loaders and drivers
// are not made to be unloaded and loaded again (each round re-initialises the
// driver and loses the loader's vendor records).
void* initFunctions();

// dlclose of a non-null handle; the table is left as it is.
void releaseFunctions(void* library);
