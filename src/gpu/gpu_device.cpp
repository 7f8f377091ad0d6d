/*
 * Makes the OpenCL device, shares it by a user count, and passes the callers' work on to the
 * driver. The first getInstance runs the constructor, which goes from library to platform, device,
 * context and queue; each step needs the handles of the one before, and a step that fails for good
 * leaves its code in status_ and ends the run. The wrappers then work with the context, the queue
 * and the entry points behind Api(), so a caller calls them only between its getInstance and its
 * releaseInstance. The size values and the observer list take no part in that path: setSize
 * stores, and notify hands the stored size on.
 */
#include "gpu/gpu_device.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/logging.h"
#include "gpu/opencl_call.h"
#include "gpu/opencl_loader.h"

namespace {

using zq::opencl::Api;
using zq::opencl::Call;
using zq::opencl::Make;

constexpr char kTag[] = "zqlog_zqcv";
constexpr char kAdreno306Version[] = "OpenCL 1.1 Adreno(TM) 306";
static_assert(sizeof(kAdreno306Version) == 26, "the comparison covers the terminating NUL");

// Where both mutexes are needed this one is taken first: getInstance constructs while holding it,
// and the constructor then locks g_loaderMutex. Code that holds g_loaderMutex must therefore not
// ask for this one.
std::mutex g_instanceMutex;
GPUDevice* g_instance = nullptr;  // guarded by g_instanceMutex
int g_users = 0;                  // guarded by g_instanceMutex

// Serialises construction and destruction, and with them the loader's writes
// of the entry-point table.
std::mutex g_loaderMutex;

// Reads a platform text; false when its size cannot be queried (the text is
// then left as it was).
bool QueryPlatformText(cl_platform_id platform, cl_platform_info what, std::string* text) {
  size_t size = 0;
  // The first call passes no buffer and only asks for the length of the text.
  if (Call(Api().clGetPlatformInfo, platform, what, size_t{0}, nullptr, &size) != CL_SUCCESS) {
    return false;
  }
  // The extra zero byte ends the string even when the driver's text fills all size bytes without a
  // NUL.
  std::vector<char> buffer(size + 1, '\0');
  if (Call(Api().clGetPlatformInfo, platform, what, size, static_cast<void*>(buffer.data()),
           nullptr) == CL_SUCCESS) {
    *text = buffer.data();
  }
  // Also reached when the second query failed; the text is then unchanged, so in the constructor
  // the vendor stays empty and the vendor kind stays 0.
  return true;
}

// The result code is not passed on: a query that fails without writing leaves the zeros, and the
// answer is an empty string. strnlen bounds the read when the text has no NUL within the 256
// bytes.
std::string QueryDeviceText256(cl_device_id device, cl_device_info what) {
  char buffer[256] = {};
  Call(Api().clGetDeviceInfo, device, what, sizeof(buffer), static_cast<void*>(buffer), nullptr);
  return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

// The next multiple at or above value: 1000 with 16 gives (62 + 1) * 16 = 1008, and 1008 stays
// 1008. The test for 0 comes first because the remainder would otherwise divide by zero.
size_t RoundUp(size_t value, size_t multiple) {
  if (multiple == 0 || value % multiple == 0) return value;
  return (value / multiple + 1) * multiple;
}

}  // namespace

// The mode counts only for the call that makes the device; later callers get the existing one
// whatever they pass. After a failure g_instance is still null, so the next call tries the whole
// construction again.
GPUDevice* GPUDevice::getInstance(int mode, int* status) {
  GPUDevice* failed = nullptr;
  int result = kGPUDeviceOk;
  GPUDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr) {
      // Constructed with the instance mutex held, so two first callers cannot make two devices;
      // the second waits and then finds the finished one.
      GPUDevice* made = new GPUDevice(mode);
      if (made->status() == kGPUDeviceOk) {
        g_instance = made;
      } else {
        result = made->status();
        failed = made;
      }
    }
    if (g_instance != nullptr) {
      ++g_users;
      device = g_instance;
    }
  }
  // The failed device is deleted after the mutex is released; its destructor frees whatever its
  // constructor had reached. On success the pointer is null and this does nothing.
  delete failed;
  if (status != nullptr) *status = result;
  return device;
}

