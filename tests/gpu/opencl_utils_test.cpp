// The helpers around the GPU device on the installed driver: image buffers,
// transfers at element offsets, program files, kernels from source, the
// kernel dump and the release helpers. None of them ends the process.
#include "gpu/opencl_utils.h"

#include <android/log.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/program_builder.h"
#include "gpu_test_util.h"
#include "support/scoped_log_capture.h"
#include "support/temp_dir.h"

namespace {

using zqtest::DeviceLease;

// Drives the free helper functions against a real device, reached through a DeviceLease that each
// device test holds for its scope. Data goes out through the write helpers and is read back to
// compare, while failures are judged by the returned code or null together with the text in the
// log, stdout or stderr. The safeRelease helpers for memory, kernels and programs take the address
// of the caller's variable and set it to null. The last test counts device users, so it relies on
// earlier tests having given their leases back.
TEST(OpenCLUtilsTest, ImageBuffersHoldWidthTimesHeightTimesElementBytes) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  GPUDevice* device = lease.device;
  // The warp's coefficient buffer: 1 x 8 floats.
  cl_mem buffer = createImageBuffer(device, 1, 8, 4, CL_MEM_READ_ONLY);
  ASSERT_NE(buffer, nullptr);
  size_t size = 0;
  zq::opencl::Api().clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof(size), &size, nullptr);
  // 1 x 8 elements of 4 bytes make 32 bytes.
  EXPECT_EQ(size, 32u);
  const float coefficients[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(writeImageBuffer(device, 1, 8, 4, coefficients, buffer), CL_SUCCESS);
  float back[8] = {};
  ASSERT_EQ(device->readBuffer(buffer, back, sizeof(back), CL_TRUE), CL_SUCCESS);
  EXPECT_EQ(std::memcmp(back, coefficients, sizeof(back)), 0);

  // A write larger than the buffer fails with the driver's code.
  testing::internal::CaptureStdout();
  // 16 floats are 64 bytes against a buffer of 32. The host array really has that size, so only
  // the buffer is too small.
  const float tooMany[16] = {};
  EXPECT_EQ(writeImageBuffer(device, 1, 16, 4, tooMany, buffer), CL_INVALID_VALUE);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("write buffer error"), std::string::npos);
  safeReleaseMem(&buffer);
  EXPECT_EQ(buffer, nullptr);

  // An empty size is refused by the driver: logged, null.
  zqtest::ScopedLogCapture logs;
  // 0 x 8 x 1 gives zero bytes, which OpenCL answers with CL_INVALID_BUFFER_SIZE, the -61 in the
  // log.
  EXPECT_EQ(createImageBuffer(device, 0, 8, 1, CL_MEM_READ_ONLY), nullptr);
  EXPECT_NE(logs.Find("create buffer error -61\n", ANDROID_LOG_ERROR), nullptr);
  EXPECT_EQ(createImageBuffer(device, -3, 8, 1, CL_MEM_READ_ONLY), nullptr);
}

TEST(OpenCLUtilsTest, TransfersAtElementOffsetsAnswerFailuresInsteadOfEndingTheProcess) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  GPUDevice* device = lease.device;
  cl_int error = CL_SUCCESS;
  // 16 bytes hold four floats.
  cl_mem buffer = device->createBuffer(nullptr, 16, &error, CL_MEM_READ_WRITE);
  ASSERT_EQ(error, CL_SUCCESS);
  const float host[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  // Elements 2 and 3 into bytes 8..15 of the buffer.
  ASSERT_EQ(writeBufferOrExit(device, buffer, host, 8, 8, 2), CL_SUCCESS);
  // The last argument counts host elements, the one before it buffer bytes: elements 6 and 7 go
  // into bytes 0..7. The buffer then holds 16, 17, 12, 13.
  ASSERT_EQ(writeBufferOrExit(device, buffer, host, 8, 0, 6), CL_SUCCESS);
  // Waits for both writes, so the read below sees their data.
  device->finish();
  float back[8] = {};
  // The 16 bytes land from element 4 of the host array on, which is why the checks start at
  // back[4].
  ASSERT_EQ(readBufferOrExit(device, buffer, back, 16, 4), CL_SUCCESS);
  EXPECT_EQ(back[4], 16);
  EXPECT_EQ(back[5], 17);
  EXPECT_EQ(back[6], 12);
  EXPECT_EQ(back[7], 13);

  zqtest::ScopedLogCapture logs;
  // 32 bytes do not fit the 16-byte buffer, though both host arrays are long enough. The driver's
  // CL_INVALID_VALUE is the -30 in the messages, and the process goes on.
  EXPECT_EQ(writeBufferOrExit(device, buffer, host, 32, 0, 0), CL_INVALID_VALUE);
  EXPECT_EQ(readBufferOrExit(device, buffer, back, 32, 0), CL_INVALID_VALUE);
  EXPECT_NE(logs.Find("write buffer failed -30"), nullptr);
  EXPECT_NE(logs.Find("read buffer failed -30"), nullptr);
  safeReleaseMem(&buffer);
}

