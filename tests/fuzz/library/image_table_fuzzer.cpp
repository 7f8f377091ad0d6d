// libFuzzer target: the exported image table (zyr_image_get_apis_lite) on
// the records a caller hands in.
//
// The input is a stream of operations on two handles (table_fuzz_input.h):
// Allocate and Prepare with any geometry, type, data type, store mode and
// planes; the setters with any value; release and re-creation; every entry
// on a null handle; the table request with any size and version.
//
// Checks: each call answers the documented code for its arguments (0, 10,
// 11); a refused call leaves the record as it was; after every call the
// layout numbers of the record are those of its stride size, type and data
// type; an allocated block holds totalSize bytes (written whole under
// AddressSanitizer); the getters give back what the setters stored. Blocks
// above 4 MiB are not requested (the run stays small); the refusals above
// INT32_MAX bytes are.
#include <zq/yimage_api.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "table_fuzz_input.h"

namespace {

using zqfuzz::Check;
using zqfuzz::Cursor;

// The limit is inclusive: a 2048 x 2048 image of type 0 and data type 0 takes exactly 4194304
// bytes and is still allocated.
constexpr int64_t kMaxBlock = 4 << 20;
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The table is filled on the first call and kept for the life of the process. Size and version
// must both match here, the same rule FillTable tests with values from the input.
const YImageApis& Apis() {
  static const YImageApis apis = [] {
    YImageApis table{};
    Check(zyr_image_get_apis_lite(&table, static_cast<int32_t>(sizeof(table)), ZYR_APIS_VERSION) ==
          1);
    return table;
  }();
  return apis;
}

// The 4:2:0 types count as one channel because only their luma plane is measured here; TotalOf
// adds the chroma with its factor 3 / 2. An unlisted type is not refused: it is laid out with
// three channels.
int64_t ChannelsOf(int32_t type) {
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
    default:
      return 3;
  }
}

// Bytes of one sample. Values other than 1 and 2, negative ones included, count as one byte, so an
// unknown data type does not make a request invalid.
int64_t ElemOf(int32_t dataType) { return dataType == 1 ? 4 : dataType == 2 ? 2 : 1; }

bool Is420(int32_t type) { return (type >= 100 && type <= 103) || type == 300; }

// The total bytes of a layout, or -1 when a step leaves the int32 range.
int64_t TotalOf(int32_t w, int32_t h, int32_t type, int32_t dataType) {
  if (w < 1 || h < 1) return -1;
  // All steps are taken in 64 bits and tested one by one. A row is at most 16 * INT32_MAX, and
  // once it has passed the test, its product with h stays below 2^62, so nothing here can wrap.
  const int64_t row = ChannelsOf(type) * ElemOf(dataType) * w;
  if (row > kInt32Max) return -1;
  const int64_t plane = row * h;
  if (plane > kInt32Max) return -1;
  // The plane may fit while the total does not: 40000 x 40000 of type 101 has a plane of
  // 1600000000 bytes but a total of 2400000000, hence -1. Odd products round down: 5 x 5 gives 75
  // / 2 = 37.
  const int64_t total = Is420(type) ? plane * 3 / 2 : plane;
  return total > kInt32Max ? -1 : total;
}