// With two users the first call takes the count from 2 to 1 and keeps the device, the second takes
// it to 0 and deletes it. A surplus call finds count 0 and no instance, and changes nothing.
void GPUDevice::releaseInstance() {
  GPUDevice* retired = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_users > 0) --g_users;
    if (g_users == 0 && g_instance != nullptr) {
      // Taken out under the mutex, so a getInstance running at the same time sees null and makes a
      // new device instead of handing out the one about to be deleted.
      retired = g_instance;
      g_instance = nullptr;
    }
  }
  delete retired;
}

int GPUDevice::userCount() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  return g_users;
}

// status_ keeps its initial kGPUDeviceNoLibrary, as nothing is loaded here.
GPUDevice::GPUDevice() : size_{4160, 3120} {}

// On an early return the handles made so far stay in the members for the destructor to release.
// size_ stays 0 x 0 on this path until setSize is called.
GPUDevice::GPUDevice(int mode) {
  std::lock_guard<std::mutex> lock(g_loaderMutex);
  ZQ_LOGD(kTag, "GPUDevice E");

  library_ = initFunctions();
  if (library_ == nullptr) {
    ZQ_LOGE(kTag, "initFunctions Fail NULL");
    status_ = kGPUDeviceNoLibrary;
    return;
  }

  // A count of 0 is no more use than a failed query.
  cl_uint count = 0;
  // Asks only for the number of platforms, which sizes the array filled by the second call.
  cl_int result = Call(Api().clGetPlatformIDs, cl_uint{0}, nullptr, &count);
  if (result < 0 || count == 0) {
    ZQ_LOGE(kTag, "Couldn't find any platform. %d", result);
    status_ = kGPUDeviceNoPlatform;
    return;
  }
  std::vector<cl_platform_id> platforms(count);
  result = Call(Api().clGetPlatformIDs, count, platforms.data(), nullptr);
  if (result != CL_SUCCESS) {
    ZQ_LOGE(kTag, "Couldn't access any platform(%d). %d", count, result);
    status_ = kGPUDeviceNoPlatform;
    return;
  }
  // The vendor kind and the two platform texts describe the first platform; the device search
  // below goes through all of them.
  platform_ = platforms[0];
  vendor_kind_ = 0;

  if (QueryPlatformText(platform_, CL_PLATFORM_VENDOR, &platform_vendor_)) {
    // A case-sensitive search for a part of the text; with neither word in it the kind stays 0.
    if (platform_vendor_.find("QUALCOMM") != std::string::npos) {
      vendor_kind_ = 1;
    } else if (platform_vendor_.find("ARM") != std::string::npos) {
      vendor_kind_ = 2;
    }
  }
  QueryPlatformText(platform_, CL_PLATFORM_NAME, &platform_name_);

  // The first GPU of the first platform that has one; without any GPU, the
  // first device of any type.
  for (cl_device_type type :
       {cl_device_type{CL_DEVICE_TYPE_GPU}, cl_device_type{CL_DEVICE_TYPE_ALL}}) {
    // Stops at the first device found. If platform 0 has no GPU and platform 1 has one, i = 0 is
    // logged and skipped, i = 1 sets device_ and the loop ends.
    for (cl_uint i = 0; i < count && device_ == nullptr; ++i) {
      cl_uint devices = 0;
      result = Call(Api().clGetDeviceIDs, platforms[i], type, cl_uint{0}, nullptr, &devices);
      if (result != CL_SUCCESS) {
        ZQ_LOGE(kTag, "[%s]Platform(%d) Can not get devices num. %d ", platform_name_.c_str(),
                static_cast<int>(i), result);
        continue;
      }
      cl_device_id found = nullptr;
      // Takes one device even when the platform offers more; the number in devices serves only the
      // log line below.
      result = Call(Api().clGetDeviceIDs, platforms[i], type, cl_uint{1}, &found, nullptr);
      if (result != CL_SUCCESS || found == nullptr) {
        ZQ_LOGE(kTag, "[%s]Devices(%d) Can not get any device. %d", platform_name_.c_str(),
                static_cast<int>(devices), result);
        continue;
      }
      device_ = found;
    }
    // A GPU was found, so the pass over devices of any type is skipped.
    if (device_ != nullptr) break;
    if (type == CL_DEVICE_TYPE_GPU) {
      ZQ_LOGE(kTag, "No GPU device on any platform; taking a device of any type");
    }
  }
  if (device_ == nullptr) {
    ZQ_LOGE(kTag, "No OpenCL device on any platform");
    status_ = kGPUDeviceNoDevice;
    return;
  }

  cl_int error = CL_SUCCESS;
  if (mode == kModeQualcommHints) {
    // OpenCL reads this list as pairs of name and value up to the closing 0.
    const cl_context_properties properties[] = {kClContextPriorityHintQcom, kClPriorityHintLowQcom,
                                                0};
    context_ = Make(Api().clCreateContext, &error, properties, cl_uint{1},
                    static_cast<const cl_device_id*>(&device_), nullptr, nullptr);
    if (context_ == nullptr || error != CL_SUCCESS) {
      // A driver without the hint properties still gets a context.
      ZQ_LOGE(kTag, "Can not create context with the Qualcomm hints. %d", error);
      // Null sends the code on to the plain creation below, which modes without hints also use.
      context_ = nullptr;
    } else {
      cl_int hint = CL_SUCCESS;
      // This entry point is called directly and not through Call, so it needs its own null test. A
      // refused hint is only logged; the context stays in use.
      if (Api().clSetPerfHintQCOM != nullptr) {
        hint = Api().clSetPerfHintQCOM(context_, kClPerfHintNormalQcom);
        if (hint != CL_SUCCESS) ZQ_LOGE(kTag, "can not clSetPerfHintQCOM %d\n", hint);
      }
      ZQ_LOGE(kTag, "create context ret %d\n", hint);
    }
  }
  if (context_ == nullptr) {
    context_ =
        Make(Api().clCreateContext, &error, static_cast<const cl_context_properties*>(nullptr),
             cl_uint{1}, static_cast<const cl_device_id*>(&device_), nullptr, nullptr);
  }
  if (context_ == nullptr || error != CL_SUCCESS) {
    ZQ_LOGE(kTag, "Can not create context. %d\n", error);
    status_ = kGPUDeviceNoContext;
    return;
  }

  // Property bits of 0 mean in-order execution without profiling. Callers that pass no events rely
  // on that order.
  queue_ =
      Make(Api().clCreateCommandQueue, &error, context_, device_, cl_command_queue_properties{0});
  if (queue_ == nullptr || error != CL_SUCCESS) {
    ZQ_LOGE(kTag, "Can not create command queue. %d", error);
    status_ = kGPUDeviceNoQueue;
    return;
  }

  m_program = nullptr;
  // The only place that sets the status to OK, reached once context and queue both exist.
  status_ = kGPUDeviceOk;
  ZQ_LOGD(kTag, "GPUDevice X");
}

