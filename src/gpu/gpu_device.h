// GPUDevice: the one OpenCL device of the process, shared by the OpenCL users
// of the library (the real-time blur and the rectification warp).
//
// It loads the driver (gpu/opencl_loader.h), picks a device (a GPU when any
// platform has one, else a device of any type), and owns one context and one
// in-order command queue. Users get it with getInstance and give it back with
// releaseInstance; the first user's mode decides the context for the process.
// When no device can be made, getInstance answers null with an error code:
// a missing GPU never ends the process.
//
// The wrappers add the device's context or queue to one OpenCL call and
// answer its result unchanged; an entry point the driver lacks answers
// CL_INVALID_OPERATION (or a null object with that code) instead of being
// called.
//
// Ownership: the instance belongs to its users through the user count; the
// device owns its context, queue, own program slot and the driver handle.
// Programs, kernels and buffers made through it belong to the caller.
//
// Threading: getInstance and releaseInstance may be called from any thread;
// they count users under one mutex, and the instance is deleted after it has
// been taken out under that mutex. Construction and destruction (and so the
// driver load) are serialised on a second, loader mutex. The wrappers take no
// lock: OpenCL queues are thread-safe, and both users enqueue on the one queue
// (finish waits for every command in it). The observer list and the own
// program slot are not locked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/opencl_api.h"

// Receives the device's size values from GPUSubject::notify.
class GPUObserver {
 public:
  virtual void onNotify(int width, int height) = 0;

 protected:
  ~GPUObserver() = default;
};

// Observer registration of the GPU device.
class GPUSubject {
 public:
  virtual void attach(GPUObserver* observer) = 0;
  virtual void detach(GPUObserver* observer) = 0;
  virtual void notify() = 0;

 protected:
  ~GPUSubject() = default;
};

// Why a device could not be made (GPUDevice::status, getInstance's status).
enum GPUDeviceStatus : int {
  kGPUDeviceOk = 0,
  kGPUDeviceNoLibrary = 1,   // no OpenCL library of the path list opens (or the empty device)
  kGPUDeviceNoPlatform = 2,  // the platform query failed or found no platform
  kGPUDeviceNoDevice = 3,    // no device of any type on any platform
  kGPUDeviceNoContext = 4,   // the context could not be created
  kGPUDeviceNoQueue = 5,     // the command queue could not be created
};

class GPUProgramSlotAccess;

class GPUDevice final : public GPUSubject {
 public:
  // Mode of the Qualcomm context hints (low priority, normal performance).
  static constexpr int kModeQualcommHints = 1;

  // The process-wide device, made on first use with `mode`; counts one user
  // more. Null when the device cannot be made; `status` (when not null) gets
  // kGPUDeviceOk or the reason, and no user is counted then.
  static GPUDevice* getInstance(int mode, int* status = nullptr);
  // Counts one user less (never below 0) and deletes the device when the
  // last user is gone.
  static void releaseInstance();
  // Users counted now.
  static int userCount();

  // Empty device: no driver, no platform, no context; size 4160 x 3120.
  GPUDevice();
  // Loads the driver and makes context and queue; see status().
  explicit GPUDevice(int mode);
  ~GPUDevice();

  GPUDevice(const GPUDevice&) = delete;
  GPUDevice& operator=(const GPUDevice&) = delete;

  // kGPUDeviceOk when context and queue exist.
  int status() const { return status_; }

  // GPUSubject.
  void attach(GPUObserver* observer) override;
  void detach(GPUObserver* observer) override;
  void notify() override;
  void setSize(int32_t width, int32_t height);
  void getSize(int32_t* width, int32_t* height) const;

  // Two-dimensional local work size for this device, cached after the first
  // successful query; 0 x 0 when the query fails.
  void getPreferLocalSize(size_t* x, size_t* y);
  // cols and rows rounded up to multiples of localX and localY.
  void alignGlobalSize(int rows, int cols, size_t localX, size_t localY, size_t* globalX,
                       size_t* globalY) const;
  bool isAdreno306() const;
  unsigned int getComputeUnits() const;
  cl_device_id getDevice() const { return device_; }
  int getVendorKind() const { return vendor_kind_; }
  std::string getPlatformName() const { return platform_name_; }
  std::string getPlatformVendor() const { return platform_vendor_; }
  std::string getDeviceName() const;
  std::string getDeviceVendor() const;
  cl_context getContext();
  cl_command_queue getCommandQueue();