// Compares the bytes of the record itself. Pointers count as addresses only, so a change inside a
// block they point to is not seen.
bool SameRecord(const YImage& a, const YImage& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// The layout numbers of a record follow its geometry.
void CheckLayout(const YImage* h) {
  // A 0 x 0 record would fail the checks below, since TotalOf gives -1 for it and the real size
  // has to be at least 1.
  if (h->strideWidth == 0 && h->strideHeight == 0) return;  // never given a geometry
  const int64_t elem = ElemOf(h->dataType);
  const int64_t pixel = ChannelsOf(h->imageType) * elem;
  Check(h->elemSize == elem && h->pixelSize == pixel && h->pixelSizeCopy == pixel);
  Check(h->channels == ChannelsOf(h->imageType));
  Check(h->rowSize == pixel * h->strideWidth);
  // The product is widened first, so that a plane size that wrapped in the library shows up
  // instead of wrapping the same way here.
  Check(h->planeSize == static_cast<int64_t>(h->rowSize) * h->strideHeight);
  Check(h->totalSize == TotalOf(h->strideWidth, h->strideHeight, h->imageType, h->dataType));
  Check(h->sizeRatio == (Is420(h->imageType) ? 1.5f : 1.0f));
  Check(h->realWidth >= 1 && h->realWidth <= h->strideWidth && h->realHeight >= 1 &&
        h->realHeight <= h->strideHeight);
  Check(h->ionFdCount >= 0 && h->ionFdCount <= YIMAGE_MAX_ION_FDS);
  Check(h->storeMode >= 0 && h->storeMode <= 2);
}

// Works out from the arguments alone whether the table has to accept them, then compares its
// answer and the record with that. The five numbers are read in the order ImageSeeds writes them.
void Allocate(YImage* h, Cursor& in) {
  const YImageApis& a = Apis();
  const int32_t w = in.Number();
  const int32_t hgt = in.Number();
  const int32_t type = in.Number();
  const int32_t dataType = in.Number();
  const int32_t storeMode = in.Number();
  const int64_t total = TotalOf(w, hgt, type, dataType);
  const bool fits = total >= 0 && storeMode >= 0 && storeMode <= 2;
  // This return comes after all five numbers are read, so the next operation starts at the right
  // place in the stream. Requests that must be refused are still made, however large.
  if (fits && total > kMaxBlock) return;  // a valid but large block: not asked for
  const YImage before = *h;
  const int32_t result = a.Allocate(h, w, hgt, type, dataType, storeMode);
  if (!fits) {
    Check(result == YINVALID_PARAM && SameRecord(*h, before));
    return;
  }
  Check(result == YSUCCESS);
  Check(a.GetTotalSize(h) == total && a.GetWidth(h) == w && a.GetHeight(h) == hgt);
  // The handle may carry state from earlier operations. A new allocation has to reset rotation,
  // real size and EXIF text, so these are compared with fresh values.
  Check(a.GetStrideWidth(h) == w && a.GetStrideHeight(h) == hgt && a.GetRotation(h) == 0);
  Check(a.GetImageType(h) == type && a.GetDataType(h) == dataType);
  Check(a.IsEmpty(h) == 0 && a.GetData1(h) != nullptr && a.GetExifModuleInfo(h) == nullptr);
  // Whatever the store mode, an allocated image reports its block through the first plane only.
  Check(a.GetData2(h) == nullptr && a.GetData3(h) == nullptr);
  auto* block = static_cast<uint8_t*>(a.GetData1(h));
  // This has to run before the fill below. The 0xA5 bytes then make a later Allocate on the same
  // handle fail here if it hands back old contents without clearing them.
  for (int64_t i = 0; i < total; ++i) Check(block[i] == 0);
  std::memset(block, 0xA5, static_cast<size_t>(total));
}

void Prepare(YImage* h, Cursor& in) {
  // Static because the record keeps these addresses after the function returns. Sixteen bytes are
  // enough for any geometry, as only the addresses matter.
  static uint8_t planes[3][16];  // described, never read or written by the table
  const YImageApis& a = Apis();
  const int32_t w = in.Number();
  const int32_t hgt = in.Number();
  const uint8_t mask = in.Byte();
  const int32_t type = in.Number();
  void* d1 = (mask & 1) != 0 ? planes[0] : nullptr;
  void* d2 = (mask & 2) != 0 ? planes[1] : nullptr;
  void* d3 = (mask & 4) != 0 ? planes[2] : nullptr;
  // A layout is judged with data type 0, which Prepare sets. A third plane needs a second one:
  // mask 5 gives d1 and d3 without d2 and has to be refused.
  const bool fits =
      TotalOf(w, hgt, type, 0) >= 0 && d1 != nullptr && !(d3 != nullptr && d2 == nullptr);
  const YImage before = *h;
  const int32_t result = a.Prepare(h, w, hgt, d1, d2, d3, type);
  if (!fits) {
    Check(result == YINVALID_PARAM && SameRecord(*h, before));
    return;
  }
  Check(result == YSUCCESS);
  // The store mode follows from the planes given: one plane is 0, two are 1, three are 2.
  const int32_t mode = d2 == nullptr ? 0 : d3 == nullptr ? 1 : 2;
  Check(h->storeMode == mode && h->ownsData == 0 && a.GetDataType(h) == 0);
  Check(a.GetData1(h) == d1 && a.GetData2(h) == (mode >= 1 ? d2 : nullptr) &&
        a.GetData3(h) == (mode == 2 ? d3 : nullptr));
}

// The answer is not predicted but justified afterwards. A refusal is right only for planes the
// record does not own, when the new layout does not fit; a record without a geometry counts as not
// fitting, because TotalOf gives -1 for it.
void SetDataType(YImage* h, Cursor& in) {
  const YImageApis& a = Apis();
  const int32_t dataType = in.Number();
  const YImage before = *h;
  const int32_t result = a.SetDataType(h, dataType);
  if (result != YSUCCESS) {
    Check(result == YINVALID_PARAM && SameRecord(*h, before));
    Check(before.ownsData == 0 &&
          TotalOf(before.strideWidth, before.strideHeight, before.imageType, dataType) < 0);
    return;
  }
  // An owned block has a fixed size, so the call answers success yet must change nothing. For
  // planes of the caller the new layout is left to CheckLayout.
  if (before.ownsData != 0) Check(SameRecord(*h, before));
}

void SetRealSize(YImage* h, Cursor& in) {
  const YImageApis& a = Apis();
  const int32_t w = in.Number();
  const int32_t hgt = in.Number();
  const YImage before = *h;
  // The bound is the stride size, not the current real size, so an image that was made smaller can
  // grow again.
  const bool fits = w >= 1 && hgt >= 1 && w <= h->strideWidth && hgt <= h->strideHeight;
  const int32_t result = a.SetRealSize(h, w, hgt);
  if (!fits) {
    Check(result == YINVALID_PARAM && SameRecord(*h, before));
    return;
  }
  Check(result == YSUCCESS);
  const YImageSize size = a.GetSize(h);
  Check(size.width == w && size.height == hgt);
  const YImageSize stride = a.GetStrideSize(h);
  Check(stride.width == before.strideWidth && stride.height == before.strideHeight);
}

void SetIonFd(YImage* h, Cursor& in) {
  const YImageApis& a = Apis();
  const int32_t count = in.Number();
  const bool null = in.Byte() % 4 == 0;
  int32_t fds[4];
  for (int32_t& fd : fds) fd = in.Number();
  // A descriptor has to be above 0; zero is refused like a negative one. The loop runs only once
  // pointer and count have passed.
  bool valid = !null && count >= 1 && count <= YIMAGE_MAX_ION_FDS;
  for (int32_t i = 0; valid && i < count; ++i) valid = fds[i] > 0;
  const int32_t result = a.SetIonFd(h, null ? nullptr : fds, count);
  int32_t* got = nullptr;
  int32_t gotCount = -1;
  const int32_t read = a.GetIonFd(h, &got, &gotCount);
  if (!valid) {
    // Unlike the other setters, a refused call does not keep the old state: the descriptor list is
    // emptied and reading it fails.
    Check(result == YINVALID_PARAM && read == YFAILED && h->ionFdCount == 0);
    return;
  }
  Check(result == YSUCCESS && read == YSUCCESS && gotCount == count && got != nullptr);
  Check(std::memcmp(got, fds, sizeof(int32_t) * static_cast<size_t>(count)) == 0);
  Check(a.GetIonFd(h, nullptr, &gotCount) == YINVALID_PARAM);
}

void SetExif(YImage* h, Cursor& in) {
  const YImageApis& a = Apis();
  const bool null = in.Byte() % 4 == 0;
  const std::string raw = in.Text(40);
  // The table takes a C string, so the expected text ends at the first zero byte. Without one,
  // find gives npos and substr keeps everything.
  const std::string text = raw.substr(0, raw.find('\0'));
  const int32_t result = a.SetExifModuleInfo(h, null ? nullptr : text.c_str());
  Check(result == YSUCCESS);
  const char* got = a.GetExifModuleInfo(h);
  if (null) {
    Check(got == nullptr);
  } else if (text.empty()) {
    // Empty text may read back as null or as an empty string; both are accepted.
    Check(got == nullptr || got[0] == '\0');
  } else {
    Check(got != nullptr && text == got);
  }
}

void SetParams(YImage* h, Cursor& in) {
  const YImageApis& a = Apis();
  const int32_t role = in.Number();
  const int32_t value = in.Number();
  // Braced initialisers are evaluated from left to right, so the floats leave the stream in the
  // order they were written.
  const float f[3] = {in.Float(), in.Float(), in.Float()};
  Check(a.SetExifRoleType(h, role) == YSUCCESS && a.GetExifRoleType(h) == role);
  Check(a.SetIntParam(h, value) == YSUCCESS && a.GetIntParam(h) == value);
  Check(a.SetFloatParam0(h, f[0]) == YSUCCESS && a.SetFloatParam1(h, f[1]) == YSUCCESS &&
        a.SetFloatParam2(h, f[2]) == YSUCCESS);
  const float got[3] = {a.GetFloatParam0(h), a.GetFloatParam1(h), a.GetFloatParam2(h)};
  // Compared as bytes, because a NaN would not equal itself with ==.
  Check(std::memcmp(got, f, sizeof(f)) == 0);
  const int32_t rotation = in.Number();
  Check(a.SetRotation(h, rotation) == YSUCCESS && a.GetRotation(h) == rotation);
}

// The missing handle must win over bad arguments: with v = 0 the geometry is invalid too, yet the
// answer has to be YINVALID_HANDLE.
void NullHandle(Cursor& in) {
  const YImageApis& a = Apis();
  int32_t v = in.Number();
  Check(a.Allocate(nullptr, v, v, v, v, v) == YINVALID_HANDLE);
  Check(a.Prepare(nullptr, v, v, &v, nullptr, nullptr, v) == YINVALID_HANDLE);
  Check(a.SetDataType(nullptr, v) == YINVALID_HANDLE &&
        a.SetRealSize(nullptr, v, v) == YINVALID_HANDLE);
  Check(a.SetIonFd(nullptr, &v, 1) == YINVALID_HANDLE &&
        a.SetRotation(nullptr, v) == YINVALID_HANDLE);
  Check(a.SetExifModuleInfo(nullptr, "x") == YINVALID_HANDLE);
  Check(a.SetExifRoleType(nullptr, v) == YINVALID_HANDLE &&
        a.SetIntParam(nullptr, v) == YINVALID_HANDLE);
  Check(a.SetFloatParam0(nullptr, 1.0f) == YINVALID_HANDLE);
  Check(a.GetImageType(nullptr) == 0 && a.GetDataType(nullptr) == 0 && a.GetWidth(nullptr) == 0);
  Check(a.GetHeight(nullptr) == 0 && a.GetStrideWidth(nullptr) == 0 && a.GetRotation(nullptr) == 0);
  Check(a.GetSize(nullptr).width == 0 && a.GetStrideSize(nullptr).height == 0);
  Check(a.GetData1(nullptr) == nullptr && a.GetTotalSize(nullptr) == 0 && a.IsEmpty(nullptr) == 1);
  Check(a.GetExifModuleInfo(nullptr) == nullptr && a.GetFloatParam2(nullptr) == 0.0f);
  int32_t* fds = nullptr;
  int32_t count = 0;
  Check(a.GetIonFd(nullptr, &fds, &count) == YINVALID_HANDLE);
  Check(a.CreateHandle(nullptr) == YINVALID_HANDLE && a.ReleaseHandle(nullptr) == YINVALID_HANDLE);
  YImage* none = nullptr;
  Check(a.ReleaseHandle(&none) == YINVALID_HANDLE);
}

void FillTable(Cursor& in) {
  const int32_t size = in.Number();
  const std::string raw = in.Text(8);
  const std::string version = raw.substr(0, raw.find('\0'));
  YImageApis table;
  // The pattern makes a write by a refused request visible in the comparison below.
  std::memset(&table, 0x5A, sizeof(table));
  const YImageApis untouched = table;
  const bool right =
      size == static_cast<int32_t>(sizeof(YImageApis)) && version == ZYR_APIS_VERSION;
  // Any size but the table's own is refused before anything is written.
  Check(zyr_image_get_apis_lite(&table, size, version.c_str()) == (right ? 1 : 0));
  if (!right) Check(std::memcmp(&table, &untouched, sizeof(table)) == 0);
  Check(zyr_image_get_apis_lite(nullptr, size, version.c_str()) == 0);
  Check(zyr_image_get_apis_lite(&table, size, nullptr) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zqfuzz::LogEverything();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const YImageApis& a = Apis();
  Cursor in(data, size);
  YImage* handles[2] = {nullptr, nullptr};
  for (YImage*& h : handles) Check(a.CreateHandle(&h) == YSUCCESS && h != nullptr);
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const uint8_t code = in.Byte();
    // Bit 7 picks the handle and the low seven bits, modulo the operation count, pick the
    // operation, so each byte value means something. The reference lets kOpRenew replace the
    // handle in its slot.
    YImage*& h = handles[code >> 7];
    switch ((code & 0x7F) % zqfuzz::kImageOpCount) {
      case zqfuzz::kOpAllocate:
        Allocate(h, in);
        break;
      case zqfuzz::kOpPrepare:
        Prepare(h, in);
        break;
      case zqfuzz::kOpSetDataType:
        SetDataType(h, in);
        break;
      case zqfuzz::kOpSetRealSize:
        SetRealSize(h, in);
        break;
      case zqfuzz::kOpSetIonFd:
        SetIonFd(h, in);
        break;
      case zqfuzz::kOpSetRotation:
        Check(a.SetRotation(h, in.Number()) == YSUCCESS);
        break;
      case zqfuzz::kOpSetExif:
        SetExif(h, in);
        break;
      case zqfuzz::kOpSetParams:
        SetParams(h, in);
        break;
      case zqfuzz::kOpRenew:
        Check(a.ReleaseHandle(&h) == YSUCCESS && h == nullptr);
        Check(a.CreateHandle(&h) == YSUCCESS && h != nullptr);
        break;
      case zqfuzz::kOpNullHandle:
        NullHandle(in);
        break;
      case zqfuzz::kOpFillTable:
        FillTable(in);
        break;
    }
    // Runs even after operations that do not touch the handle, so a side effect on its layout is
    // caught at the step that caused it.
    CheckLayout(h);
  }
  for (YImage*& h : handles) Check(a.ReleaseHandle(&h) == YSUCCESS && h == nullptr);
  return 0;
}