// Works for a device at any stage of construction, since each handle is tested first. Program and
// queue go before the context they belong to, and the library goes last because the release calls
// need its entry points.
GPUDevice::~GPUDevice() {
  std::lock_guard<std::mutex> lock(g_loaderMutex);
  if (m_program != nullptr) {
    Call(Api().clReleaseProgram, m_program);
    m_program = nullptr;
  }
  if (queue_ != nullptr) {
    Call(Api().clReleaseCommandQueue, queue_);
    queue_ = nullptr;
  }
  if (context_ != nullptr) {
    Call(Api().clReleaseContext, context_);
    context_ = nullptr;
  }
  releaseFunctions(library_);
  library_ = nullptr;
  ZQ_LOGD(kTag, "~GPUDevice");
  observers_.clear();
}

// The pointer is kept, not owned: it must not be null and must stay valid until detach. An
// observer attached twice is notified twice.
void GPUDevice::attach(GPUObserver* observer) { observers_.push_back(observer); }

// Removes every entry of this observer; an unknown one changes nothing.
void GPUDevice::detach(GPUObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Calls in order of attachment, on the caller's thread. The loop walks the list itself, so
// onNotify must not attach or detach, which would invalidate the iteration.
void GPUDevice::notify() {
  for (GPUObserver* observer : observers_) observer->onNotify(size_[0], size_[1]);
}

// Only stores the values; observers hear of them at the next notify.
void GPUDevice::setSize(int32_t width, int32_t height) {
  size_[0] = width;
  size_[1] = height;
}

// Both pointers are written without a test and must not be null.
void GPUDevice::getSize(int32_t* width, int32_t* height) const {
  *width = size_[0];
  *height = size_[1];
}

// Picks the shape from the device's largest work-group size: 1024 or more gives 32 x 32, 700 gives
// 32 x 16, 300 gives 16 x 16 (4 x 4 on the Adreno 306), and less than 256 gives 8 x 8.
void GPUDevice::getPreferLocalSize(size_t* x, size_t* y) {
  // The two values are stored one after the other, so a reader may see one set and the other still
  // 0. It then computes the pair again with the same outcome, which is why relaxed order is
  // enough.
  const size_t cachedX = local_x_.load(std::memory_order_relaxed);
  const size_t cachedY = local_y_.load(std::memory_order_relaxed);
  *x = cachedX;
  *y = cachedY;
  if (cachedX != 0 && cachedY != 0) return;

  size_t maxGroup = 0;
  if (Call(Api().clGetDeviceInfo, device_, cl_device_info{CL_DEVICE_MAX_WORK_GROUP_SIZE},
           sizeof(maxGroup), static_cast<void*>(&maxGroup), nullptr) != CL_SUCCESS) {
    // Nothing is cached on failure, so the next call asks the driver again.
    return;
  }
  size_t localX = 8;
  size_t localY = 8;
  if (maxGroup >= 1024) {
    localX = 32;
    localY = 32;
  } else if (maxGroup >= 512) {
    localX = 32;
    localY = 16;
  } else if (maxGroup >= 256) {
    localX = isAdreno306() ? 4 : 16;
    localY = localX;
  }
  local_x_.store(localX, std::memory_order_relaxed);
  local_y_.store(localY, std::memory_order_relaxed);
  ZQ_LOGD(kTag, "Perfer local size: %u:%u", static_cast<unsigned>(localX),
          static_cast<unsigned>(localY));
  *x = localX;
  *y = localY;
}

// Columns go with x and rows with y: 1080 rows and 1920 columns with a 32 x 32 local size give
// 1920 x 1088. Rows and columns must not be negative, since the cast to size_t would turn them
// into huge values.
void GPUDevice::alignGlobalSize(int rows, int cols, size_t localX, size_t localY, size_t* globalX,
                                size_t* globalY) const {
  // A local size of 0 (no preferred size known) leaves the value unrounded.
  *globalX = RoundUp(static_cast<size_t>(cols), localX);
  *globalY = RoundUp(static_cast<size_t>(rows), localY);
}

bool GPUDevice::isAdreno306() const {
  char version[1024] = {};
  Call(Api().clGetDeviceInfo, device_, cl_device_info{CL_DEVICE_VERSION}, sizeof(version),
       static_cast<void*>(version), nullptr);
  // Compares 25 characters and the NUL, so a version with more text after "306" does not match. If
  // the query fails and leaves the zeros, the answer is false.
  return std::memcmp(version, kAdreno306Version, sizeof(kAdreno306Version)) == 0;
}

// Answers 0 when the query fails without writing.
unsigned int GPUDevice::getComputeUnits() const {
  cl_uint units = 0;
  Call(Api().clGetDeviceInfo, device_, cl_device_info{CL_DEVICE_MAX_COMPUTE_UNITS}, sizeof(units),
       static_cast<void*>(&units), nullptr);
  return units;
}

std::string GPUDevice::getDeviceName() const { return QueryDeviceText256(device_, CL_DEVICE_NAME); }

std::string GPUDevice::getDeviceVendor() const {
  return QueryDeviceText256(device_, CL_DEVICE_VENDOR);
}

// After a successful construction this just returns the context. Otherwise it tries to make one,
// without hints, and keeps it for the destructor to release; status_ is not changed.
cl_context GPUDevice::getContext() {
  if (context_ == nullptr) {
    cl_int error = CL_SUCCESS;
    context_ =
        Make(Api().clCreateContext, &error, static_cast<const cl_context_properties*>(nullptr),
             cl_uint{1}, static_cast<const cl_device_id*>(&device_), nullptr, nullptr);
    if (error != CL_SUCCESS) ZQ_LOGE(kTag, "Can not create gpu context\n");
  }
  return context_;
}

// A missing queue is made in context_ as it stands, so on a device without a context getContext
// has to be called first.
cl_command_queue GPUDevice::getCommandQueue() {
  if (queue_ == nullptr) {
    cl_int error = CL_SUCCESS;
    queue_ =
        Make(Api().clCreateCommandQueue, &error, context_, device_, cl_command_queue_properties{0});
    if (error != CL_SUCCESS) ZQ_LOGE(kTag, "Can not create command queue\n");
  }
  return queue_;
}

// For a buffer or image argument, value is the address of the cl_mem handle and size is the size
// of the handle, not of the memory behind it.
cl_int GPUDevice::setKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
  return Call(Api().clSetKernelArg, kernel, index, size, value);
}

