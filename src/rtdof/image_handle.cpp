/*
 * Translates between table-managed image handles and Image objects, with small converters for
 * type, data type, rotation and role values underneath. Both directions follow the same path:
 * reject null or empty input, fetch the shared function table, convert the codes that may be
 * refused, and only then build or prepare the result and attach the optional extras such as
 * descriptors and EXIF text. Exceptions are caught inside the two conversions and turned into
 * YFAILED, so callers need to check only the return code.
 */
#include "rtdof/image_handle.h"

#include "base/logging.h"
#include "rtdof/image_api.h"

namespace zq {

namespace {

constexpr char kTag[] = "";

struct TypePair {
  int32_t yimageCode;
  Image::ImageType imageType;
};

// Both directions search this one table, so a new format needs a single row here. Codes and types
// must stay unique, because the first match wins and a duplicate would break the round trip: 100
// gives NV12, and NV12 gives 100 again.
constexpr TypePair kTypePairs[] = {
    {0, Image::GRAY},   {1, Image::RGB},    {2, Image::BGR},    {3, Image::RGBA},
    {4, Image::BGRA},   {100, Image::NV12}, {101, Image::NV21}, {102, Image::I420},
    {103, Image::YV12}, {200, Image::YUYV}, {201, Image::YVYU}, {202, Image::UYVY},
    {203, Image::VYUY}, {300, Image::P010},
};

// Takes a plain integer so that both directions can share it; the enum values convert implicitly
// when they are passed in.
bool IsKnownDataType(int32_t code) { return code >= 0 && code <= 2; }

bool IsKnownRotation(int32_t rotation) {
  return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

}  // namespace

bool toImageType(int32_t code, Image::ImageType* out) {
  for (const TypePair& pair : kTypePairs) {
    if (pair.yimageCode == code) {
      *out = pair.imageType;
      return true;
    }
  }
  ZQ_LOGE(kTag, "(cvt) Do not supported type: %d", code);
  return false;
}

bool toYImageType(Image::ImageType type, int32_t* out) {
  for (const TypePair& pair : kTypePairs) {
    if (pair.imageType == type) {
      *out = pair.yimageCode;
      return true;
    }
  }
  ZQ_LOGE(kTag, "(cvt y) Do not supported type: %d", static_cast<int>(type));
  return false;
}

bool toImageDataType(int32_t code, Image::DataType* out) {
  if (!IsKnownDataType(code)) {
    ZQ_LOGE(kTag, "ERROR: input YImage data type error");
    return false;
  }
  *out = static_cast<Image::DataType>(code);
  return true;
}

bool toYImageDataType(Image::DataType type, int32_t* out) {
  if (!IsKnownDataType(type)) {
    ZQ_LOGE(kTag, "ERROR: input Image data type error");
    return false;
  }
  *out = static_cast<int32_t>(type);
  return true;
}

bool toImageRotation(int32_t rotation, Image::Rotation* out) {
  if (!IsKnownRotation(rotation)) {
    ZQ_LOGE(kTag, "ERROR: input YImage rotation error");
    return false;
  }
  *out = static_cast<Image::Rotation>(rotation);
  return true;
}

bool toYImageRotation(Image::Rotation rotation, int32_t* out) {
  if (!IsKnownRotation(rotation)) {
    ZQ_LOGE(kTag, "ERROR: input Image rotation error");
    return false;
  }
  *out = static_cast<int32_t>(rotation);
  return true;
}

// Never fails: 4 stays 4, while 5 or -1 becomes 0.
Image::RoleType toImageRoleType(int32_t role) {
  return static_cast<Image::RoleType>(role >= 1 && role <= 4 ? role : 0);
}

int32_t toYImageRoleType(Image::RoleType role) {
  const int32_t value = static_cast<int32_t>(role);
  return value >= 1 && value <= 4 ? value : 0;
}

int32_t clampDataType(int32_t dataType) { return dataType == 1 || dataType == 2 ? dataType : 0; }

// Unlike toImageRotation this cannot fail: 270 stays 270, while 45, 360 or -90 becomes 0.
Image::Rotation clampRotation(int32_t rotation) {
  return static_cast<Image::Rotation>(
      rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0);
}

int32_t clampRotation(Image::Rotation rotation) {
  const int32_t value = static_cast<int32_t>(rotation);
  return value == 90 || value == 180 || value == 270 ? value : 0;
}

int imageHandleToImage(YImage* handle, Image& out) {
  try {
    if (handle == nullptr) return YFAILED;
    const YImageApis* apis = GetImageApis();
    if (apis == nullptr) return YFAILED;

    Image::DataType dataType;
    Image::ImageType type;
    Image::Rotation rotation;
    // The checks short-circuit, so the first unsupported code ends the conversion and the locals
    // are read only after all three were filled.
    if (!toImageDataType(apis->GetDataType(handle), &dataType) ||
        !toImageType(apis->GetImageType(handle), &type) ||
        !toImageRotation(apis->GetRotation(handle), &rotation)) {
      return YFAILED;
    }

    // The constructor gets the stride size, which describes the memory layout; the visible size
    // follows separately through setImageWH.
    Image image(apis->GetStrideWidth(handle), apis->GetStrideHeight(handle), apis->GetData1(handle),
                apis->GetData2(handle), apis->GetData3(handle), type, dataType, rotation);
    image.setImageWH(apis->GetWidth(handle), apis->GetHeight(handle));

    int32_t* fds = nullptr;
    int32_t fdCount = 0;
    // Descriptors are optional: a handle without them still converts, just with none set on the
    // image.
    if (apis->GetIonFd(handle, &fds, &fdCount) == YSUCCESS && fds != nullptr && fdCount >= 1) {
      image.setIonFd(fds, fdCount);
    }
    if (const char* moduleInfo = apis->GetExifModuleInfo(handle)) {
      image.setExifModuleInfo(moduleInfo);
    }
    image.setExifRoleType(toImageRoleType(apis->GetExifRoleType(handle)));

    // Assigned last, so the earlier failure returns leave the caller's image as it was.
    out = image;
    return 0;
  } catch (...) {
    return YFAILED;
  }
}

int imageToImageHandle(const Image& image, YImage* handle) {
  try {
    if (image.empty()) {
      ZQ_LOGW(kTag, "imageToImageHandle image null return YFAILED !!!");
      return YFAILED;
    }
    if (handle == nullptr) return YFAILED;
    Image copy(image);
    const YImageApis* apis = GetImageApis();
    if (apis == nullptr) return YFAILED;

    int32_t type;
    int32_t rotation;
    // Both codes are settled before the first call that changes the handle, so an unsupported
    // format or rotation leaves it untouched.
    if (!toYImageType(copy.imageType(), &type) || !toYImageRotation(copy.rotation(), &rotation)) {
      return YFAILED;
    }
    // The handle must describe the image before anything else is set on it.
    if (apis->Prepare(handle, copy.width(), copy.height(), copy.data1(), copy.data2(), copy.data3(),
                      type) != YSUCCESS) {
      return YFAILED;
    }
    apis->SetRotation(handle, rotation);
    apis->SetRealSize(handle, copy.realWidth(), copy.realHeight());

    int* fds = nullptr;
    int fdCount = 0;
    if (copy.ionFd(&fds, &fdCount) && fds != nullptr && fdCount >= 1) {
      apis->SetIonFd(handle, fds, fdCount);
    }
    // Derived from the type code, not from the image's own data type: P010 maps to 300 and gives
    // 2, NV12 maps to 100 and gives 0.
    apis->SetDataType(handle, type == 300 ? 2 : 0);
    if (const char* moduleInfo = copy.exifModuleInfo()) {
      apis->SetExifModuleInfo(handle, moduleInfo);
    }
    apis->SetExifRoleType(handle, toYImageRoleType(copy.exifRoleType()));
    return 0;
  } catch (...) {
    return YFAILED;
  }
}

}  // namespace zq
