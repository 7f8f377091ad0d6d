// GPUDevice on the installed driver (PoCL, a CPU device): coming up without a
// GPU, sharing one instance, the user count, the wrappers on real buffers and
// images, the launch geometry, observers and diagnostics.
#include "gpu/gpu_device.h"

#include <android/log.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/opencl_loader.h"
#include "gpu/opencl_utils.h"
#include "gpu/program_builder.h"
#include "gpu_test_util.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::opencl::Api;
using zqtest::DeviceLease;

// Checks the device wrapper on a real driver, so what is expected has to hold for a CPU device as
// well as a GPU. Most tests take the process-wide instance through a DeviceLease, pass it through
// ZQ_REQUIRE_DEVICE, then build kernels or move data and compare the result on the host. The user
// count is shared by the whole process and several tests expect exact values, so a test must leave
// no user behind. The alignment and observer tests use a default-constructed device instead.
// DeviceType starts from 0, so a query that writes nothing reads as not a GPU.
cl_device_type DeviceType(GPUDevice* device) {
  cl_device_type type = 0;
  Api().clGetDeviceInfo(device->getDevice(), CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
  return type;
}

TEST(GPUDeviceTest, ComesUpOnTheInstalledDriverWithoutAGpu) {
  // The log level and the capture are set before the lease, because the lines checked below are
  // written while the device comes up.
  zqtest::LogLevelScope debug(3);
  zqtest::ScopedLogCapture logs;
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  GPUDevice* device = lease.device;
  EXPECT_EQ(lease.status, kGPUDeviceOk);
  EXPECT_EQ(device->status(), kGPUDeviceOk);
  EXPECT_NE(device->getDevice(), nullptr);
  EXPECT_NE(device->getContext(), nullptr);
  EXPECT_NE(device->getCommandQueue(), nullptr);
  EXPECT_FALSE(device->getPlatformName().empty());
  EXPECT_FALSE(device->getPlatformVendor().empty());
  EXPECT_FALSE(device->getDeviceName().empty());
  EXPECT_GT(device->getComputeUnits(), 0u);
  EXPECT_FALSE(device->isAdreno306());
  // The device type is a bit field that can carry other bits beside the GPU one, so it is masked
  // and not compared for equality.
  if ((DeviceType(device) & CL_DEVICE_TYPE_GPU) == 0) {
    // No GPU anywhere: the search fell back to a device of any type.
    EXPECT_NE(logs.Find("No GPU device on any platform"), nullptr);
  }
  EXPECT_NE(logs.Find("GPUDevice X", ANDROID_LOG_DEBUG), nullptr);
}

TEST(GPUDeviceTest, LaterUsersShareTheFirstDeviceWhateverTheirMode) {
  DeviceLease first(0);
  ZQ_REQUIRE_DEVICE(first);
  EXPECT_EQ(GPUDevice::userCount(), 1);
  {
    // The Qualcomm mode has no effect here: the mode counts only for the user that creates the
    // device, and this one is handed the instance made with mode 0. The count goes 1, 2 and back
    // to 1 when the block ends.
    DeviceLease second(GPUDevice::kModeQualcommHints);
    EXPECT_EQ(second.device, first.device);
    EXPECT_EQ(GPUDevice::userCount(), 2);
  }
  EXPECT_EQ(GPUDevice::userCount(), 1);
  // The device still works for the remaining user.
  cl_program program = nullptr;
  // Building and running a kernel needs the context and the queue, so this fails if the second
  // user's release tore either down. Adding 4 to 1, 2, 3 gives 5, 6, 7.
  ASSERT_EQ(buildWithSource(first.device, zqtest::TestKernelSource(), &program, nullptr), 0);
  EXPECT_EQ(zqtest::RunAddValue(first.device, program, {1, 2, 3}, 4), (std::vector<int>{5, 6, 7}));
  safeReleaseProgram(&program);
}

TEST(GPUDeviceTest, QualcommModeOnADriverWithoutTheHintsStillWorks) {
  zqtest::ScopedLogCapture logs;
  // Asking for the hints must never be a condition for coming up: the device still has to build
  // and run a kernel, here 10 + -3 = 7.
  DeviceLease lease(GPUDevice::kModeQualcommHints);
  ZQ_REQUIRE_DEVICE(lease);
  cl_program program = nullptr;
  ASSERT_EQ(buildWithSource(lease.device, zqtest::TestKernelSource(), &program, nullptr), 0);
  EXPECT_EQ(zqtest::RunAddValue(lease.device, program, {10}, -3), (std::vector<int>{7}));
  safeReleaseProgram(&program);
}

TEST(GPUDeviceTest, TheLastReleaseDeletesAndTheNextUserGetsAFreshDevice) {
  {
    // This lease is the only user, so the end of the block takes the count from 1 to 0 and deletes
    // the device.
    DeviceLease lease;
    ZQ_REQUIRE_DEVICE(lease);
  }
  EXPECT_EQ(GPUDevice::userCount(), 0);
  zqtest::LogLevelScope debug(3);
  zqtest::ScopedLogCapture logs;
  DeviceLease again;
  ZQ_REQUIRE_DEVICE(again);
  // The capture began after the first device was gone, so a single line proves one new start. A
  // count of 0 would mean the old device had been handed out again.
  EXPECT_EQ(logs.Count("GPUDevice E"), 1u);  // made anew, driver loaded again
  EXPECT_NE(again.device->getCommandQueue(), nullptr);
}

TEST(GPUDeviceTest, ReleaseInstanceNeverCountsBelowZero) {
  // The exact counts below hold only if no earlier user is left.
  ASSERT_EQ(GPUDevice::userCount(), 0);
  GPUDevice::releaseInstance();
  GPUDevice::releaseInstance();
  EXPECT_EQ(GPUDevice::userCount(), 0);
  // Surplus releases must not let a later user's device die under it.
  DeviceLease first;
  ZQ_REQUIRE_DEVICE(first);
  DeviceLease second;
  // Had the two surplus releases been stored as -2, two new users would bring the count to 0 and
  // not 2, and the next release could delete a device in use.
  EXPECT_EQ(GPUDevice::userCount(), 2);
  GPUDevice::releaseInstance();  // second's share
  // The share was given back by hand above, so the lease is emptied to keep it from giving back a
  // second one, which would be first's.
  second.device = nullptr;
  EXPECT_EQ(GPUDevice::userCount(), 1);
  cl_int error = CL_SUCCESS;
  cl_mem buffer = first.device->createBuffer(nullptr, 64, &error, CL_MEM_READ_WRITE);
  EXPECT_EQ(error, CL_SUCCESS);
  safeReleaseMem(&buffer);
}

TEST(GPUDeviceTest, BufferWrappersMoveBytesBothWays) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  GPUDevice* device = lease.device;
  std::vector<uint8_t> bytes(256);
  // 7 is odd, so i * 7 modulo 256 takes 256 different values (i = 37 gives 259, stored as 3). A
  // shifted or swapped byte therefore shows up in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  cl_int error = CL_SUCCESS;
  cl_mem buffer = device->createBuffer(nullptr, bytes.size(), &error, CL_MEM_READ_WRITE);
  ASSERT_EQ(error, CL_SUCCESS);
  ASSERT_EQ(device->writeBuffer(buffer, bytes.data(), bytes.size(), CL_TRUE), CL_SUCCESS);
  // The full form writes at an offset.
  const uint8_t patch[4] = {1, 2, 3, 4};
  // Only bytes 100 to 103 may change. The same patch goes into the host copy below, so comparing
  // the whole buffer also catches a write that spills over or lands elsewhere.
  ASSERT_EQ(device->writeBuffer(buffer, 100, patch, sizeof(patch), CL_TRUE, 0, nullptr, nullptr),
            CL_SUCCESS);
  std::vector<uint8_t> back(bytes.size(), 0);
  ASSERT_EQ(device->readBuffer(buffer, back.data(), back.size(), CL_TRUE), CL_SUCCESS);
  std::copy(patch, patch + 4, bytes.begin() + 100);
  EXPECT_EQ(back, bytes);

  // The map is blocking, so the bytes can be read as soon as it returns. The pointer is valid only
  // until the unmap, and finish() waits for that unmap before the buffer is released.
  void* mapped = device->enqueueMapBuffer(buffer, CL_MAP_READ, 0, bytes.size(), &error, CL_TRUE, 0,
                                          nullptr, nullptr);
  ASSERT_EQ(error, CL_SUCCESS);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(std::memcmp(mapped, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(device->enqueueUnmapMemObject(buffer, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(device->finish(), CL_SUCCESS);
  safeReleaseMem(&buffer);
}

TEST(GPUDeviceTest, ImageWrappersMovePixelsBothWays) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  GPUDevice* device = lease.device;
  // Image support is optional in OpenCL. Starting from CL_FALSE means a query that writes nothing
  // skips the test.
  cl_bool images = CL_FALSE;
  Api().clGetDeviceInfo(device->getDevice(), CL_DEVICE_IMAGE_SUPPORT, sizeof(images), &images,
                        nullptr);
  if (!images) GTEST_SKIP() << "device without image support";
  // Width and height differ, so swapping them cannot go unnoticed, and an odd width gives a driver
  // reason to pad its rows. The 85 pixels run from 255 down to 171 without a repeat.
  constexpr size_t kWidth = 17;
  constexpr size_t kHeight = 5;
  std::vector<uint8_t> pixels(kWidth * kHeight);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(255 - i);
  cl_int error = CL_SUCCESS;
  cl_mem image =
      device->createImage2D(kWidth, kHeight, &error, CL_MEM_READ_WRITE, CL_R, CL_UNSIGNED_INT8);
  ASSERT_EQ(error, CL_SUCCESS);
  ASSERT_EQ(device->writeImage(image, pixels.data(), kWidth, kHeight, CL_TRUE), CL_SUCCESS);
  std::vector<uint8_t> back(pixels.size(), 0);
  ASSERT_EQ(device->readImage(image, back.data(), kWidth, kHeight, CL_TRUE), CL_SUCCESS);
  EXPECT_EQ(back, pixels);

  const size_t origin[3] = {0, 0, 0};
  // OpenCL wants a depth of 1 in the region of a 2D image, and 0 as the third origin value.
  const size_t region[3] = {kWidth, kHeight, 1};
  size_t rowPitch = 0;
  void* mapped = device->enqueueMapImage(image, CL_MAP_READ, origin, region, &rowPitch, nullptr,
                                         &error, CL_TRUE, 0, nullptr, nullptr);
  ASSERT_EQ(error, CL_SUCCESS);
  ASSERT_GE(rowPitch, kWidth);
  // Mapped rows are rowPitch bytes apart, which may be more than the width, while the host copy is
  // packed. Row 2, column 3 is packed index 17 * 2 + 3 = 37, holding 255 - 37 = 218.
  EXPECT_EQ(static_cast<uint8_t*>(mapped)[rowPitch * 2 + 3], pixels[kWidth * 2 + 3]);
  EXPECT_EQ(device->enqueueUnmapMemObject(image, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  device->finish();
  safeReleaseMem(&image);
}

TEST(GPUDeviceTest, A1080pLaunchWithThePreferredGeometryCoversEveryPixelOnce) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  GPUDevice* device = lease.device;
  size_t localX = 0;
  size_t localY = 0;
  device->getPreferLocalSize(&localX, &localY);
  ASSERT_GT(localX, 0u);
  ASSERT_GT(localY, 0u);
  size_t maxGroup = 0;
  Api().clGetDeviceInfo(device->getDevice(), CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(maxGroup),
                        &maxGroup, nullptr);
  EXPECT_LE(localX * localY, maxGroup);

  constexpr int kWidth = 1920;
  constexpr int kHeight = 1080;
  size_t global[2] = {0, 0};
  // The call takes rows before columns but answers columns first, so global[0] comes from kWidth.
  // With a 32 x 16 local size, 1920 stays and 1080 becomes 1088, which launches 8 rows of work
  // items below the image that must write nothing.
  device->alignGlobalSize(kHeight, kWidth, localX, localY, &global[0], &global[1]);
  EXPECT_EQ(global[0] % localX, 0u);
  EXPECT_EQ(global[1] % localY, 0u);

  cl_program program = nullptr;
  ASSERT_EQ(buildWithSource(device, zqtest::TestKernelSource(), &program, "-DOFFSET=3"), 0);
  cl_int error = CL_SUCCESS;
  cl_kernel kernel = device->createKernel(program, "fill_index", &error);
  ASSERT_EQ(error, CL_SUCCESS);
  // One guard row and column's worth of sentinels after the image.
  const size_t count = static_cast<size_t>(kWidth) * kHeight + kWidth;
  // -7 cannot be a result, since the smallest one is 0 + 3. A pixel never written keeps it, and a
  // stray write from the first padded row, y = 1080, would overwrite it in the guard part.
  std::vector<int32_t> out(count, -7);
  cl_mem buffer = device->createBuffer(nullptr, count * sizeof(int32_t), &error, CL_MEM_READ_WRITE);
  ASSERT_EQ(error, CL_SUCCESS);
  ASSERT_EQ(device->writeBuffer(buffer, out.data(), count * sizeof(int32_t), CL_TRUE), CL_SUCCESS);
  const int width = kWidth;
  const int height = kHeight;
  device->setKernelArg(kernel, 0, sizeof(cl_mem), &buffer);
  device->setKernelArg(kernel, 1, sizeof(int), &width);
  device->setKernelArg(kernel, 2, sizeof(int), &height);
  const size_t local[2] = {localX, localY};
  ASSERT_EQ(device->enqueueNDRangeKernel(kernel, 2, global, local), CL_SUCCESS);
  ASSERT_EQ(device->finish(), CL_SUCCESS);
  ASSERT_EQ(device->readBuffer(buffer, out.data(), count * sizeof(int32_t), CL_TRUE), CL_SUCCESS);
  size_t wrong = 0;
  for (size_t i = 0; i < count; ++i) {
    // With OFFSET=3 the first pixel holds 3 and the last 2073599 + 3 = 2073602.
    const int32_t expected =
        i < static_cast<size_t>(kWidth) * kHeight ? static_cast<int32_t>(i) + 3 : -7;
    // Mismatches are counted and checked once, so a broken launch gives one failure and not two
    // million.
    if (out[i] != expected) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  safeReleaseMem(&buffer);
  safeReleaseKernel(&kernel);
  safeReleaseProgram(&program);
}

// The input is in rows, columns order but the answer is in x, y order, so globalX belongs to cols.
// For 33 x 65 with local 16 x 4, 65 columns become 80 and 33 rows become 36.
struct AlignCase {
  int rows;
  int cols;
  size_t localX;
  size_t localY;
  size_t globalX;
  size_t globalY;
};

TEST(GPUDeviceTest, AlignGlobalSizeRoundsColumnsAndRowsUp) {
  const AlignCase cases[] = {
      {1080, 1920, 32, 16, 1920, 1088},  // rows are padded, columns already fit
      {1088, 1920, 32, 16, 1920, 1088},  // exact multiples stay
      {1, 1, 8, 8, 8, 8},
      {33, 65, 16, 4, 80, 36},
      {7, 9, 0, 0, 9, 7},  // no preferred size known: left unrounded
  };
  GPUDevice empty;
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rows << "x" << c.cols << " local " << c.localX << "x" << c.localY);
    size_t x = 0;
    size_t y = 0;
    empty.alignGlobalSize(c.rows, c.cols, c.localX, c.localY, &x, &y);
    EXPECT_EQ(x, c.globalX);
    EXPECT_EQ(y, c.globalY);
  }
}

// Keeps every size in the order it arrives, so a test can check how often it was notified as well
// as with what.
struct RecordingObserver : GPUObserver {
  void onNotify(int width, int height) override { seen.push_back({width, height}); }
  std::vector<std::pair<int, int>> seen;
};

TEST(GPUDeviceTest, ObserversHearTheSizeInAttachOrder) {
  GPUDevice device;  // empty: no driver needed
  int32_t width = 0;
  int32_t height = 0;
  device.getSize(&width, &height);
  // These are the sizes a device reports before any setSize().
  EXPECT_EQ(width, 4160);
  EXPECT_EQ(height, 3120);
  EXPECT_EQ(device.status(), kGPUDeviceNoLibrary);

  RecordingObserver a;
  RecordingObserver b;
  device.attach(&a);
  device.attach(&b);
  device.attach(&a);  // duplicates are kept
  device.setSize(640, 480);
  device.notify();
  // One notify() reaches an observer once per entry, so a, attached twice, has heard two calls and
  // b one.
  EXPECT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(b.seen, (std::vector<std::pair<int, int>>{{640, 480}}));
  device.detach(&a);  // every entry of it
  device.notify();
  // a stays at 2 because detach() removed both of its entries; with one left it would now be 3. b
  // goes on to 2.
  EXPECT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(b.seen.size(), 2u);
}

TEST(GPUDeviceTest, DiagnosticsDescribeTheDevice) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  zqtest::LogLevelScope debug(3);
  zqtest::ScopedLogCapture logs;
  lease.device->printDeviceInfo();
  const char* typeName =
      (DeviceType(lease.device) & CL_DEVICE_TYPE_GPU) ? "CL_DEVICE_TYPE_GPU" : "CL_DEVICE_TYPE_CPU";
  EXPECT_NE(logs.Find(std::string("  CL_DEVICE_TYPE:\t\t\t") + typeName), nullptr);
  EXPECT_NE(logs.Find("  CL_DEVICE_NAME: \t\t\t" + lease.device->getDeviceName()), nullptr);
  EXPECT_NE(logs.Find("CHAR "), nullptr);

  // The image formats are printed to stdout and not to the log, so they need this separate
  // capture, which GetCapturedStdout() ends.
  testing::internal::CaptureStdout();
  lease.device->printSupportedImageFormats();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("  2D Image Formats Supported ("), std::string::npos);
  EXPECT_NE(printed.find("  3D Image Formats Supported ("), std::string::npos);

  lease.device->logSvmCapabilities();  // runs on drivers with and without SVM
}

TEST(GPUDeviceTest, ImageChannelNamesCoverTheStandardCodes) {
  // One function names both channel orders and channel types. The raw codes lie directly beside
  // the named ranges, such as one past CL_DEPTH_STENCIL and one before CL_SNORM_INT8, and must
  // give the text "Unknown", since a null pointer would fail the string comparison.
  const std::pair<cl_uint, const char*> cases[] = {
      {CL_R, "CL_R"},
      {CL_RGBA, "CL_RGBA"},
      {CL_DEPTH_STENCIL, "CL_DEPTH_STENCIL"},
      {0x10BF, "Unknown"},
      {0x10CF, "Unknown"},
      {CL_SNORM_INT8, "CL_SNORM_INT8"},
      {CL_UNSIGNED_INT8, "CL_UNSIGNED_INT8"},
      {CL_FLOAT, "CL_FLOAT"},
      {CL_UNORM_INT24, "CL_UNORM_INT24"},
      {0x10E0, "Unknown"},
      {0, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_STREQ(imageChannelName(c.first), c.second);
  }
}

}  // namespace