  // Wrappers (see the file comment).
  cl_int setKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value);
  cl_mem createBuffer(void* hostPtr, size_t size, cl_int* error, cl_mem_flags flags);
  cl_int writeBuffer(cl_mem buffer, const void* hostPtr, size_t size, cl_bool blocking);
  cl_int writeBuffer(cl_mem buffer, size_t offset, const void* hostPtr, size_t size,
                     cl_bool blocking, cl_uint eventCount, const cl_event* waitList,
                     cl_event* event);
  cl_int readBuffer(cl_mem buffer, void* hostPtr, size_t size, cl_bool blocking);
  cl_mem createImage2D(size_t width, size_t height, cl_int* error, cl_mem_flags flags,
                       cl_channel_order order, cl_channel_type type);
  cl_int writeImage(cl_mem image, const void* hostPtr, size_t width, size_t height,
                    cl_bool blocking);
  cl_int readImage(cl_mem image, void* hostPtr, size_t width, size_t height, cl_bool blocking);
  cl_int finish();
  cl_kernel createKernel(cl_program program, const char* name, cl_int* error);
  cl_int createKernelsInProgram(cl_program program, cl_uint count, cl_kernel* kernels,
                                cl_uint* countOut);
  cl_int enqueueNDRangeKernel(cl_kernel kernel, cl_uint dimensions, const size_t* global,
                              const size_t* local);
  cl_int enqueueNDRangeKernel(cl_kernel kernel, cl_uint dimensions, const size_t* offsets,
                              const size_t* global, const size_t* local);
  cl_int enqueueNDRangeKernel(cl_kernel kernel, cl_uint dimensions, const size_t* offsets,
                              const size_t* global, const size_t* local, cl_uint eventCount,
                              const cl_event* waitList, cl_event* event);
  void* enqueueMapBuffer(cl_mem buffer, cl_map_flags flags, size_t offset, size_t size,
                         cl_int* error, cl_bool blocking, cl_uint eventCount,
                         const cl_event* waitList, cl_event* event);
  cl_int enqueueUnmapMemObject(cl_mem memory, void* mapped, cl_uint eventCount,
                               const cl_event* waitList, cl_event* event);
  void* enqueueMapImage(cl_mem image, cl_map_flags flags, const size_t* origin,
                        const size_t* region, size_t* rowPitch, size_t* slicePitch, cl_int* error,
                        cl_bool blocking, cl_uint eventCount, const cl_event* waitList,
                        cl_event* event);
  void* svmAlloc(cl_svm_mem_flags flags, size_t size, cl_uint alignment);
  void svmFree(void* pointer);
  cl_int setKernelArgSVMPointer(cl_kernel kernel, cl_uint index, const void* pointer);
  cl_int enqueueSVMFree(cl_uint count, void* pointers[],
                        void(CL_CALLBACK* freeCallback)(cl_command_queue, cl_uint, void*[], void*),
                        void* userData, cl_uint eventCount, const cl_event* waitList,
                        cl_event* event);
  cl_int enqueueSVMMemcpy(cl_bool blocking, void* destination, const void* source, size_t size,
                          cl_uint eventCount, const cl_event* waitList, cl_event* event);
  cl_int enqueueSVMMemFill(void* pointer, const void* pattern, size_t patternSize, size_t size,
                           cl_uint eventCount, const cl_event* waitList, cl_event* event);
  cl_int enqueueSVMMap(cl_bool blocking, cl_map_flags flags, void* pointer, size_t size,
                       cl_uint eventCount, const cl_event* waitList, cl_event* event);
  cl_int enqueueSVMUnmap(void* pointer, cl_uint eventCount, const cl_event* waitList,
                         cl_event* event);

  // Releases the own program slot (logged) when it holds a program.
  void releaseProgram();

  // Diagnostics: SVM capability lines (tag "OCL"), device properties (debug
  // lines) and the supported image formats (standard output).
  void logSvmCapabilities() const;
  void printDeviceInfo() const;
  void printSupportedImageFormats();

 private:
  friend class GPUProgramSlotAccess;

  std::string platform_name_;
  std::string platform_vendor_;
  // Cache of getPreferLocalSize; concurrent writers store the same values.
  std::atomic<size_t> local_x_{0};
  std::atomic<size_t> local_y_{0};
  cl_context context_ = nullptr;
  cl_device_id device_ = nullptr;
  cl_command_queue queue_ = nullptr;
  // The device's own program, used by the single-program builders.
  cl_program m_program = nullptr;
  int32_t size_[2] = {0, 0};
  std::vector<GPUObserver*> observers_;
  cl_platform_id platform_ = nullptr;
  int32_t vendor_kind_ = 0;
  void* library_ = nullptr;
  int status_ = kGPUDeviceNoLibrary;
};

// Standard name of an image channel order or channel type code, "Unknown" for
// any other value.
const char* imageChannelName(cl_uint code);
