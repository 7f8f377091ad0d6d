/*
 * Answers OpenCL calls in tests without a driver. A test creates a FakeOpenCL, sets its fields to
 * choose answers and failures, and passes the entry points from Table() to the code under test.
 * The functions behind that table reach the object through one global pointer, read their answers
 * from it and log calls, build options, hints and context properties back into it. The object must
 * therefore outlive the calls made through the table. Handles are only addresses to compare;
 * nothing is stored behind them.
 */
#include "fake_opencl.h"

#include <cstring>

#include <gtest/gtest.h>

namespace zqtest {
namespace {

// OpenCL entry points take no user pointer, so the functions below find their state here. Most
// dereference it unchecked, which requires a live FakeOpenCL.
FakeOpenCL* g_fake = nullptr;

// Distinct addresses serve as handles.
char g_platforms[4];
// Device i belongs to platform i, so a test can tell from the device handle which platform was
// chosen.
char g_devices[4];
char g_context;
char g_queue;
// Two program handles, so that build and release can tell which way a program was created.
char g_sourceProgram;
char g_binaryProgram;
const unsigned char kFakeBinary[] = {'F', 'A', 'K', 'E', 'B', 'I', 'N'};

// Gives -1 for null or a foreign handle, which FakeGetDeviceIDs turns into CL_INVALID_PLATFORM.
int PlatformIndex(cl_platform_id platform) {
  for (int i = 0; i < 4; ++i) {
    if (platform == FakeOpenCL::Platform(i)) return i;
  }
  return -1;
}

// Serves the usual two-step query: a null value asks for the size only, a second call fetches the
// text. The size includes the terminator, so the 14 characters of "fake build log" report 15. It
// is reported even when the buffer turns out too small.
cl_int AnswerText(const std::string& text, size_t size, void* value, size_t* sizeRet) {
  if (sizeRet != nullptr) *sizeRet = text.size() + 1;
  if (value != nullptr) {
    if (size < text.size() + 1) return CL_INVALID_VALUE;
    std::memcpy(value, text.c_str(), text.size() + 1);
  }
  return CL_SUCCESS;
}

// T sets how many bytes are reported and copied, so callers name size_t explicitly to match what
// the query must return.
template <typename T>
cl_int AnswerValue(T answer, size_t size, void* value, size_t* sizeRet) {
  if (sizeRet != nullptr) *sizeRet = sizeof(T);
  if (value != nullptr) {
    if (size < sizeof(T)) return CL_INVALID_VALUE;
    std::memcpy(value, &answer, sizeof(T));
  }
  return CL_SUCCESS;
}

cl_int FakeGetPlatformIDs(cl_uint entries, cl_platform_id* platforms, cl_uint* count) {
  if (g_fake->platformQueryResult != CL_SUCCESS) return g_fake->platformQueryResult;
  if (count != nullptr) *count = g_fake->platformCount;
  // The count above is the full number even when entries is smaller; only the array is cut to
  // entries. Keep platformCount at 4 or less, the number of handles there are.
  for (cl_uint i = 0; platforms != nullptr && i < entries && i < g_fake->platformCount; ++i) {
    platforms[i] = FakeOpenCL::Platform(static_cast<int>(i));
  }
  return CL_SUCCESS;
}

cl_int FakeGetPlatformInfo(cl_platform_id, cl_platform_info what, size_t size, void* value,
                           size_t* sizeRet) {
  if (g_fake->platformTextFails) return CL_INVALID_VALUE;
  if (what == CL_PLATFORM_VENDOR) return AnswerText(g_fake->vendor, size, value, sizeRet);
  if (what == CL_PLATFORM_NAME) return AnswerText(g_fake->name, size, value, sizeRet);
  return CL_INVALID_VALUE;
}

cl_int FakeGetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint entries,
                        cl_device_id* devices, cl_uint* count) {
  const int index = PlatformIndex(platform);
  if (index < 0) return CL_INVALID_PLATFORM;
  // A list shorter than the platform index counts as false: with hasGpu {false, true}, platform 1
  // has a GPU and platform 2 has none.
  const bool gpu = static_cast<size_t>(index) < g_fake->hasGpu.size() && g_fake->hasGpu[index];
  const bool any =
      static_cast<size_t>(index) < g_fake->hasDevice.size() && g_fake->hasDevice[index];
  // The two lists are independent: a GPU query looks only at hasGpu and an ALL query only at
  // hasDevice. Other device types find nothing.
  const bool found = type == CL_DEVICE_TYPE_GPU ? gpu : (type == CL_DEVICE_TYPE_ALL && any);
  if (!found) return CL_DEVICE_NOT_FOUND;
  if (count != nullptr) *count = 1;
  if (devices != nullptr && entries > 0) {
    devices[0] = FakeOpenCL::Device(index);
    // Recorded only when a handle is given out, so a query for the count alone leaves it
    // unchanged.
    g_fake->devicePlatform = platform;
  }
  return CL_SUCCESS;
}

cl_int FakeGetDeviceInfo(cl_device_id, cl_device_info what, size_t size, void* value,
                         size_t* sizeRet) {
  switch (what) {
    case CL_DEVICE_MAX_WORK_GROUP_SIZE:
      // Counted before the failure check, so refused and size-only queries count too.
      ++g_fake->workGroupQueries;
      if (g_fake->workGroupQueryFails) return CL_INVALID_DEVICE;
      return AnswerValue<size_t>(g_fake->maxWorkGroupSize, size, value, sizeRet);
    case CL_DEVICE_VERSION:
      return AnswerText(g_fake->deviceVersion, size, value, sizeRet);
    default:
      return CL_INVALID_VALUE;
  }
}

cl_context FakeCreateContext(const cl_context_properties* properties, cl_uint, const cl_device_id*,
                             void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                             cl_int* error) {
  std::vector<cl_context_properties> seen;
  // The property list is key and value pairs ended by a zero key. The pairs are copied without the
  // terminator, and a null list is recorded as an empty one, so each call adds one element, failed
  // calls included.
  for (const cl_context_properties* p = properties; p != nullptr && *p != 0; p += 2) {
    seen.push_back(p[0]);
    seen.push_back(p[1]);
  }
  g_fake->contextProperties.push_back(seen);
  cl_int result = CL_SUCCESS;
  if (g_fake->contextFails) result = CL_OUT_OF_RESOURCES;
  // Comes last, so it overrides CL_OUT_OF_RESOURCES. With acceptsHintProperties off, a retry with
  // null properties succeeds unless contextFails is set.
  if (properties != nullptr && !g_fake->acceptsHintProperties) result = CL_INVALID_PROPERTY;
  if (error != nullptr) *error = result;
  return result == CL_SUCCESS ? reinterpret_cast<cl_context>(&g_context) : nullptr;
}

cl_int FakeSetPerfHint(cl_context, cl_uint hint) {
  // The hint is logged even when perfHintResult reports an error.
  g_fake->perfHints.push_back(hint);
  return g_fake->perfHintResult;
}

cl_command_queue FakeCreateCommandQueue(cl_context, cl_device_id, cl_command_queue_properties,
                                        cl_int* error) {
  if (error != nullptr) *error = g_fake->queueFails ? CL_OUT_OF_RESOURCES : CL_SUCCESS;
  return g_fake->queueFails ? nullptr : reinterpret_cast<cl_command_queue>(&g_queue);
}

// Queue and context releases leave no trace, unlike program releases, which go into calls.
cl_int FakeReleaseCommandQueue(cl_command_queue) { return CL_SUCCESS; }
cl_int FakeReleaseContext(cl_context) { return CL_SUCCESS; }

// Every handle but the binary one reads as "source", null included.
const char* ProgramName(cl_program program) {
  return program == FakeOpenCL::BinaryProgram() ? "binary" : "source";
}

cl_program FakeCreateProgramWithSource(cl_context, cl_uint, const char**, const size_t*,
                                       cl_int* error) {
  g_fake->calls.push_back("create:source");
  if (error != nullptr) *error = CL_SUCCESS;
  return FakeOpenCL::SourceProgram();
}

cl_program FakeCreateProgramWithBinary(cl_context, cl_uint, const cl_device_id*, const size_t*,
                                       const unsigned char**, cl_int* status, cl_int* error) {
  // The bytes passed in are not looked at and creation succeeds; a rejected binary is simulated
  // later, by binaryBuildFails in the build.
  g_fake->calls.push_back("create:binary");
  if (status != nullptr) *status = CL_SUCCESS;
  if (error != nullptr) *error = CL_SUCCESS;
  return FakeOpenCL::BinaryProgram();
}

cl_int FakeBuildProgram(cl_program program, cl_uint, const cl_device_id*, const char* options,
                        void(CL_CALLBACK*)(cl_program, void*), void*) {
  // Logged before the result is chosen, so a failed build appears in calls as well. Null options
  // are stored as "(null)" to keep them apart from an empty string.
  g_fake->calls.push_back(std::string("build:") + ProgramName(program));
  g_fake->buildOptions.push_back(options != nullptr ? options : "(null)");
  if (program == FakeOpenCL::BinaryProgram() && g_fake->binaryBuildFails) {
    return CL_BUILD_PROGRAM_FAILURE;
  }
  return CL_SUCCESS;
}

cl_int FakeGetProgramBuildInfo(cl_program, cl_device_id, cl_program_build_info, size_t size,
                               void* value, size_t* sizeRet) {
  return AnswerText("fake build log", size, value, sizeRet);
}

cl_int FakeReleaseProgram(cl_program program) {
  g_fake->calls.push_back(std::string("release:") + ProgramName(program));
  return CL_SUCCESS;
}

cl_int FakeCreateKernelsInProgram(cl_program, cl_uint, cl_kernel*, cl_uint* count) {
  // Reporting zero kernels leaves the caller none to handle; the kernel array is not written.
  if (count != nullptr) *count = 0;
  return CL_SUCCESS;
}

cl_int FakeGetProgramInfo(cl_program, cl_program_info what, size_t size, void* value,
                          size_t* sizeRet) {
  if (what == CL_PROGRAM_BINARY_SIZES) {
    return AnswerValue<size_t>(sizeof(kFakeBinary), size, value, sizeRet);
  }
  if (what == CL_PROGRAM_BINARIES) {
    if (value == nullptr || size < sizeof(unsigned char*)) return CL_INVALID_VALUE;
    // For this query value points to an array of caller-allocated buffers, one per device. The
    // first must hold the 7 bytes announced by CL_PROGRAM_BINARY_SIZES; size covers only the
    // pointer array, not that buffer.
    std::memcpy(*static_cast<unsigned char**>(value), kFakeBinary, sizeof(kFakeBinary));
    return CL_SUCCESS;
  }
  return CL_INVALID_VALUE;
}

}  // namespace

