// The exported image function table: YImage handles over the caller's planes
// or over one block the handle owns.
//
// Every entry is an unmangled C function that never lets an exception out:
// the entries that log or allocate run their body under a catch-all that
// answers YFAILED; the plain getters neither log nor allocate. Layout numbers
// are computed in 64-bit integers and a layout whose total does not fit an
// int32 is refused, so a block is never smaller than the image it describes.
#include "rtdof/image_api.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/logging.h"

static_assert(sizeof(void*) == 8, "the exported tables are laid out for 64-bit targets");
// The slots are counted in 8-byte pointers: 38 x 8 = 304 bytes, with the last slot at 37 x 8 =
// 296.
static_assert(sizeof(YImageApis) == 304, "YImageApis is 38 function pointers");
static_assert(offsetof(YImageApis, GetVersion) == 37 * 8, "YImageApis slot order");
// Users of the exported table depend on these offsets, so a field that moves breaks them without a
// link error. ionFd starts at 124 and ionFdCount at 136, which leaves 12 bytes, room for three
// int32 descriptors; the count ends at 140 and 8-byte alignment pads the record to 144.
static_assert(offsetof(YImage, data1) == 32 && offsetof(YImage, intParam) == 56 &&
                  offsetof(YImage, exifModuleInfo) == 64 && offsetof(YImage, sizeRatio) == 120 &&
                  offsetof(YImage, ionFd) == 124 && offsetof(YImage, ionFdCount) == 136 &&
                  sizeof(YImage) == 144,
              "YImage record layout");
static_assert(sizeof(YImageSize) == 8, "YImageSize is two int32");

