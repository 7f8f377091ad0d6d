// Diagnostics of GPUDevice: SVM capabilities, device properties and the
// supported image formats.

#include <cstdio>
#include <vector>

#include "base/logging.h"
#include "gpu/gpu_device.h"
#include "gpu/opencl_call.h"

namespace {

using zq::opencl::Api;
using zq::opencl::Call;

constexpr char kTag[] = "zqlog_zqcv";
constexpr char kSvmTag[] = "OCL";

// Asks the driver for one fixed-size property and answers it by value. T must be the type OpenCL
// defines for that property, since sizeof(T) is passed as the buffer size. The status is dropped:
// when the entry point is null, Call never reaches a driver and the zero from value{} is answered,
// so a zero can mean "not answered" as well as a real zero.
template <typename T>
T QueryDevice(cl_device_id device, cl_device_info what) {
  T value{};
  Call(Api().clGetDeviceInfo, device, what, sizeof(value), static_cast<void*>(&value), nullptr);
  return value;
}

unsigned QueryUint(cl_device_id device, cl_device_info what) {
  return QueryDevice<cl_uint>(device, what);
}

// For properties that OpenCL types as size_t. The query must use the full size_t width, and the
// result is narrowed afterwards because the log formats of the callers take %u.
unsigned QuerySize(cl_device_id device, cl_device_info what) {
  return static_cast<unsigned>(QueryDevice<size_t>(device, what));
}

// `format` must hold exactly one %s, which receives the driver's string.
void LogDeviceText(cl_device_id device, cl_device_info what, const char* format) {
  char text[1024] = {};
  // Offers 1023 of the 1024 bytes, so the last zero from the initialiser stays in place and the
  // text is terminated whatever the driver writes.
  Call(Api().clGetDeviceInfo, device, what, sizeof(text) - 1, static_cast<void*>(text), nullptr);
  ZQ_LOGD(kTag, format, text);
}

// Indexed by code minus kFirstChannelOrder, so the position of a name is its meaning: 0x10B5 gives
// index 5, "CL_RGBA". New names go at the end, in code order.
constexpr const char* kChannelOrderNames[] = {
    "CL_R",    "CL_A",    "CL_RG",   "CL_RA",        "CL_RGB",
    "CL_RGBA", "CL_BGRA", "CL_ARGB", "CL_INTENSITY", "CL_LUMINANCE",
    "CL_Rx",   "CL_RGx",  "CL_RGBx", "CL_DEPTH",     "CL_DEPTH_STENCIL",
};
// Same scheme from kFirstChannelType: 0x10D2 gives index 2, "CL_UNORM_INT8".
constexpr const char* kChannelTypeNames[] = {
    "CL_SNORM_INT8",       "CL_SNORM_INT16",     "CL_UNORM_INT8",
    "CL_UNORM_INT16",      "CL_UNORM_SHORT_565", "CL_UNORM_SHORT_555",
    "CL_UNORM_INT_101010", "CL_SIGNED_INT8",     "CL_SIGNED_INT16",
    "CL_SIGNED_INT32",     "CL_UNSIGNED_INT8",   "CL_UNSIGNED_INT16",
    "CL_UNSIGNED_INT32",   "CL_HALF_FLOAT",      "CL_FLOAT",
    "CL_UNORM_INT24",
};
constexpr cl_uint kFirstChannelOrder = 0x10B0;
constexpr cl_uint kFirstChannelType = 0x10D0;
// Ties the table length (15 names here, 16 for the types) to the upper bounds that
// imageChannelName repeats as literals, so a longer table needs both places changed. The check
// covers the count only; a swapped pair of names would still compile.
static_assert(sizeof(kChannelOrderNames) / sizeof(kChannelOrderNames[0]) == 0x10BE - 0x10B0 + 1,
              "channel orders 0x10B0 to 0x10BE");
static_assert(sizeof(kChannelTypeNames) / sizeof(kChannelTypeNames[0]) == 0x10DF - 0x10D0 + 1,
              "channel types 0x10D0 to 0x10DF");

// Lists the formats for read-only images of one type on stdout, asking twice: first for the count
// alone, then for that many entries. `countLine` is a printf format with exactly one %u. A failure
// in either call ends as an empty table under a count of 0.
void PrintImageFormats(cl_context context, cl_mem_object_type type, const char* countLine) {
  cl_uint count = 0;
  if (Call(Api().clGetSupportedImageFormats, context, cl_mem_flags{CL_MEM_READ_ONLY}, type,
           cl_uint{0}, static_cast<cl_image_format*>(nullptr), &count) != CL_SUCCESS) {
    // Keeps the vector size from depending on whatever a failed call left in the counter.
    count = 0;
  }
  std::vector<cl_image_format> formats(count);
  // With no formats the second call is skipped, as OpenCL rejects a list pointer paired with zero
  // entries.
  if (count > 0 &&
      Call(Api().clGetSupportedImageFormats, context, cl_mem_flags{CL_MEM_READ_ONLY}, type, count,
           formats.data(), static_cast<cl_uint*>(nullptr)) != CL_SUCCESS) {
    // Without this, the zero-filled entries would be counted and printed as rows of "Unknown".
    formats.clear();
  }
  printf("  ---------------------------------\n");
  printf(countLine, static_cast<unsigned>(formats.size()));
  printf("  ---------------------------------\n");
  // The rows below use the same column widths; change them together.
  printf("  %-6s%-16s%-22s\n\n", "#", "Channel Order", "Channel Type");
  for (size_t i = 0; i < formats.size(); ++i) {
    printf("  %-6u%-16s%-22s\n", static_cast<unsigned>(i + 1),
           imageChannelName(formats[i].image_channel_order),
           imageChannelName(formats[i].image_channel_data_type));
  }
  printf("\n");
}

}  // namespace