TEST(OpenCLUtilsTest, ProgramFilesAndKernelsFromSource) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  GPUDevice* device = lease.device;
  zqtest::TempDir dir;
  const std::string path = dir.File("add.cl");
  const std::string text = zqtest::TestKernelSource();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << text;

  size_t length = 0;
  char* read = readProgramFile(path.c_str(), &length);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(length, text.size());
  // Building a string from the bare pointer needs a terminating null, which the returned length
  // does not count.
  EXPECT_EQ(std::string(read), text);
  // The text is a C heap block that belongs to the caller, so it goes back with free, not delete.
  free(read);
  testing::internal::CaptureStderr();
  EXPECT_EQ(readDebugProgramFile(dir.File("missing.cl").c_str(), &length), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[DEBUG] Couldn't find the program file"),
            std::string::npos);

  cl_program program = buildProgramFromFile(device, path.c_str());
  ASSERT_NE(program, nullptr);
  // 4 + 4 = 8 shows that the program runs, not just that it was built.
  EXPECT_EQ(zqtest::RunAddValue(device, program, {4}, 4), std::vector<int>{8});
  safeReleaseProgram(&program);
  EXPECT_EQ(program, nullptr);

  // Only the kernel is handed out, so it is the only object the caller has to release.
  cl_kernel kernel = buildSourceKernel(device, text.c_str(), "add_value");
  EXPECT_NE(kernel, nullptr);
  safeReleaseKernel(&kernel);
  EXPECT_EQ(kernel, nullptr);

  testing::internal::CaptureStdout();
  // The source is valid and just the kernel name is unknown, so this fails at a later step than
  // the null devices below.
  EXPECT_EQ(buildSourceKernel(device, text.c_str(), "no_such_kernel"), nullptr);
  EXPECT_EQ(buildSourceKernel(nullptr, text.c_str(), "add_value"), nullptr);
  EXPECT_EQ(buildProgramFromFile(nullptr, path.c_str()), nullptr);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("build kernel error"), std::string::npos);
  EXPECT_NE(printed.find("m_device == NULL"), std::string::npos);
  EXPECT_NE(printed.find("[DEBUG] device == NULL"), std::string::npos);
}

TEST(OpenCLUtilsTest, DumpKernelSourceAnswersZeroEvenWhenItCannotWrite) {
  // The camera directory does not exist on a development host; on a device
  // the file is written there.
  EXPECT_EQ(dumpKernelSource("zq_gpu_test_dump", "__kernel void k() {}"), 0);
  EXPECT_EQ(dumpKernelSource("../escape", "x"), 0);
}

TEST(OpenCLUtilsTest, ReleaseHelpersIgnoreEmptyHolders) {
  cl_mem memory = nullptr;
  cl_kernel kernel = nullptr;
  cl_program program = nullptr;
  safeReleaseMem(&memory);
  safeReleaseKernel(&kernel);
  safeReleaseProgram(&program);
  // Here the holder itself is null, not only the object in it.
  safeReleaseMem(nullptr);
  safeReleaseDevice(nullptr);
  // Releasing a null device must not take a user away.
  EXPECT_EQ(GPUDevice::userCount(), 0);

  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  EXPECT_EQ(GPUDevice::userCount(), 1);
  // getInstance raises the count to 2 and the release brings it back to 1, so the lease keeps its
  // device.
  safeReleaseDevice(GPUDevice::getInstance(0));
  EXPECT_EQ(GPUDevice::userCount(), 1);
}

}  // namespace