namespace {

constexpr char kTag[] = "";
constexpr char kYImageTag[] = "yimage";
constexpr char kTableVersion[] = ZYR_APIS_VERSION;
// Compared for equality with the size the caller passes, as is the version text, so adding a slot
// turns away callers built with the former header.
constexpr int32_t kTableSize = static_cast<int32_t>(sizeof(YImageApis));

// Runs an entry's body; an exception becomes YFAILED.
template <typename Body>
int32_t Guarded(Body&& body) noexcept {
  // Nothing is rolled back when a body throws: what it had already written to the handle stays
  // written.
  try {
    return body();
  } catch (...) {
    return YFAILED;
  }
}

// Drives both the 3/2 total in ComputeLayout and the 1.5 sizeRatio in ApplyGeometry, so the two
// stay in agreement for a type.
bool IsYuv420(int32_t type) { return (type >= 100 && type <= 103) || type == 300; }

// Channels of a type code; an unknown code is laid out as three channels.
int32_t ChannelsOf(int32_t type) {
  switch (type) {
    case 0:
    case 100:
    case 101:
    case 102:
    case 103:
    case 300:
      return 1;
    case 1:
    case 2:
      return 3;
    case 3:
    case 4:
      return 4;
    case 200:
    case 201:
    case 202:
    case 203:
      return 2;
    // An unknown type is logged but not refused: type 7 goes on as three channels, and Allocate
    // and Prepare can still succeed with it.
    default:
      ZQ_LOGE(kTag, "Invalid image type: %d for image", type);
      return 3;
  }
}

// Bytes per channel value of a data type code; an unknown code counts 1.
int32_t ElemSizeOf(int32_t dataType) {
  // The codes are not in order of size: code 1 means 4 bytes and code 2 means 2, so a
  // three-channel pixel takes 12 bytes with code 1 and 6 with code 2.
  switch (dataType) {
    case 0:
      return 1;
    case 1:
      return 4;
    case 2:
      return 2;
    default:
      ZQ_LOGE(kTag, "Invalid data type %d for image", dataType);
      return 1;
  }
}

// Sizes in bytes, derived from the stride size and not from the real size. They are collected here
// first, so that a refused layout leaves the handle's own numbers untouched.
struct Layout {
  int32_t elemSize;
  int32_t pixelSize;
  int32_t rowSize;
  int32_t planeSize;
  int32_t totalSize;
};

// The layout numbers of a stride size; false when the total exceeds INT32_MAX
// bytes. totalSize is planeSize x 1.5 truncated for the 4:2:0 types.
bool ComputeLayout(int32_t strideWidth, int32_t strideHeight, int32_t channels, bool yuv420,
                   int32_t elemSize, Layout* out) {
  // Each product is bounded before the next, so none can overflow 64 bits.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // Example: 1920 x 1080 of type 100 with one-byte values gives pixelSize 1, rowSize 1920,
  // planeSize 2073600 and totalSize 3110400. A 30000 x 30000 image of type 3 is refused at the
  // plane, which would need 3600000000 bytes.
  const int64_t pixelSize = static_cast<int64_t>(channels) * elemSize;
  if (pixelSize < 0 || pixelSize > kMax) return false;
  const int64_t rowSize = pixelSize * strideWidth;
  if (rowSize < 0 || rowSize > kMax) return false;
  const int64_t planeSize = rowSize * strideHeight;
  if (planeSize < 0 || planeSize > kMax) return false;
  // The 4:2:0 total needs a check of its own: 40000 x 40000 single bytes give a plane of
  // 1600000000, which fits, but a total of 2400000000, which does not. Multiplying before dividing
  // rounds an odd plane down once, so 9 bytes give 13.
  const int64_t totalSize = yuv420 ? planeSize * 3 / 2 : planeSize;
  if (totalSize > kMax) return false;
  out->elemSize = elemSize;
  out->pixelSize = static_cast<int32_t>(pixelSize);
  out->rowSize = static_cast<int32_t>(rowSize);
  out->planeSize = static_cast<int32_t>(planeSize);
  out->totalSize = static_cast<int32_t>(totalSize);
  return true;
}

// The layout fields are written here and nowhere else after the zero-filled creation, which keeps
// pixelSizeCopy equal to pixelSize.
void ApplyLayout(YImage* h, const Layout& layout) {
  h->elemSize = layout.elemSize;
  h->pixelSize = layout.pixelSize;
  h->pixelSizeCopy = layout.pixelSize;
  h->rowSize = layout.rowSize;
  h->planeSize = layout.planeSize;
  h->totalSize = layout.totalSize;
}

// Forgets the descriptors without closing them; closing stays with the caller.
void ClearIonFds(YImage* h) {
  for (int32_t& fd : h->ionFd) fd = 0;
  h->ionFdCount = 0;
}

// ownsData alone decides whether data1 is freed: planes handed to Prepare belong to the caller and
// are merely forgotten. data2 and data3 are not freed, since an owning handle has a single block.
// Clearing the flag and the pointers makes a repeated call do nothing.
void FreeOwnedData(YImage* h) {
  if (h->ownsData != 0) std::free(h->data1);
  h->ownsData = 0;
  h->data1 = nullptr;
  h->data2 = nullptr;
  h->data3 = nullptr;
}

// A fresh geometry: real size = stride size, rotation 0, the descriptive
// fields cleared, channels and size ratio from the type.
void ApplyGeometry(YImage* h, int32_t strideWidth, int32_t strideHeight, int32_t type,
                   int32_t dataType, int32_t channels) {
  h->realWidth = strideWidth;
  h->realHeight = strideHeight;
  h->strideWidth = strideWidth;
  h->strideHeight = strideHeight;
  h->imageType = type;
  h->dataType = dataType;
  // Whatever a caller had set before (rotation, parameters, role type, descriptors, text) is lost
  // from here on, so those setters belong after Allocate or Prepare. The data pointers, the store
  // mode and ownsData are left to the calling entry.
  h->rotation = 0;
  h->reserved = 0;
  h->intParam = 0;
  std::free(h->exifModuleInfo);
  h->exifModuleInfo = nullptr;
  h->floatParam0 = 0.0f;
  h->floatParam1 = 0.0f;
  h->floatParam2 = 0.0f;
  h->exifRoleType = 0;
  ClearIonFds(h);
  h->channels = channels;
  h->sizeRatio = IsYuv420(type) ? 1.5f : 1.0f;
}

// ---- Entries ---------------------------------------------------------------------

int32_t CreateHandle(YImage** out) {
  return Guarded([&]() -> int32_t {
    if (out == nullptr) {
      ZQ_LOGE(kTag, "[YImage] createHandle, handle is null pointer.");
      return YINVALID_HANDLE;
    }
    *out = static_cast<YImage*>(std::calloc(1, sizeof(YImage)));
    // The zero fill of calloc is the state the other entries start from: no planes, no owned
    // block, store mode 0 and stride size 0. IsEmpty answers 1 until Allocate or Prepare succeeds.
    if (*out == nullptr) {
      ZQ_LOGE(kTag, "[YImage] createHandle, no memory for the handle.");
      return YNO_MEMORY;
    }
    ZQ_LOGV(kTag, "%s *handle = %p", "CreateHandle", static_cast<void*>(*out));
    return YSUCCESS;
  });
}

int32_t ReleaseHandle(YImage** handle) {
  return Guarded([&]() -> int32_t {
    ZQ_LOGV(kTag, "%s *releaseHandle = %p", "ReleaseHandle",
            handle != nullptr ? static_cast<void*>(*handle) : nullptr);
    if (handle == nullptr || *handle == nullptr) return YINVALID_HANDLE;
    YImage* h = *handle;
    FreeOwnedData(h);
    std::free(h->exifModuleInfo);
    h->exifModuleInfo = nullptr;
    ZQ_LOGV(kTag, "%s *handle = %p", "ReleaseHandle", static_cast<void*>(h));
    // The caller's variable is cleared after this, so a second release through it answers
    // YINVALID_HANDLE. Other copies of the pointer are not reached and must not be used again.
    std::free(h);
    *handle = nullptr;
    return YSUCCESS;
  });
}

int32_t Allocate(YImage* h, int32_t strideWidth, int32_t strideHeight, int32_t type,
                 int32_t dataType, int32_t storeMode) {
  return Guarded([&]() -> int32_t {
    if (h == nullptr) {
      ZQ_LOGE(kTag, "[YImage] Allocate, handle is null pointer.");
      return YINVALID_HANDLE;
    }
    if (strideWidth < 1 || strideHeight < 1) {
      ZQ_LOGE(kTag, "[YImage] createHandle, invalid param sw: %d, sh: %d", strideWidth,
              strideHeight);
      return YINVALID_PARAM;
    }
    // The plane getters answer only for the three modes: a handle of another
    // mode would hold a block that no getter hands out.
    if (storeMode < YIMAGE_STORE_ONE_BUFFER || storeMode > YIMAGE_STORE_Y_U_V) {
      ZQ_LOGE(kTag, "[YImage] Allocate, invalid store mode: %d", storeMode);
      return YINVALID_PARAM;
    }
    const int32_t channels = ChannelsOf(type);
    Layout layout;
    if (!ComputeLayout(strideWidth, strideHeight, channels, IsYuv420(type), ElemSizeOf(dataType),
                       &layout)) {
      ZQ_LOGE(kTag, "[YImage] Allocate, image too large: sw: %d, sh: %d, type: %d", strideWidth,
              strideHeight, type);
      return YINVALID_PARAM;
    }
    // The new block is obtained before the old one goes, so a failed call leaves the handle with
    // its previous image. The size is at least 1, because both strides, the channels and the
    // element size are.
    void* block = std::calloc(static_cast<size_t>(layout.totalSize), 1);
    if (block == nullptr) {
      ZQ_LOGE(kTag, "[YImage] Allocate, no memory for %d bytes", layout.totalSize);
      return YINVALID_PARAM;
    }
    // Has to run before the assignments below: it frees by the old ownsData and data1 and then
    // clears both, which would lose the new block if it came later.
    FreeOwnedData(h);
    ApplyGeometry(h, strideWidth, strideHeight, type, dataType, channels);
    ApplyLayout(h, layout);
    h->ownsData = 1;
    h->storeMode = storeMode;
    h->data1 = block;
    ZQ_LOGD(kTag, "[imagedata][MEM] malloc ptr: %p, total = %d\n", block, h->totalSize);
    ZQ_LOGV(kTag, "%s handle = %p", "Allocate", static_cast<void*>(h));
    return YSUCCESS;
  });
}

int32_t Prepare(YImage* h, int32_t strideWidth, int32_t strideHeight, void* data1, void* data2,
                void* data3, int32_t type) {
  return Guarded([&]() -> int32_t {
    if (h == nullptr) {
      ZQ_LOGE(kTag, "[YImage] Prepare, handle is null pointer.");
      return YINVALID_HANDLE;
    }
    if (strideWidth < 1 || strideHeight < 1) {
      ZQ_LOGE(kTag, "[YImage] Prepare, invalid param sw: %d, sh: %d", strideWidth, strideHeight);
      return YINVALID_PARAM;
    }
    // Planes are filled from the front: data1 is required, and data3 is accepted only together
    // with data2.
    if (data1 == nullptr || (data2 == nullptr && data3 != nullptr)) {
      ZQ_LOGE(kTag, "[YImage] Prepare, invalid data: data(%p)/data2(%p)/data3(%p)", data1, data2,
              data3);
      return YINVALID_PARAM;
    }
    const int32_t channels = ChannelsOf(type);
    Layout layout;
    // A prepared image starts with one-byte values; a caller with wider ones calls SetDataType
    // afterwards, which recomputes the sizes. The numbers follow from strides and type alone and
    // are not compared with the planes, so the caller must supply planes large enough for them.
    if (!ComputeLayout(strideWidth, strideHeight, channels, IsYuv420(type), ElemSizeOf(0),
                       &layout)) {
      ZQ_LOGE(kTag, "[YImage] Prepare, image too large: sw: %d, sh: %d, type: %d", strideWidth,
              strideHeight, type);
      return YINVALID_PARAM;
    }
    // A block from an earlier Allocate goes now: the handle describes the
    // caller's planes from here on.
    FreeOwnedData(h);
    ApplyGeometry(h, strideWidth, strideHeight, type, 0, channels);
    ApplyLayout(h, layout);
    // One plane gives mode 0, two give 1 and three give 2; GetData2 and GetData3 answer according
    // to this mode.
    h->storeMode = data2 == nullptr ? 0 : (data3 == nullptr ? 1 : 2);
    h->data1 = data1;
    h->data2 = h->storeMode >= 1 ? data2 : nullptr;
    h->data3 = h->storeMode == 2 ? data3 : nullptr;
    ZQ_LOGD(kTag, "[imagedata][Mem] StoreMode: %d, size: %d\n", h->storeMode, h->planeSize);
    ZQ_LOGV(kTag, "%s handle = %p", "Prepare", static_cast<void*>(h));
    return YSUCCESS;
  });
}

int32_t SetDataType(YImage* h, int32_t dataType) {
  return Guarded([&]() -> int32_t {
    if (h == nullptr) return YINVALID_HANDLE;
    // An allocated block keeps the layout it was made for.
    if (h->ownsData != 0 || h->dataType == dataType) return YSUCCESS;
    Layout layout;
    // Works from the strides and channels stored by Prepare. On a handle fresh from CreateHandle
    // these are 0, so the row, plane and total sizes come out 0, and a later Prepare sets the data
    // type back to 0.
    if (!ComputeLayout(h->strideWidth, h->strideHeight, h->channels, IsYuv420(h->imageType),
                       ElemSizeOf(dataType), &layout)) {
      ZQ_LOGE(kTag, "[YImage] SetDataType, image too large for data type %d", dataType);
      return YINVALID_PARAM;
    }
    // Reached only with a layout that fits, so a refused data type leaves the old type and sizes
    // in place. An unknown code is stored as given, while its sizes count one byte per value.
    h->dataType = dataType;
    ApplyLayout(h, layout);
    return YSUCCESS;
  });
}

int32_t SetRealSize(YImage* h, int32_t width, int32_t height) {
  return Guarded([&]() -> int32_t {
    if (h == nullptr) return YINVALID_HANDLE;
    // The real size is the used part of the stride area, such as 1920 x 1080 within 1920 x 1088.
    // The layout numbers do not change with it, since they follow the strides. Before Allocate or
    // Prepare the strides are 0, so every size is refused.
    if (width < 1 || height < 1 || width > h->strideWidth || height > h->strideHeight) {
      ZQ_LOGE(kYImageTag, "real w/h(%d/%d) must equal or less than stride w/h(%d/%d)", width,
              height, h->strideWidth, h->strideHeight);
      return YINVALID_PARAM;
    }
    h->realWidth = width;
    h->realHeight = height;
    return YSUCCESS;
  });
}

int32_t SetIonFd(YImage* h, const int32_t* fds, int32_t count) {
  return Guarded([&]() -> int32_t {
    if (h == nullptr) return YINVALID_HANDLE;
    // Cleared before the checks, so a refused call leaves the handle with no descriptors instead
    // of the former set.
    ClearIonFds(h);
    ZQ_LOGD(kTag, "[YImage] input ionFdSize = %d", count);
    // This bound keeps the loop below from writing past the end of ionFd.
    if (count > YIMAGE_MAX_ION_FDS) {
      ZQ_LOGE(kTag, "[YImage] setIonFd failed, size > %d!", YIMAGE_MAX_ION_FDS);
      return YINVALID_PARAM;
    }
    if (fds == nullptr || count < 1) {
      ZQ_LOGE(kTag, "[YImage] setIonFd failed, ion fd is a null pointer or size <= 0!");
      return YINVALID_PARAM;
    }
    for (int32_t i = 0; i < count; ++i) {
      ZQ_LOGD(kTag, "[YImage] fd[%d] = %d", i, fds[i]);
      if (fds[i] <= 0) {
        ZQ_LOGE(kTag, "[YImage] ion fd has value <= 0!");
        // Drops the entries already copied, so the set is stored whole or not at all: with 5, 6, 0
        // the first two are written, the third is refused and all are zeroed again.
        ClearIonFds(h);
        return YINVALID_PARAM;
      }
      h->ionFd[i] = fds[i];
    }
    h->ionFdCount = count;
    return YSUCCESS;
  });
}

int32_t GetIonFd(YImage* h, int32_t** fds, int32_t* count) {
  return Guarded([&]() -> int32_t {
    if (fds == nullptr || count == nullptr) {
      ZQ_LOGE(kTag, "[YImage] get ion fd failed, parameter is a null pointer!");
      return YINVALID_PARAM;
    }
    if (h == nullptr) return YINVALID_HANDLE;
    // With nothing stored the caller's variables stay untouched. On success the pointer leads into
    // the record itself: it is valid until ReleaseHandle, and the next SetIonFd, Allocate or
    // Prepare changes what it shows.
    if (h->ionFdCount <= 0) return YFAILED;
    *fds = h->ionFd;
    *count = h->ionFdCount;
    return YSUCCESS;
  });
}

// The stored text as the record's own buffer: grown (and zero-filled) for a
// longer text, zero-filled first for a shorter one; a null text clears it.
int32_t SetExifModuleInfo(YImage* h, const char* text) {
  return Guarded([&]() -> int32_t {
    if (h == nullptr) return YINVALID_HANDLE;
    if (text == nullptr) {
      std::free(h->exifModuleInfo);
      h->exifModuleInfo = nullptr;
      return YSUCCESS;
    }
    const size_t newLength = std::strlen(text);
    char* stored = h->exifModuleInfo;
    const size_t oldLength = stored != nullptr ? std::strlen(stored) : 0;
    // An empty text on a handle without one allocates nothing, so GetExifModuleInfo goes on
    // answering null.
    if (stored == nullptr && newLength == 0) return YSUCCESS;

    // A text that lies inside the stored buffer (a caller handing back what
    // GetExifModuleInfo gave) would be wiped or moved below: copy it first.
    const uintptr_t textAddress = reinterpret_cast<uintptr_t>(text);
    // The addresses are compared as integers because ordering pointers into unrelated objects has
    // no specified result.
    const uintptr_t storedAddress = reinterpret_cast<uintptr_t>(stored);
    char* aliasCopy = nullptr;
    // The end is included, so an empty text that is the stored terminator also counts as inside.
    // Example: with "abcdef" stored and a text pointing at its "ef", the lengths are 6 and 2; "ef"
    // is copied aside, the six bytes are zeroed and "ef" is written at the front.
    if (stored != nullptr && textAddress >= storedAddress &&
        textAddress <= storedAddress + oldLength) {
      aliasCopy = static_cast<char*>(std::malloc(newLength + 1));
      if (aliasCopy == nullptr) {
        ZQ_LOGE(kYImageTag, "realloc info buffer fail");
        return YNO_MEMORY;
      }
      std::memcpy(aliasCopy, text, newLength + 1);
      text = aliasCopy;
    }

    if (stored == nullptr || newLength > oldLength) {
      // With nothing stored realloc acts as malloc. When it fails the old block remains valid and
      // the handle still points to it, so the former text survives the error; the result is
      // therefore kept in its own variable until checked.
      char* grown = static_cast<char*>(std::realloc(stored, newLength + 1));
      if (grown == nullptr) {
        std::free(aliasCopy);
        ZQ_LOGE(kYImageTag, "realloc info buffer fail");
        return YNO_MEMORY;
      }
      std::memset(grown, 0, newLength + 1);
      h->exifModuleInfo = grown;
    } else if (newLength < oldLength) {
      // Removes the tail of the longer text, which would otherwise remain in the buffer behind the
      // new terminator.
      std::memset(stored, 0, oldLength);
    }
    // Skips the copy when the buffer already holds the text: the same text set again, or an empty
    // one after the wipe. The copy fits, since the buffer has at least newLength + 1 bytes on each
    // path to this line.
    if (std::strcmp(h->exifModuleInfo, text) != 0) {
      std::memcpy(h->exifModuleInfo, text, newLength + 1);
    }
    std::free(aliasCopy);
    return YSUCCESS;
  });
}

// Plain setters and getters: no message, no allocation.

int32_t SetRotation(YImage* h, int32_t rotation) {
  // The value is neither checked nor applied: width, height and strides keep their order whatever
  // the rotation.
  if (h == nullptr) return YINVALID_HANDLE;
  h->rotation = rotation;
  return YSUCCESS;
}

int32_t SetExifRoleType(YImage* h, int32_t roleType) {
  if (h == nullptr) return YINVALID_HANDLE;
  h->exifRoleType = roleType;
  return YSUCCESS;
}

int32_t SetIntParam(YImage* h, int32_t value) {
  if (h == nullptr) return YINVALID_HANDLE;
  h->intParam = value;
  return YSUCCESS;
}

int32_t SetFloatParam0(YImage* h, float value) {
  if (h == nullptr) return YINVALID_HANDLE;
  h->floatParam0 = value;
  return YSUCCESS;
}

int32_t SetFloatParam1(YImage* h, float value) {
  if (h == nullptr) return YINVALID_HANDLE;
  h->floatParam1 = value;
  return YSUCCESS;
}

int32_t SetFloatParam2(YImage* h, float value) {
  if (h == nullptr) return YINVALID_HANDLE;
  h->floatParam2 = value;
  return YSUCCESS;
}

// In these getters a null handle reads as 0, which a caller cannot tell from a stored 0; the
// setters report it as YINVALID_HANDLE.
int32_t GetImageType(const YImage* h) { return h != nullptr ? h->imageType : 0; }
int32_t GetDataType(const YImage* h) { return h != nullptr ? h->dataType : 0; }
int32_t GetWidth(const YImage* h) { return h != nullptr ? h->realWidth : 0; }
int32_t GetHeight(const YImage* h) { return h != nullptr ? h->realHeight : 0; }
int32_t GetStrideWidth(const YImage* h) { return h != nullptr ? h->strideWidth : 0; }
int32_t GetStrideHeight(const YImage* h) { return h != nullptr ? h->strideHeight : 0; }
int32_t GetRotation(const YImage* h) { return h != nullptr ? h->rotation : 0; }
int32_t GetTotalSize(const YImage* h) { return h != nullptr ? h->totalSize : 0; }
int32_t GetChannels(const YImage* h) { return h != nullptr ? h->channels : 0; }
int32_t GetPixelSize(const YImage* h) { return h != nullptr ? h->pixelSize : 0; }
int32_t GetExifRoleType(const YImage* h) { return h != nullptr ? h->exifRoleType : 0; }
int32_t GetIntParam(const YImage* h) { return h != nullptr ? h->intParam : 0; }
float GetFloatParam0(const YImage* h) { return h != nullptr ? h->floatParam0 : 0.0f; }
float GetFloatParam1(const YImage* h) { return h != nullptr ? h->floatParam1 : 0.0f; }
float GetFloatParam2(const YImage* h) { return h != nullptr ? h->floatParam2 : 0.0f; }

YImageSize GetSize(const YImage* h) {
  YImageSize size = {0, 0};
  if (h != nullptr) size = {h->realWidth, h->realHeight};
  return size;
}

YImageSize GetStrideSize(const YImage* h) {
  YImageSize size = {0, 0};
  if (h != nullptr) size = {h->strideWidth, h->strideHeight};
  return size;
}

void* GetData1(const YImage* h) {
  // A fresh handle passes the mode test with mode 0 and still answers null, because its data1 is
  // null.
  return h != nullptr && h->storeMode >= 0 && h->storeMode <= 2 ? h->data1 : nullptr;
}
void* GetData2(const YImage* h) {
  return h != nullptr && (h->storeMode == 1 || h->storeMode == 2) ? h->data2 : nullptr;
}
void* GetData3(const YImage* h) { return h != nullptr && h->storeMode == 2 ? h->data3 : nullptr; }

// Looks at data1 alone, which is enough because Prepare refuses planes without it and Allocate
// sets it.
int32_t IsEmpty(const YImage* h) { return h == nullptr || h->data1 == nullptr ? 1 : 0; }

const char* GetExifModuleInfo(const YImage* h) {
  // Hands out the record's own buffer, not a copy. SetExifModuleInfo may move or overwrite it, and
  // Allocate, Prepare and ReleaseHandle free it, so the pointer must not be kept across those
  // calls.
  return h != nullptr ? h->exifModuleInfo : nullptr;
}

const char* GetVersion() { return kTableVersion; }

// Filled by position, so the order has to match the members of YImageApis. Neighbours of the same
// signature, such as GetWidth and GetHeight, could be swapped without a compile error, and the
// size check above would not notice.
constexpr YImageApis kApis = {
    CreateHandle,      ReleaseHandle,     Allocate,        Prepare,         SetDataType,
    SetRealSize,       SetIonFd,          GetImageType,    GetDataType,     GetWidth,
    GetHeight,         GetSize,           GetStrideWidth,  GetStrideHeight, GetStrideSize,
    SetRotation,       GetRotation,       GetData1,        GetData2,        GetData3,
    GetIonFd,          GetTotalSize,      GetChannels,     GetPixelSize,    IsEmpty,
    SetExifModuleInfo, GetExifModuleInfo, SetExifRoleType, GetExifRoleType, SetIntParam,
    GetIntParam,       SetFloatParam0,    GetFloatParam0,  SetFloatParam1,  GetFloatParam1,
    SetFloatParam2,    GetFloatParam2,    GetVersion,
};

// A function-local static is built on the first call, under the language's own guard, so the mutex
// is ready even for a caller that runs during static initialisation.
std::recursive_mutex& ApisMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

YImageApis g_processApis{};
std::atomic<bool> g_processApisFilled{false};

}  // namespace