// OpenCL accepts a host pointer only together with the flags that use or copy host memory; without
// them hostPtr must be null.
cl_mem GPUDevice::createBuffer(void* hostPtr, size_t size, cl_int* error, cl_mem_flags flags) {
  return Make(Api().clCreateBuffer, error, context_, flags, size, hostPtr);
}

// Writes from the start of the buffer. Without blocking, the host memory must stay valid and
// unchanged until the command has run; as no event is returned, finish is the way to wait for it.
cl_int GPUDevice::writeBuffer(cl_mem buffer, const void* hostPtr, size_t size, cl_bool blocking) {
  return Call(Api().clEnqueueWriteBuffer, queue_, buffer, blocking, size_t{0}, size, hostPtr,
              cl_uint{0}, static_cast<const cl_event*>(nullptr), static_cast<cl_event*>(nullptr));
}

cl_int GPUDevice::writeBuffer(cl_mem buffer, size_t offset, const void* hostPtr, size_t size,
                              cl_bool blocking, cl_uint eventCount, const cl_event* waitList,
                              cl_event* event) {
  return Call(Api().clEnqueueWriteBuffer, queue_, buffer, blocking, offset, size, hostPtr,
              eventCount, waitList, event);
}

// Without blocking, the host memory holds the data only after finish.
cl_int GPUDevice::readBuffer(cl_mem buffer, void* hostPtr, size_t size, cl_bool blocking) {
  return Call(Api().clEnqueueReadBuffer, queue_, buffer, blocking, size_t{0}, size, hostPtr,
              cl_uint{0}, static_cast<const cl_event*>(nullptr), static_cast<cl_event*>(nullptr));
}