FakeOpenCL::FakeOpenCL() {
  // EXPECT_EQ marks the test as failed but lets construction go on, and the newer object then
  // takes over.
  EXPECT_EQ(g_fake, nullptr) << "one fake driver at a time";
  g_fake = this;
}

FakeOpenCL::~FakeOpenCL() { g_fake = nullptr; }

// The entries are plain functions bound to no particular object: they use whichever FakeOpenCL is
// alive when called.
zq::opencl::EntryPoints FakeOpenCL::Table() const {
  zq::opencl::EntryPoints table;
  table.clSetPerfHintQCOM = FakeSetPerfHint;
  table.clGetPlatformIDs = FakeGetPlatformIDs;
  table.clGetPlatformInfo = FakeGetPlatformInfo;
  table.clGetDeviceIDs = FakeGetDeviceIDs;
  table.clGetDeviceInfo = FakeGetDeviceInfo;
  table.clCreateContext = FakeCreateContext;
  table.clReleaseContext = FakeReleaseContext;
  table.clCreateCommandQueue = FakeCreateCommandQueue;
  table.clReleaseCommandQueue = FakeReleaseCommandQueue;
  table.clCreateProgramWithSource = FakeCreateProgramWithSource;
  table.clCreateProgramWithBinary = FakeCreateProgramWithBinary;
  table.clBuildProgram = FakeBuildProgram;
  table.clGetProgramBuildInfo = FakeGetProgramBuildInfo;
  table.clReleaseProgram = FakeReleaseProgram;
  table.clCreateKernelsInProgram = FakeCreateKernelsInProgram;
  table.clGetProgramInfo = FakeGetProgramInfo;
  return table;
}

// The index must be 0 to 3 and is not checked; the same holds for Device.
cl_platform_id FakeOpenCL::Platform(int index) {
  return reinterpret_cast<cl_platform_id>(&g_platforms[index]);
}

cl_device_id FakeOpenCL::Device(int index) {
  return reinterpret_cast<cl_device_id>(&g_devices[index]);
}

cl_program FakeOpenCL::SourceProgram() { return reinterpret_cast<cl_program>(&g_sourceProgram); }

cl_program FakeOpenCL::BinaryProgram() { return reinterpret_cast<cl_program>(&g_binaryProgram); }

}  // namespace zqtest