// Answers 1 for a filled table and 0 for a refusal, unlike the entries of the table, which answer
// with the Y codes. A refused call leaves the caller's table untouched.
extern "C" ZYR_EXPORT int32_t zyr_image_get_apis_lite(YImageApis* apis, int32_t size,
                                                      const char* version) {
  try {
    if (apis == nullptr) {
      ZQ_LOGE(kYImageTag, "apis is nullptr");
      return 0;
    }
    if (version == nullptr) {
      ZQ_LOGE(kYImageTag, "ver is nullptr");
      return 0;
    }
    ZQ_LOGD(kYImageTag, "addr: %p, api size: %d, ver: %s", static_cast<void*>(apis), size, version);
    // Size and version must both match exactly: the table is copied whole into the caller's
    // memory, so a caller with a smaller table would be written past its end.
    if (size != kTableSize || std::strcmp(version, kTableVersion) != 0) {
      ZQ_LOGE(kYImageTag, "ERROR: unidentification header file, api ver: %s", version);
      return 0;
    }
    *apis = kApis;
    return 1;
  } catch (...) {
    return 0;
  }
}

namespace zq {

const YImageApis* GetImageApis() {
  // Once the table is filled, callers take no lock. This acquire load pairs with the release store
  // below, so a thread that sees the flag also sees the complete table.
  if (g_processApisFilled.load(std::memory_order_acquire)) return &g_processApis;
  try {
    std::lock_guard<std::recursive_mutex> lock(ApisMutex());
    // Checked again under the lock, because another thread may have filled the table while this
    // one waited. The relaxed load is enough here, since the mutex already orders the two threads.
    if (!g_processApisFilled.load(std::memory_order_relaxed)) {
      // Fills the table through the exported entry, with its own size and version. The flag stays
      // false on failure, so a later call tries again.
      if (zyr_image_get_apis_lite(&g_processApis, kTableSize, kTableVersion) != 1) {
        ZQ_LOGE(kTag, "[KIMG] create api failed");
        return nullptr;
      }
      g_processApisFilled.store(true, std::memory_order_release);
    }
    return &g_processApis;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace zq
