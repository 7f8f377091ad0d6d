// A scripted OpenCL driver for the vendor cases that PoCL cannot show
// (Qualcomm and ARM platforms, Adreno work-group limits, drivers without
// some entry points, several platforms, binaries a driver takes but cannot
// build). Real behaviour is tested on the installed driver.
//
//   FakeOpenCL fake;                 // scripted state, reset
//   fake.vendor = "QUALCOMM";
//   FakeOpenCL::Install install(fake.Table());   // initFunctions now loads it
//   GPUDevice device(1);
//
// Devices made under an Install must be destroyed before it ends. One fake
// at a time, on the test's thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gpu/opencl_loader.h"

namespace zqtest {

struct FakeOpenCL {
  FakeOpenCL();
  ~FakeOpenCL();

  // The entry points; tests may null some of them before installing.
  zq::opencl::EntryPoints Table() const;

  // Scripted answers.
  cl_int platformQueryResult = CL_SUCCESS;
  cl_uint platformCount = 1;
  bool platformTextFails = false;
  std::string vendor = "Fake Vendor";
  std::string name = "Fake Platform";
  // Per platform: whether it has a GPU and whether it has any device.
  std::vector<bool> hasGpu = {true};
  std::vector<bool> hasDevice = {true};
  bool workGroupQueryFails = false;
  size_t maxWorkGroupSize = 1024;
  std::string deviceVersion = "OpenCL 2.0 Fake";
  bool acceptsHintProperties = true;
  bool contextFails = false;
  bool queueFails = false;
  cl_int perfHintResult = CL_SUCCESS;
  // A binary is taken by clCreateProgramWithBinary and refused by its build.
  bool binaryBuildFails = true;

  // What the driver saw.
  std::vector<std::vector<cl_context_properties>> contextProperties;  // one per creation
  std::vector<cl_uint> perfHints;
  int workGroupQueries = 0;
  cl_platform_id devicePlatform = nullptr;  // platform of the device handed out
  std::vector<std::string> calls;           // program calls in order, e.g. "release:binary"
  std::vector<std::string> buildOptions;    // per build, "(null)" for none

  // Handles the fake hands out.
  static cl_platform_id Platform(int index);
  static cl_device_id Device(int index);
  static cl_program SourceProgram();
  static cl_program BinaryProgram();

  // The installed seam; see the file comment.
  class Install {
   public:
    explicit Install(const zq::opencl::EntryPoints& table) : table_(table), seam_(&table_) {}

   private:
    zq::opencl::EntryPoints table_;
    zq::opencl::ScopedOverride seam_;
  };
};

}  // namespace zqtest