// Passes no host memory, so the new image has undefined content until it is written, and flags
// that need a host pointer do not fit here.
cl_mem GPUDevice::createImage2D(size_t width, size_t height, cl_int* error, cl_mem_flags flags,
                                cl_channel_order order, cl_channel_type type) {
  const cl_image_format format = {order, type};
  return Make(Api().clCreateImage2D, error, context_, flags, &format, width, height, size_t{0},
              static_cast<void*>(nullptr));
}

// A 2D image needs depth 1 in the region. The pitches of 0 mean tightly packed host rows: 640 x
// 480 pixels of 4 bytes are read as 2560 bytes per row, 1228800 in all.
cl_int GPUDevice::writeImage(cl_mem image, const void* hostPtr, size_t width, size_t height,
                             cl_bool blocking) {
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {width, height, 1};
  return Call(Api().clEnqueueWriteImage, queue_, image, blocking, origin, region, size_t{0},
              size_t{0}, hostPtr, cl_uint{0}, static_cast<const cl_event*>(nullptr),
              static_cast<cl_event*>(nullptr));
}

// Fills hostPtr in the same packed layout that writeImage reads.
cl_int GPUDevice::readImage(cl_mem image, void* hostPtr, size_t width, size_t height,
                            cl_bool blocking) {
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {width, height, 1};
  return Call(Api().clEnqueueReadImage, queue_, image, blocking, origin, region, size_t{0},
              size_t{0}, hostPtr, cl_uint{0}, static_cast<const cl_event*>(nullptr),
              static_cast<cl_event*>(nullptr));
}

