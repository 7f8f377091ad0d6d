#include "dc_base/image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace zq {
namespace {

// Plane starts inside a created block are aligned to this many bytes.
constexpr size_t kPlaneAlignment = 64;

bool isKnownType(int type) {
  return (type >= Image::GRAY && type <= Image::VYUY) || type == Image::P010;
}

bool is420(int type) { return (type >= Image::NV12 && type <= Image::YV12) || type == Image::P010; }

// Bytes of one sample; 0 for an unknown data type.
int sampleBytes(int dataType) {
  switch (dataType) {
    case Image::DATA_U8:
      return 1;
    case Image::DATA_F32:
      return 4;
    case Image::DATA_U16:
      return 2;
    default:
      return 0;
  }
}

int typeChannels(int type) {
  switch (type) {
    case Image::GRAY:
      return 1;
    case Image::RGB:
    case Image::BGR:
      return 3;
    case Image::RGBA:
    case Image::BGRA:
      return 4;
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY:
    case Image::VYUY:
      return 2;
    default:
      return 1;  // the 4:2:0 types: one sample per position of each plane
  }
}

// Plane sizes in bytes for a layout; every size is computed in 64 bits.
struct PlaneSizes {
  uint64_t bytes[3] = {0, 0, 0};
  uint64_t total() const { return bytes[0] + bytes[1] + bytes[2]; }
};

PlaneSizes planeSizes(int width, int height, int type, int dataType, int storeMode) {
  PlaneSizes p;
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  const uint64_t s = static_cast<uint64_t>(sampleBytes(dataType));
  if (!is420(type)) {
    p.bytes[0] = w * h * s * static_cast<uint64_t>(typeChannels(type));
    return p;
  }
  switch (storeMode) {
    case Image::STORE_Y_UV:
      p.bytes[0] = w * h * s;
      p.bytes[1] = w * (h / 2) * s;
      break;
    case Image::STORE_Y_U_V:
      p.bytes[0] = w * h * s;
      p.bytes[1] = (w / 2) * (h / 2) * s;
      p.bytes[2] = p.bytes[1];
      break;
    default:
      p.bytes[0] = w * (h + h / 2) * s;
      break;
  }
  return p;
}

uint64_t alignUp(uint64_t v) {
  return (v + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment;
}

}  // namespace

Image::Image() = default;
Image::~Image() = default;

Image::Image(int width, int height, void* data1, void* data2, void* data3, ImageType type,
             DataType dataType, Rotation rotation) {
  if (data1 == nullptr || width < 1 || height < 1 || !isKnownType(type) ||
      sampleBytes(dataType) == 0) {
    return;
  }
  width_ = width;
  height_ = height;
  realWidth_ = width;
  realHeight_ = height;
  type_ = type;
  dataType_ = dataType;
  rotation_ = rotation;
  data1_ = data1;
  if (data2 != nullptr) {
    data2_ = data2;
    if (data3 != nullptr) {
      data3_ = data3;
      storeMode_ = STORE_Y_U_V;
    } else {
      storeMode_ = STORE_Y_UV;
    }
  }
}

Image::Image(const Image& other) = default;
Image& Image::operator=(const Image& other) = default;

Image::Image(Image&& other) noexcept { *this = std::move(other); }

Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    width_ = other.width_;
    height_ = other.height_;
    realWidth_ = other.realWidth_;
    realHeight_ = other.realHeight_;
    type_ = other.type_;
    dataType_ = other.dataType_;
    storeMode_ = other.storeMode_;
    rotation_ = other.rotation_;
    block_ = std::move(other.block_);
    data1_ = other.data1_;
    data2_ = other.data2_;
    data3_ = other.data3_;
    hasModuleInfo_ = other.hasModuleInfo_;
    moduleInfo_ = std::move(other.moduleInfo_);
    roleType_ = other.roleType_;
    timestamp_ = other.timestamp_;
    std::memcpy(ionFds_, other.ionFds_, sizeof(ionFds_));
    ionFdCount_ = other.ionFdCount_;
    other.resetFields();
  }
  return *this;
}

void Image::resetFields() {
  width_ = height_ = realWidth_ = realHeight_ = 0;
  type_ = GRAY;
  dataType_ = DATA_U8;
  storeMode_ = STORE_ONE_BUFFER;
  rotation_ = ROTATION_0;
  block_.reset();
  data1_ = data2_ = data3_ = nullptr;
  hasModuleInfo_ = false;
  moduleInfo_.clear();
  roleType_ = ROLE_NONE;
  timestamp_ = 0;
  std::memset(ionFds_, 0, sizeof(ionFds_));
  ionFdCount_ = 0;
}

void Image::release() { resetFields(); }