// Takes orders and data types alike, which works because the two code ranges do not overlap. Codes
// outside both, such as 0 or 0x10BF, give "Unknown". The answer is never null and points to a
// string literal, so callers neither free nor copy it.
const char* imageChannelName(cl_uint code) {
  if (code >= kFirstChannelOrder && code <= 0x10BE)
    return kChannelOrderNames[code - kFirstChannelOrder];
  if (code >= kFirstChannelType && code <= 0x10DF)
    return kChannelTypeNames[code - kFirstChannelType];
  return "Unknown";
}

// Tests the bits from finest to coarsest sharing, one line per set bit: a value of 3 logs the
// fine-grain buffer line, then the coarse-grain one. A value of 0 logs nothing.
void GPUDevice::logSvmCapabilities() const {
  const cl_bitfield caps = QueryDevice<cl_bitfield>(device_, CL_DEVICE_SVM_CAPABILITIES);
  if (caps & (cl_bitfield{1} << 2)) ZQ_LOGE(kSvmTag, "CL_DEVICE_SVM_FINE_GRAIN_SYSTEM");
  if (caps & (cl_bitfield{1} << 1)) ZQ_LOGE(kSvmTag, "CL_DEVICE_SVM_FINE_GRAIN_BUFFER\n");
  if (caps & (cl_bitfield{1} << 0)) ZQ_LOGE(kSvmTag, "CL_DEVICE_SVM_COARSE_GRAIN_BUFFER\n");
}