cl_int GPUDevice::finish() { return Call(Api().clFinish, queue_); }

cl_kernel GPUDevice::createKernel(cl_program program, const char* name, cl_int* error) {
  return Make(Api().clCreateKernel, error, program, name);
}

// A call with count 0 and null kernels only reports the number of kernels in countOut, which lets
// the caller size the array for a second call.
cl_int GPUDevice::createKernelsInProgram(cl_program program, cl_uint count, cl_kernel* kernels,
                                         cl_uint* countOut) {
  return Call(Api().clCreateKernelsInProgram, program, count, kernels, countOut);
}

// Null offsets start the global ids at 0. A null local size leaves the choice of the work-group
// size to the driver.
cl_int GPUDevice::enqueueNDRangeKernel(cl_kernel kernel, cl_uint dimensions, const size_t* global,
                                       const size_t* local) {
  return enqueueNDRangeKernel(kernel, dimensions, nullptr, global, local, 0, nullptr, nullptr);
}

cl_int GPUDevice::enqueueNDRangeKernel(cl_kernel kernel, cl_uint dimensions, const size_t* offsets,
                                       const size_t* global, const size_t* local) {
  return enqueueNDRangeKernel(kernel, dimensions, offsets, global, local, 0, nullptr, nullptr);
}

cl_int GPUDevice::enqueueNDRangeKernel(cl_kernel kernel, cl_uint dimensions, const size_t* offsets,
                                       const size_t* global, const size_t* local,
                                       cl_uint eventCount, const cl_event* waitList,
                                       cl_event* event) {
  return Call(Api().clEnqueueNDRangeKernel, queue_, kernel, dimensions, offsets, global, local,
              eventCount, waitList, event);
}

// With a non-blocking map the returned pointer may be used only once the map command has
// completed, so such a caller needs the event or finish. Each mapping is ended with
// enqueueUnmapMemObject.
void* GPUDevice::enqueueMapBuffer(cl_mem buffer, cl_map_flags flags, size_t offset, size_t size,
                                  cl_int* error, cl_bool blocking, cl_uint eventCount,
                                  const cl_event* waitList, cl_event* event) {
  return Make(Api().clEnqueueMapBuffer, error, queue_, buffer, blocking, flags, offset, size,
              eventCount, waitList, event);
}

cl_int GPUDevice::enqueueUnmapMemObject(cl_mem memory, void* mapped, cl_uint eventCount,
                                        const cl_event* waitList, cl_event* event) {
  return Call(Api().clEnqueueUnmapMemObject, queue_, memory, mapped, eventCount, waitList, event);
}

