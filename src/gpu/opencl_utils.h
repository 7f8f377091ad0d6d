// Helpers around the GPU device: image-sized buffers, buffer transfers at an
// element offset, program files for debugging, kernels from source, and the
// release of held OpenCL objects. None of them ends the process: failures are
// answered (and logged or printed).
//
// Threading: plain functions without locks; a held object is released by the
// thread that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gpu/gpu_device.h"
#include "gpu/opencl_api.h"

// A buffer of width x height x elementSize bytes with `flags` and no host
// pointer; null on failure ("create buffer error %d\n").
cl_mem createImageBuffer(GPUDevice* device, int32_t width, int32_t height, int32_t elementSize,
                         cl_mem_flags flags);

// Blocking write of width x height x elementSize bytes from `host` into the
// start of `buffer`; answers the OpenCL result ("write buffer error" printed
// on failure).
int writeImageBuffer(GPUDevice* device, int32_t width, int32_t height, int32_t elementSize,
                     const void* host, cl_mem buffer);

// The whole file as a NUL-terminated heap text (release with free) and its
// length; null when it cannot be read.
char* readProgramFile(const char* path, size_t* length);
char* readDebugProgramFile(const char* path, size_t* length);

// A kernel of a program built from `source`; null on failure. The kernel
// keeps its program alive.
cl_kernel buildSourceKernel(GPUDevice* device, const char* source, const char* kernelName);

// A program built from the text of the file at `path`; null on failure.
cl_program buildProgramFromFile(GPUDevice* device, const char* path);

// Writes the text and a newline to "/data/misc/camera/<name>.cl" when that can
// be created (`name` must be a plain file name); answers 0 in every case.
int dumpKernelSource(const std::string& name, const char* text);

// Non-blocking write of `size` bytes from hostBase + 4 x elementIndex into the
// buffer at `byteOffset`, and blocking read of `size` bytes from the start of
// the buffer into hostBase + 4 x elementIndex. They answer the OpenCL result
// and log a failure; the process is never ended.
int writeBufferOrExit(GPUDevice* device, cl_mem buffer, const void* hostBase, int32_t size,
                      int32_t byteOffset, int32_t elementIndex);
int readBufferOrExit(GPUDevice* device, cl_mem buffer, void* hostBase, int32_t size,
                     int32_t elementIndex);

// Release the held object when it is set and clear the holder.
void safeReleaseMem(cl_mem* memory);
void safeReleaseKernel(cl_kernel* kernel);
void safeReleaseProgram(cl_program* program);
// Gives a device user back (GPUDevice::releaseInstance) for a non-null device.
void safeReleaseDevice(GPUDevice* device);