void GPUDevice::printDeviceInfo() const {
  const cl_device_id d = device_;
  LogDeviceText(d, CL_DEVICE_NAME, "  CL_DEVICE_NAME: \t\t\t%s\n");
  LogDeviceText(d, CL_DEVICE_VENDOR, "  CL_DEVICE_VENDOR: \t\t\t%s\n");
  LogDeviceText(d, CL_DRIVER_VERSION, "  CL_DRIVER_VERSION: \t\t\t%s\n");
  LogDeviceText(d, CL_DEVICE_VERSION, "  CL_DEVICE_VERSION: \t\t\t%s\n");
  LogDeviceText(d, CL_DEVICE_OPENCL_C_VERSION, "  CL_DEVICE_OPENCL_C_VERSION: \t\t%s\n");

  // The type is a bit field, so the tests are independent: a GPU that is also the default device
  // logs two lines.
  const cl_device_type type = QueryDevice<cl_device_type>(d, CL_DEVICE_TYPE);
  if (type & CL_DEVICE_TYPE_CPU) ZQ_LOGD(kTag, "  CL_DEVICE_TYPE:\t\t\t%s\n", "CL_DEVICE_TYPE_CPU");
  if (type & CL_DEVICE_TYPE_GPU) ZQ_LOGD(kTag, "  CL_DEVICE_TYPE:\t\t\t%s\n", "CL_DEVICE_TYPE_GPU");
  if (type & CL_DEVICE_TYPE_ACCELERATOR) {
    ZQ_LOGD(kTag, "  CL_DEVICE_TYPE:\t\t\t%s\n", "CL_DEVICE_TYPE_ACCELERATOR");
  }
  if (type & CL_DEVICE_TYPE_DEFAULT) {
    ZQ_LOGD(kTag, "  CL_DEVICE_TYPE:\t\t\t%s\n", "CL_DEVICE_TYPE_DEFAULT");
  }

  ZQ_LOGD(kTag, "  CL_DEVICE_MAX_COMPUTE_UNITS:\t\t%u\n",
          QueryUint(d, CL_DEVICE_MAX_COMPUTE_UNITS));
  ZQ_LOGD(kTag, "  CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS:\t%u\n",
          QueryUint(d, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS));
  size_t items[3] = {0, 0, 0};
  {
    // The driver answers one size per dimension; the first three are shown.
    std::vector<size_t> all(QueryUint(d, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS) + 3, 0);
    if (Call(Api().clGetDeviceInfo, d, cl_device_info{CL_DEVICE_MAX_WORK_ITEM_SIZES},
             all.size() * sizeof(size_t), static_cast<void*>(all.data()), nullptr) == CL_SUCCESS) {
      for (int i = 0; i < 3; ++i) items[i] = all[i];
    }
  }
  ZQ_LOGD(kTag, "  CL_DEVICE_MAX_WORK_ITEM_SIZES:\t%u / %u / %u \n",
          static_cast<unsigned>(items[0]), static_cast<unsigned>(items[1]),
          static_cast<unsigned>(items[2]));
  ZQ_LOGD(kTag, "  CL_DEVICE_MAX_WORK_GROUP_SIZE:\t%u\n",
          QuerySize(d, CL_DEVICE_MAX_WORK_GROUP_SIZE));
  ZQ_LOGD(kTag, "  CL_DEVICE_MAX_CLOCK_FREQUENCY:\t%u MHz\n",
          QueryUint(d, CL_DEVICE_MAX_CLOCK_FREQUENCY));
  ZQ_LOGD(kTag, "  CL_DEVICE_ADDRESS_BITS:\t\t%u\n", QueryUint(d, CL_DEVICE_ADDRESS_BITS));
  // Shifts the 64-bit byte count before narrowing it: 4 GiB becomes 4096, whereas casting first
  // would leave 0.
  ZQ_LOGD(kTag, "  CL_DEVICE_MAX_MEM_ALLOC_SIZE:\t\t%u MByte\n",
          static_cast<unsigned>(QueryDevice<cl_ulong>(d, CL_DEVICE_MAX_MEM_ALLOC_SIZE) >> 20));
  ZQ_LOGD(kTag, "  CL_DEVICE_GLOBAL_MEM_SIZE:\t\t%u MByte\n",
          static_cast<unsigned>(QueryDevice<cl_ulong>(d, CL_DEVICE_GLOBAL_MEM_SIZE) >> 20));
  ZQ_LOGD(kTag, "  CL_DEVICE_ERROR_CORRECTION_SUPPORT:\t%s\n",
          QueryDevice<cl_bool>(d, CL_DEVICE_ERROR_CORRECTION_SUPPORT) == 1 ? "yes" : "no");
  // 1 is CL_LOCAL, meaning dedicated local memory; any other answer is shown as "global".
  ZQ_LOGD(
      kTag, "  CL_DEVICE_LOCAL_MEM_TYPE:\t\t%s\n",
      QueryDevice<cl_device_local_mem_type>(d, CL_DEVICE_LOCAL_MEM_TYPE) == 1 ? "local" : "global");
  // Bytes to KByte here and for the constant buffer below: 32768 shows as 32.
  ZQ_LOGD(kTag, "  CL_DEVICE_LOCAL_MEM_SIZE:\t\t%u KByte\n",
          static_cast<unsigned>(QueryDevice<cl_ulong>(d, CL_DEVICE_LOCAL_MEM_SIZE) >> 10));
  ZQ_LOGD(
      kTag, "  CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE:\t%u KByte\n",
      static_cast<unsigned>(QueryDevice<cl_ulong>(d, CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE) >> 10));

  // Also a bit field; a queue that supports both modes gives two lines, and one with neither gives
  // none.
  const cl_command_queue_properties queue =
      QueryDevice<cl_command_queue_properties>(d, CL_DEVICE_QUEUE_PROPERTIES);
  if (queue & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) {
    ZQ_LOGD(kTag, "  CL_DEVICE_QUEUE_PROPERTIES:\t\t%s\n",
            "CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE");
  }
  if (queue & CL_QUEUE_PROFILING_ENABLE) {
    ZQ_LOGD(kTag, "  CL_DEVICE_QUEUE_PROPERTIES:\t\t%s\n", "CL_QUEUE_PROFILING_ENABLE");
  }

  ZQ_LOGD(kTag, "  CL_DEVICE_IMAGE_SUPPORT:\t\t%u\n",
          QueryDevice<cl_bool>(d, CL_DEVICE_IMAGE_SUPPORT));
  ZQ_LOGD(kTag, "  CL_DEVICE_MAX_READ_IMAGE_ARGS:\t%u\n",
          QueryUint(d, CL_DEVICE_MAX_READ_IMAGE_ARGS));
  ZQ_LOGD(kTag, "  CL_DEVICE_MAX_WRITE_IMAGE_ARGS:\t%u\n",
          QueryUint(d, CL_DEVICE_MAX_WRITE_IMAGE_ARGS));

  ZQ_LOGD(kTag, "\n  CL_DEVICE_IMAGE <dim>");
  ZQ_LOGD(kTag, "\t\t\t2D_MAX_WIDTH\t %u\n", QuerySize(d, CL_DEVICE_IMAGE2D_MAX_WIDTH));
  ZQ_LOGD(kTag, "\t\t\t\t\t2D_MAX_HEIGHT\t %u\n", QuerySize(d, CL_DEVICE_IMAGE2D_MAX_HEIGHT));
  ZQ_LOGD(kTag, "\t\t\t\t\t3D_MAX_WIDTH\t %u\n", QuerySize(d, CL_DEVICE_IMAGE3D_MAX_WIDTH));
  ZQ_LOGD(kTag, "\t\t\t\t\t3D_MAX_HEIGHT\t %u\n", QuerySize(d, CL_DEVICE_IMAGE3D_MAX_HEIGHT));
  ZQ_LOGD(kTag, "\t\t\t\t\t3D_MAX_DEPTH\t %u\n", QuerySize(d, CL_DEVICE_IMAGE3D_MAX_DEPTH));

  ZQ_LOGD(kTag, "  CL_DEVICE_PREFERRED_VECTOR_WIDTH_<t>\t");
  // A width of 0 for DOUBLE is how OpenCL reports a device without double precision.
  ZQ_LOGD(kTag, "CHAR %u, SHORT %u, INT %u, LONG %u, FLOAT %u, DOUBLE %u\n\n\n",
          QueryUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR),
          QueryUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT),
          QueryUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT),
          QueryUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG),
          QueryUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT),
          QueryUint(d, CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE));
}

// Supported formats belong to a context rather than to the device alone, hence getContext() here,
// where the other two diagnostics use only device_.
void GPUDevice::printSupportedImageFormats() {
  cl_context context = getContext();
  PrintImageFormats(context, CL_MEM_OBJECT_IMAGE2D, "  2D Image Formats Supported (%u)\n");
  PrintImageFormats(context, CL_MEM_OBJECT_IMAGE3D, "  3D Image Formats Supported (%u)\n");
}