bool Image::create(int width, int height, ImageType type, DataType dataType, StoreMode storeMode) {
  if (width < 1 || height < 1 || !isKnownType(type) || sampleBytes(dataType) == 0 ||
      storeMode < STORE_ONE_BUFFER || storeMode > STORE_Y_U_V) {
    return false;
  }
  const StoreMode mode = is420(type) ? storeMode : STORE_ONE_BUFFER;
  const PlaneSizes sizes = planeSizes(width, height, type, dataType, mode);
  if (sizes.total() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  uint64_t offsets[3] = {0, 0, 0};
  uint64_t blockBytes = 0;
  for (int i = 0; i < 3; ++i) {
    if (sizes.bytes[i] == 0) continue;
    offsets[i] = blockBytes;
    blockBytes = alignUp(blockBytes + sizes.bytes[i]);
  }
  void* raw = std::aligned_alloc(kPlaneAlignment, static_cast<size_t>(blockBytes));
  if (raw == nullptr) {
    return false;
  }
  std::memset(raw, 0, static_cast<size_t>(blockBytes));
  std::shared_ptr<uint8_t> block(static_cast<uint8_t*>(raw), [](uint8_t* p) { std::free(p); });

  resetFields();
  width_ = realWidth_ = width;
  height_ = realHeight_ = height;
  type_ = type;
  dataType_ = dataType;
  storeMode_ = mode;
  block_ = std::move(block);
  data1_ = block_.get() + offsets[0];
  if (sizes.bytes[1] != 0) data2_ = block_.get() + offsets[1];
  if (sizes.bytes[2] != 0) data3_ = block_.get() + offsets[2];
  return true;
}

void Image::setImageWH(int width, int height) {
  realWidth_ = width;
  realHeight_ = height;
}

int Image::channels() const { return empty() ? 0 : typeChannels(type_); }

int Image::elemSize() const { return empty() ? 0 : typeChannels(type_) * sampleBytes(dataType_); }

size_t Image::total() const {
  if (empty()) return 0;
  return static_cast<size_t>(planeSizes(width_, height_, type_, dataType_, storeMode_).total());
}

size_t Image::planeBytes(int plane) const {
  if (empty() || plane < 0 || plane > 2) return 0;
  return static_cast<size_t>(
      planeSizes(width_, height_, type_, dataType_, storeMode_).bytes[plane]);
}

int Image::alignedMode() const {
  if (empty()) return 0;
  return (width_ > realWidth_ || height_ > realHeight_) ? 1 : 0;
}

bool Image::copyTo(Image& dst) const {
  if (empty()) return false;
  if (dst.data1_ == data1_ && dst.data2_ == data2_ && dst.data3_ == data3_) {
    return true;  // the same planes: nothing to move
  }
  if (dst.empty()) {
    Image created;
    if (!created.create(width_, height_, type_, dataType_, storeMode_)) return false;
    created.realWidth_ = realWidth_;
    created.realHeight_ = realHeight_;
    created.rotation_ = rotation_;
    // Keep dst's descriptive fields.
    created.hasModuleInfo_ = dst.hasModuleInfo_;
    created.moduleInfo_ = dst.moduleInfo_;
    created.roleType_ = dst.roleType_;
    created.timestamp_ = dst.timestamp_;
    std::memcpy(created.ionFds_, dst.ionFds_, sizeof(ionFds_));
    created.ionFdCount_ = dst.ionFdCount_;
    dst = std::move(created);
  }
  if (dst.width_ != width_ || dst.height_ != height_ || dst.type_ != type_ ||
      dst.dataType_ != dataType_) {
    return false;
  }

  // Source and destination described as (pointer, bytes) blocks in frame order.
  struct Block {
    const uint8_t* src;
    uint8_t* dst;
    size_t bytes;
  };
  Block blocks[3];
  int count = 0;
  const size_t frameBytes = total();
  if (!is420(type_)) {
    blocks[count++] = {static_cast<const uint8_t*>(data1_), static_cast<uint8_t*>(dst.data1_),
                       frameBytes};
  } else if (storeMode_ == STORE_Y_U_V || dst.storeMode_ == STORE_Y_U_V) {
    if (storeMode_ != dst.storeMode_) return false;
    for (int i = 0; i < 3; ++i) {
      void* const s[3] = {data1_, data2_, data3_};
      void* const d[3] = {dst.data1_, dst.data2_, dst.data3_};
      blocks[count++] = {static_cast<const uint8_t*>(s[i]), static_cast<uint8_t*>(d[i]),
                         planeBytes(i)};
    }
  } else {
    // Store modes 0 and 1: a luma block and one chroma block of the same bytes.
    const PlaneSizes y = planeSizes(width_, height_, type_, dataType_, STORE_Y_UV);
    const uint8_t* srcY = static_cast<const uint8_t*>(data1_);
    const uint8_t* srcC =
        storeMode_ == STORE_Y_UV ? static_cast<const uint8_t*>(data2_) : srcY + y.bytes[0];
    uint8_t* dstY = static_cast<uint8_t*>(dst.data1_);
    uint8_t* dstC =
        dst.storeMode_ == STORE_Y_UV ? static_cast<uint8_t*>(dst.data2_) : dstY + y.bytes[0];
    blocks[count++] = {srcY, dstY, static_cast<size_t>(y.bytes[0])};
    blocks[count++] = {srcC, dstC, static_cast<size_t>(y.bytes[1])};
  }
  for (int i = 0; i < count; ++i) {
    if (blocks[i].bytes != 0 && blocks[i].src != blocks[i].dst) {
      std::memmove(blocks[i].dst, blocks[i].src, blocks[i].bytes);
    }
  }
  return true;
}

const char* Image::exifModuleInfo() const { return hasModuleInfo_ ? moduleInfo_.c_str() : nullptr; }

void Image::setExifModuleInfo(const char* info) {
  if (info == nullptr) {
    hasModuleInfo_ = false;
    moduleInfo_.clear();
    return;
  }
  moduleInfo_.assign(info);
  hasModuleInfo_ = true;
}

bool Image::ionFd(int** fds, int* count) {
  if (ionFdCount_ < 1 || fds == nullptr || count == nullptr) return false;
  *fds = ionFds_;
  *count = ionFdCount_;
  return true;
}

bool Image::setIonFd(const int* fds, int count) {
  std::memset(ionFds_, 0, sizeof(ionFds_));
  ionFdCount_ = 0;
  if (fds == nullptr || count < 1 || count > kMaxIonFds) return false;
  std::memcpy(ionFds_, fds, sizeof(int) * static_cast<size_t>(count));
  ionFdCount_ = count;
  return true;
}

}  // namespace zq