// origin and region have three elements, with 0 and 1 as the third for a 2D image. rowPitch must
// not be null: mapped rows may be wider than width times pixel size, so step by it.
void* GPUDevice::enqueueMapImage(cl_mem image, cl_map_flags flags, const size_t* origin,
                                 const size_t* region, size_t* rowPitch, size_t* slicePitch,
                                 cl_int* error, cl_bool blocking, cl_uint eventCount,
                                 const cl_event* waitList, cl_event* event) {
  return Make(Api().clEnqueueMapImage, error, queue_, image, blocking, flags, origin, region,
              rowPitch, slicePitch, eventCount, waitList, event);
}

// Tested by hand because the function returns a plain pointer and no error code. Null stands for a
// missing entry point as well as for a failed allocation.
void* GPUDevice::svmAlloc(cl_svm_mem_flags flags, size_t size, cl_uint alignment) {
  if (Api().clSVMAlloc == nullptr) return nullptr;
  return Api().clSVMAlloc(context_, flags, size, alignment);
}

// Does not wait for commands already in the queue, so the caller makes sure that none still uses
// the memory; enqueueSVMFree frees in queue order instead.
void GPUDevice::svmFree(void* pointer) {
  if (Api().clSVMFree != nullptr) Api().clSVMFree(context_, pointer);
}

// Takes the SVM pointer itself, not the address of a variable holding it as setKernelArg would.
cl_int GPUDevice::setKernelArgSVMPointer(cl_kernel kernel, cl_uint index, const void* pointer) {
  return Call(Api().clSetKernelArgSVMPointer, kernel, index, pointer);
}

// With a null callback the driver frees the pointers; with a callback, freeing them is the
// callback's job.
cl_int GPUDevice::enqueueSVMFree(cl_uint count, void* pointers[],
                                 void(CL_CALLBACK* freeCallback)(cl_command_queue, cl_uint, void*[],
                                                                 void*),
                                 void* userData, cl_uint eventCount, const cl_event* waitList,
                                 cl_event* event) {
  return Call(Api().clEnqueueSVMFree, queue_, count, pointers, freeCallback, userData, eventCount,
              waitList, event);
}

// The two ranges must not overlap.
cl_int GPUDevice::enqueueSVMMemcpy(cl_bool blocking, void* destination, const void* source,
                                   size_t size, cl_uint eventCount, const cl_event* waitList,
                                   cl_event* event) {
  return Call(Api().clEnqueueSVMMemcpy, queue_, blocking, destination, source, size, eventCount,
              waitList, event);
}

// size must be a multiple of patternSize: a pattern of 4 bytes and a size of 64 write it 16 times.
cl_int GPUDevice::enqueueSVMMemFill(void* pointer, const void* pattern, size_t patternSize,
                                    size_t size, cl_uint eventCount, const cl_event* waitList,
                                    cl_event* event) {
  return Call(Api().clEnqueueSVMMemFill, queue_, pointer, pattern, patternSize, size, eventCount,
              waitList, event);
}

// Coarse-grained SVM memory must be mapped before the host touches it and unmapped with
// enqueueSVMUnmap before a kernel uses it again.
cl_int GPUDevice::enqueueSVMMap(cl_bool blocking, cl_map_flags flags, void* pointer, size_t size,
                                cl_uint eventCount, const cl_event* waitList, cl_event* event) {
  return Call(Api().clEnqueueSVMMap, queue_, blocking, flags, pointer, size, eventCount, waitList,
              event);
}

cl_int GPUDevice::enqueueSVMUnmap(void* pointer, cl_uint eventCount, const cl_event* waitList,
                                  cl_event* event) {
  return Call(Api().clEnqueueSVMUnmap, queue_, pointer, eventCount, waitList, event);
}

void GPUDevice::releaseProgram() {
  if (m_program == nullptr) return;
  ZQ_LOGE(kTag, "~clReleaseProgram(m_program)");
  Call(Api().clReleaseProgram, m_program);
  // Cleared so that neither a second call nor the destructor releases the program again.
  m_program = nullptr;
}
