// GPUDevice against a scripted driver, for the vendor facts the installed
// driver cannot show: Adreno and other work-group limits, vendor kinds, the
// Qualcomm hints, several platforms, missing platforms, devices and entry
// points, and a binary that a driver takes but cannot build.
#include "gpu/gpu_device.h"

#include <android/log.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_opencl.h"
#include "gpu/opencl_loader.h"
#include "gpu/program_builder.h"
#include "gpu/program_cache_file.h"
#include "support/scoped_log_capture.h"
#include "support/temp_dir.h"

namespace {

using zqtest::FakeOpenCL;

// Drives the device wrapper through a scripted driver and checks both what the device reports and
// what the driver was asked. A test sets the fake's answers, installs its table of entry points,
// makes a device, then compares statuses, log lines and the fake's records. The install keeps its
// own copy of the table, so entry points have to be removed before it, while a scripted answer can
// still change afterwards. The device is declared after the install and so is destroyed first.
// Most tests own their device; two go through the shared instance and also check that its user
// count ends at 0.
struct LocalSizeCase {
  size_t maxWorkGroup;
  const char* version;
  size_t x;
  size_t y;
};

// Holds no state: each case makes its own fake, so the query counter starts at 0 every time.
class GPUDeviceLocalSizeTest : public testing::TestWithParam<LocalSizeCase> {};

TEST_P(GPUDeviceLocalSizeTest, FollowsTheWorkGroupLimit) {
  const LocalSizeCase& c = GetParam();
  FakeOpenCL fake;
  fake.maxWorkGroupSize = c.maxWorkGroup;
  fake.deviceVersion = c.version;
  FakeOpenCL::Install install(fake.Table());
  GPUDevice device(0);
  ASSERT_EQ(device.status(), kGPUDeviceOk);
  size_t x = 0;
  size_t y = 0;
  device.getPreferLocalSize(&x, &y);
  EXPECT_EQ(x, c.x);
  EXPECT_EQ(y, c.y);
  // Cached: the limit is asked once.
  device.getPreferLocalSize(&x, &y);
  // The count covers the whole life of the device, so 1 also shows that coming up does not ask for
  // the limit; the first getPreferLocalSize() does.
  EXPECT_EQ(fake.workGroupQueries, 1);
  EXPECT_EQ(x, c.x);
  EXPECT_EQ(y, c.y);
}

// With this exact text, limits of 511 and 256 give 4 x 4, where other devices get 32 x 16 or 16 x
// 16 by their limit. At 255 the text no longer matters and the answer is 8 x 8.
constexpr char kAdreno306[] = "OpenCL 1.1 Adreno(TM) 306";

// The limits sit on both sides of each step: 1024 and 1023, 512 and 511, 256 and 255. 32 x 32
// needs 1024 work items, so 1023 drops to 32 x 16, which needs 512.
INSTANTIATE_TEST_SUITE_P(
    Limits, GPUDeviceLocalSizeTest,
    testing::Values(LocalSizeCase{4096, "OpenCL 2.0 Mali", 32, 32},
                    LocalSizeCase{1024, "OpenCL 2.0 Adreno(TM) 640", 32, 32},
                    LocalSizeCase{1023, "OpenCL 2.0 Mali", 32, 16},
                    LocalSizeCase{512, "OpenCL 2.0 Mali", 32, 16},
                    LocalSizeCase{511, kAdreno306, 4, 4}, LocalSizeCase{256, kAdreno306, 4, 4},
                    LocalSizeCase{256, "OpenCL 2.0 Adreno(TM) 506", 16, 16},
                    // The comparison includes the terminator: a longer text is another device.
                    LocalSizeCase{256, "OpenCL 1.1 Adreno(TM) 3060", 16, 16},
                    LocalSizeCase{255, kAdreno306, 8, 8}, LocalSizeCase{1, "OpenCL 1.2", 8, 8}));

TEST(GPUDeviceVendorTest, AFailedLimitQueryAnswersZeroAndAsksAgain) {
  FakeOpenCL fake;
  fake.workGroupQueryFails = true;
  FakeOpenCL::Install install(fake.Table());
  GPUDevice device(0);
  // Starting from 5 shows that a failed query really writes 0 and does not just leave the outputs
  // alone. alignGlobalSize() takes a local size of 0 as no rounding.
  size_t x = 5;
  size_t y = 5;
  device.getPreferLocalSize(&x, &y);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
  // A failure is not cached: the next call asks again, which makes two queries, and a limit of 512
  // then gives 32 x 16.
  fake.workGroupQueryFails = false;
  fake.maxWorkGroupSize = 512;
  device.getPreferLocalSize(&x, &y);
  EXPECT_EQ(fake.workGroupQueries, 2);
  EXPECT_EQ(x, 32u);
  EXPECT_EQ(y, 16u);
}

TEST(GPUDeviceVendorTest, VendorKindFromThePlatformVendorText) {
  // The vendor name is searched for inside the text and its case matters, so "Imagination ARM" is
  // 2 and "arm" is 0. QUALCOMM wins when both names occur, as "ARM and QUALCOMM" gives 1.
  const std::pair<const char*, int> cases[] = {
      {"QUALCOMM", 1}, {"ARM", 2}, {"ARM and QUALCOMM", 1}, {"Imagination ARM", 2},
      {"Qualcomm", 0}, {"arm", 0}, {"The pocl project", 0}, {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    FakeOpenCL fake;
    fake.vendor = c.first;
    FakeOpenCL::Install install(fake.Table());
    GPUDevice device(0);
    EXPECT_EQ(device.getVendorKind(), c.second);
    EXPECT_EQ(device.getPlatformVendor(), c.first);
  }
  FakeOpenCL fake;
  fake.vendor = "QUALCOMM";
  // Failing platform texts do not stop the device. Both texts stay empty, so the kind is 0 even
  // though the fake's vendor is QUALCOMM.
  fake.platformTextFails = true;
  FakeOpenCL::Install install(fake.Table());
  GPUDevice device(0);
  EXPECT_EQ(device.status(), kGPUDeviceOk);
  EXPECT_EQ(device.getVendorKind(), 0);
  EXPECT_EQ(device.getPlatformVendor(), "");
  EXPECT_EQ(device.getPlatformName(), "");
}

TEST(GPUDeviceVendorTest, QualcommModeAsksForTheLowPriorityAndNormalPerformanceHints) {
  FakeOpenCL fake;
  fake.vendor = "QUALCOMM";
  FakeOpenCL::Install install(fake.Table());
  zqtest::ScopedLogCapture logs;
  GPUDevice device(GPUDevice::kModeQualcommHints);
  ASSERT_EQ(device.status(), kGPUDeviceOk);
  ASSERT_EQ(fake.contextProperties.size(), 1u);
  // The record holds one property name and its value, without the zero that ends such a list in
  // OpenCL. The performance hint is a separate call, recorded in perfHints.
  EXPECT_EQ(fake.contextProperties[0], (std::vector<cl_context_properties>{0x40C9, 0x40CC}));
  EXPECT_EQ(fake.perfHints, (std::vector<cl_uint>{0x40C4}));
  // This line is logged at error level even on success, 0 being CL_SUCCESS, so the search has to
  // ask for that level.
  EXPECT_NE(logs.Find("create context ret 0\n", ANDROID_LOG_ERROR), nullptr);
}

TEST(GPUDeviceVendorTest, OtherModesMakeAPlainContext) {
  FakeOpenCL fake;
  FakeOpenCL::Install install(fake.Table());
  GPUDevice device(0);
  ASSERT_EQ(device.status(), kGPUDeviceOk);
  ASSERT_EQ(fake.contextProperties.size(), 1u);
  EXPECT_TRUE(fake.contextProperties[0].empty());
  EXPECT_TRUE(fake.perfHints.empty());
}

TEST(GPUDeviceVendorTest, QualcommModeWithoutThePerformanceHintStillWorks) {
  FakeOpenCL fake;
  zq::opencl::EntryPoints table = fake.Table();
  // Clearing the pointer in a local copy before the install imitates a driver without this
  // extension call. The device has to test the pointer before using it, and keeps the context it
  // already made, hence one creation.
  table.clSetPerfHintQCOM = nullptr;
  FakeOpenCL::Install install(table);
  GPUDevice device(GPUDevice::kModeQualcommHints);
  EXPECT_EQ(device.status(), kGPUDeviceOk);
  EXPECT_EQ(fake.contextProperties.size(), 1u);
  EXPECT_NE(device.getCommandQueue(), nullptr);
}

TEST(GPUDeviceVendorTest, AFailedPerformanceHintIsOnlyLogged) {
  FakeOpenCL fake;
  fake.perfHintResult = CL_INVALID_VALUE;
  FakeOpenCL::Install install(fake.Table());
  zqtest::ScopedLogCapture logs;
  // The fake still has its default vendor text, so it is the mode and not the vendor that makes
  // the device ask for the hint. The -30 in the log line is CL_INVALID_VALUE.
  GPUDevice device(GPUDevice::kModeQualcommHints);
  EXPECT_EQ(device.status(), kGPUDeviceOk);
  EXPECT_NE(logs.Find("can not clSetPerfHintQCOM -30\n", ANDROID_LOG_ERROR), nullptr);
}

TEST(GPUDeviceVendorTest, ADriverRefusingTheHintPropertiesGetsAPlainContext) {
  FakeOpenCL fake;
  fake.acceptsHintProperties = false;
  FakeOpenCL::Install install(fake.Table());
  GPUDevice device(GPUDevice::kModeQualcommHints);
  EXPECT_EQ(device.status(), kGPUDeviceOk);
  // The first creation carries the hint properties and is refused; the second passes none and
  // succeeds. The performance hint is then left out too, since the context was made without them.
  ASSERT_EQ(fake.contextProperties.size(), 2u);
  EXPECT_FALSE(fake.contextProperties[0].empty());
  EXPECT_TRUE(fake.contextProperties[1].empty());
  EXPECT_TRUE(fake.perfHints.empty());
}

TEST(GPUDeviceVendorTest, TheFirstUsersModeDecidesTheContext) {
  FakeOpenCL fake;
  fake.vendor = "QUALCOMM";
  FakeOpenCL::Install install(fake.Table());
  ASSERT_EQ(GPUDevice::userCount(), 0);
  GPUDevice* first = GPUDevice::getInstance(0);
  ASSERT_NE(first, nullptr);
  // The device already exists, so the hint mode is ignored: no second context is made and no
  // performance hint is sent.
  GPUDevice* second = GPUDevice::getInstance(GPUDevice::kModeQualcommHints);
  EXPECT_EQ(second, first);
  EXPECT_EQ(fake.contextProperties.size(), 1u);
  EXPECT_TRUE(fake.contextProperties[0].empty());
  EXPECT_TRUE(fake.perfHints.empty());
  // One release for each getInstance() call. Both have to come before the install ends, because
  // the shared device was made with the fake's entry points.
  GPUDevice::releaseInstance();
  GPUDevice::releaseInstance();
  EXPECT_EQ(GPUDevice::userCount(), 0);
}

TEST(GPUDeviceVendorTest, AGpuOnALaterPlatformWinsOverOtherDevicesOnTheFirst) {
  FakeOpenCL fake;
  fake.platformCount = 2;
  // Entry i describes platform i: the first has a device but no GPU, the second has a GPU. All
  // platforms are searched for a GPU before any other device is accepted, so Device(1) is chosen.
  fake.hasGpu = {false, true};
  fake.hasDevice = {true, true};
  fake.name = "First Platform";
  FakeOpenCL::Install install(fake.Table());
  zqtest::ScopedLogCapture logs;
  GPUDevice device(0);
  ASSERT_EQ(device.status(), kGPUDeviceOk);
  EXPECT_EQ(device.getDevice(), FakeOpenCL::Device(1));
  EXPECT_EQ(device.getPlatformName(), "First Platform");  // the platform texts stay the first's
  // -1 is CL_DEVICE_NOT_FOUND, the normal answer of a platform without a GPU. It is logged and the
  // search goes on.
  EXPECT_NE(logs.Find("[First Platform]Platform(0) Can not get devices num. -1 "), nullptr);
  EXPECT_EQ(logs.Find("No GPU device on any platform"), nullptr);
}

TEST(GPUDeviceVendorTest, WithoutAnyGpuTheFirstDeviceOfAnyTypeServes) {
  FakeOpenCL fake;
  fake.platformCount = 2;
  fake.hasGpu = {false, false};
  // The first platform has no device at all, so the fallback search also has to move on to the
  // next platform.
  fake.hasDevice = {false, true};
  FakeOpenCL::Install install(fake.Table());
  GPUDevice device(0);
  ASSERT_EQ(device.status(), kGPUDeviceOk);
  EXPECT_EQ(device.getDevice(), FakeOpenCL::Device(1));
}

// The text in what both labels the case and selects the scripted failure below, so it must match
// one of those comparisons exactly. Otherwise the fake stays healthy and the case fails.
struct MissingCase {
  const char* what;
  int status;
  const char* message;
};

TEST(GPUDeviceVendorTest, AMissingPieceFailsWithACodeAndTheProcessGoesOn) {
  const MissingCase cases[] = {
      {"no library", kGPUDeviceNoLibrary, "initFunctions Fail NULL"},
      {"platform query fails", kGPUDeviceNoPlatform, "Couldn't find any platform. -1001"},
      {"no platform", kGPUDeviceNoPlatform, "Couldn't find any platform. 0"},
      {"no device", kGPUDeviceNoDevice, "No OpenCL device on any platform"},
      {"no context", kGPUDeviceNoContext, "Can not create context. -5\n"},
      {"no queue", kGPUDeviceNoQueue, "Can not create command queue. -5"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOpenCL fake;
    const std::string what = c.what;
    if (what == "platform query fails") fake.platformQueryResult = -1001;
    if (what == "no platform") fake.platformCount = 0;
    if (what == "no device") fake.hasGpu = fake.hasDevice = {false};
    if (what == "no context") fake.contextFails = true;
    if (what == "no queue") fake.queueFails = true;
    // Just one of the two is filled, depending on the case. Both are declared after the fake, so
    // the override is gone before the fake is destroyed.
    std::unique_ptr<FakeOpenCL::Install> scripted;
    std::unique_ptr<zq::opencl::ScopedOverride> noDriver;
    if (what == "no library") {
      noDriver = std::make_unique<zq::opencl::ScopedOverride>(nullptr);
    } else {
      scripted = std::make_unique<FakeOpenCL::Install>(fake.Table());
    }
    zqtest::ScopedLogCapture logs;
    // -1 is none of the expected codes, so a match shows that getInstance() wrote the status on
    // failure.
    int status = -1;
    GPUDevice* device = GPUDevice::getInstance(0, &status);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(status, c.status);
    // A failed start adds no user, so no releaseInstance() is owed for the null result.
    EXPECT_EQ(GPUDevice::userCount(), 0);
    EXPECT_NE(logs.Find(c.message, ANDROID_LOG_ERROR), nullptr);
  }
}

TEST(GPUDeviceVendorTest, WrappersOfEntryPointsTheDriverLacksAnswerAnError) {
  FakeOpenCL fake;
  FakeOpenCL::Install install(fake.Table());  // no SVM, no buffers, no kernels
  GPUDevice device(0);
  ASSERT_EQ(device.status(), kGPUDeviceOk);
  cl_int error = CL_SUCCESS;
  EXPECT_EQ(device.svmAlloc(CL_MEM_READ_WRITE, 64, 0), nullptr);
  // There is no result to check; the call only has to return although the entry point is missing.
  device.svmFree(nullptr);
  EXPECT_EQ(device.enqueueSVMMemcpy(CL_TRUE, nullptr, nullptr, 4, 0, nullptr, nullptr),
            CL_INVALID_OPERATION);
  EXPECT_EQ(device.setKernelArgSVMPointer(nullptr, 0, nullptr), CL_INVALID_OPERATION);
  EXPECT_EQ(device.createBuffer(nullptr, 64, &error, CL_MEM_READ_WRITE), nullptr);
  EXPECT_EQ(error, CL_INVALID_OPERATION);
  EXPECT_EQ(device.finish(), CL_INVALID_OPERATION);
  // createBuffer() left CL_INVALID_OPERATION here, so without this reset the check after
  // createKernel() would pass even if that call wrote nothing.
  error = CL_SUCCESS;
  EXPECT_EQ(device.createKernel(nullptr, "k", &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_OPERATION);
}

TEST(GPUDeviceVendorTest, ABinaryTheDriverTakesButCannotBuildIsReleasedBeforeTheRebuild) {
  // A driver that creates a program from another GPU's binary and fails its build.
  FakeOpenCL fake;
  FakeOpenCL::Install install(fake.Table());
  GPUDevice device(0);
  zqtest::TempDir dir;
  const std::string path = dir.File("rt_blur.bin");
  const unsigned char foreign[] = {9, 9, 9, 9, 9};
  // The file is written with the same 7 that buildWithCache() is given, so it is accepted as a
  // current cache entry and its bytes reach the driver.
  ASSERT_TRUE(zq::program_cache::Write(path, 7, foreign, sizeof(foreign)));

  zqtest::ScopedLogCapture logs;
  cl_program program = nullptr;
  EXPECT_EQ(buildWithCache(&device, path, "__kernel void k() {}", 7, &program, nullptr), 0);
  EXPECT_EQ(program, FakeOpenCL::SourceProgram());
  EXPECT_NE(logs.Find("[build binary program failed , try again!]"), nullptr);
  // The refused program is released before the source build starts, so its handle is neither
  // leaked nor returned. The caller sees only success and the program built from source.
  const std::vector<std::string> expected = {"create:binary", "build:binary", "release:binary",
                                             "create:source", "build:source"};
  EXPECT_EQ(fake.calls, expected);
  // The file now holds the fresh binary.
  std::vector<unsigned char> binary;
  ASSERT_EQ(zq::program_cache::Read(path, 7, &binary), zq::program_cache::ReadResult::kOk);
  EXPECT_EQ(std::string(binary.begin(), binary.end()), "FAKEBIN");
}

TEST(GPUDeviceVendorTest, DriversGetTheBuildOptionsWithTheirBlanks) {
  // Drivers differ in how they report options back; this one sees them as sent.
  FakeOpenCL fake;
  // The binary build has to succeed here, because buildWithBinary() is expected to return 0.
  fake.binaryBuildFails = false;
  FakeOpenCL::Install install(fake.Table());
  GPUDevice device(0);
  cl_program program = nullptr;
  const char* const options[] = {nullptr, "-DX=1", "-cl-fast-relaxed-math -DX=1"};
  for (const char* given : options) EXPECT_EQ(buildWithSource(&device, "k", &program, given), 0);
  const unsigned char binary[] = {1};
  EXPECT_EQ(buildWithBinary(&device, binary, sizeof(binary), &program), 0);
  EXPECT_EQ(buildWithSourceUsingOneProgram(&device, "k", &program), 0);
  // One entry per build, in call order. No options gives the fast-math flag alone, "-DX=1" gets it
  // appended, and options that already hold it pass unchanged. The binary build passes no options,
  // and the last call sends the flag without blanks around it.
  const std::vector<std::string> expected = {
      " -cl-fast-relaxed-math ", "-DX=1 -cl-fast-relaxed-math ", "-cl-fast-relaxed-math -DX=1",
      "(null)", "-cl-fast-relaxed-math"};
  EXPECT_EQ(fake.buildOptions, expected);
}

}  // namespace
