// Helpers of the GPU tests on the installed driver (PoCL here).
//
//   DeviceLease lease;                 // GPUDevice::getInstance(0)
//   ZQ_REQUIRE_DEVICE(lease);          // skips only when no OpenCL device exists
//   RunAddValue(lease.device, program, {1, 2}, 5);
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/gpu_device.h"
#include "gpu/opencl_loader.h"

namespace zqtest {

// Two small kernels: add_value adds `value` to every element; fill_index
// writes y * width + x + OFFSET (OFFSET 0 unless the build defines it) inside
// width x height and nothing outside.
inline const char* TestKernelSource() {
  return "#ifndef OFFSET\n"
         "#define OFFSET 0\n"
         "#endif\n"
         "__kernel void add_value(__global int* data, int value) {\n"
         "  data[get_global_id(0)] += value;\n"
         "}\n"
         "__kernel void fill_index(__global int* out, int width, int height) {\n"
         "  int x = get_global_id(0);\n"
         "  int y = get_global_id(1);\n"
         "  if (x < width && y < height) out[y * width + x] = y * width + x + OFFSET;\n"
         "}\n";
}

// One user of the process-wide device for the scope.
struct DeviceLease {
  explicit DeviceLease(int mode = 0) { device = GPUDevice::getInstance(mode, &status); }
  ~DeviceLease() {
    if (device != nullptr) GPUDevice::releaseInstance();
  }
  DeviceLease(const DeviceLease&) = delete;
  DeviceLease& operator=(const DeviceLease&) = delete;

  // Whether the machine truly has no OpenCL driver or device.
  bool Absent() const {
    return device == nullptr && (status == kGPUDeviceNoLibrary || status == kGPUDeviceNoDevice ||
                                 status == kGPUDeviceNoPlatform);
  }

  GPUDevice* device = nullptr;
  int status = -1;
};

#define ZQ_REQUIRE_DEVICE(lease)                                              \
  do {                                                                        \
    if ((lease).Absent()) GTEST_SKIP() << "no OpenCL device on this machine"; \
    ASSERT_NE((lease).device, nullptr) << "device status " << (lease).status; \
  } while (0)

// Runs add_value of `program` over `values`; answers the result (empty when a
// step failed, with a test failure).
inline std::vector<int> RunAddValue(GPUDevice* device, cl_program program, std::vector<int> values,
                                    int value) {
  cl_int error = CL_SUCCESS;
  cl_kernel kernel = device->createKernel(program, "add_value", &error);
  EXPECT_EQ(error, CL_SUCCESS);
  if (kernel == nullptr) return {};
  const size_t bytes = values.size() * sizeof(int);
  cl_mem buffer = device->createBuffer(nullptr, bytes, &error, CL_MEM_READ_WRITE);
  EXPECT_EQ(error, CL_SUCCESS);
  std::vector<int> result;
  if (buffer != nullptr) {
    EXPECT_EQ(device->writeBuffer(buffer, values.data(), bytes, CL_TRUE), CL_SUCCESS);
    EXPECT_EQ(device->setKernelArg(kernel, 0, sizeof(cl_mem), &buffer), CL_SUCCESS);
    EXPECT_EQ(device->setKernelArg(kernel, 1, sizeof(int), &value), CL_SUCCESS);
    const size_t global[1] = {values.size()};
    EXPECT_EQ(device->enqueueNDRangeKernel(kernel, 1, global, nullptr), CL_SUCCESS);
    EXPECT_EQ(device->finish(), CL_SUCCESS);
    result.assign(values.size(), 0);
    EXPECT_EQ(device->readBuffer(buffer, result.data(), bytes, CL_TRUE), CL_SUCCESS);
    zq::opencl::Api().clReleaseMemObject(buffer);
  }
  zq::opencl::Api().clReleaseKernel(kernel);
  return result;
}

}  // namespace zqtest
