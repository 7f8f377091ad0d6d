// zq::Image: the frame class of libzyr_dc_base.
//
// An image has a stored size (width() x height(): the row length and row count
// of its planes) and a real size (realWidth() x realHeight(): the content, in
// the top-left corner of every plane). It holds up to three planes.
//
// Plane layout (stride rules). Rows of a plane follow each other without gaps:
// the byte distance between two rows of the first plane is width() x
// elemSize(). By type:
//   - GRAY, RGB, BGR, RGBA, BGRA and the packed 4:2:2 types (YUYV, YVYU, UYVY,
//     VYUY): one plane of height() rows in data1; the store mode is 0.
//   - 4:2:0 types (NV12, NV21, I420, YV12, P010): a luma plane of height() rows
//     followed by the chroma data of height() / 2 rows:
//       store mode 0: everything in data1 (luma, then chroma right after it);
//                     data2 and data3 are null;
//       store mode 1: luma in data1, chroma in data2 (height() / 2 rows of
//                     width() samples: the interleaved pairs of NV12 / NV21 /
//                     P010, or the two planar chroma planes one after the other
//                     for I420 / YV12, U first for I420, V first for YV12);
//                     data3 is null;
//       store mode 2: luma in data1, U in data2, V in data3 (for every 4:2:0
//                     type), each height() / 2 rows of width() / 2 samples.
//   Chroma sizes round down for odd stored sizes.
//   A sample is 1 byte (DataType 0), 2 bytes (2) or 4 bytes (1, float);
//   elemSize() is the bytes of one pixel of the first plane (channels x sample).
//
// Ownership and sharing. Planes made by create() live in one heap block owned
// through a std::shared_ptr; planes described by the external-plane
// constructor belong to the caller, who keeps them alive while any image
// refers to them. Copy construction and assignment share the pixel memory (and
// the ownership of a created block): what is written through the copy lands in
// the source's planes. copyTo() is the deep copy. The descriptive fields (real
// size, rotation, EXIF module text, role, time stamp, ion descriptors) belong to
// each Image object and are copied by value.
//
// alignedMode() is 1 while the planes are padded beyond the real size (stored
// width above the real width or stored height above the real height), else 0.
//
// Thread-safety: one Image object is not synchronised; distinct copies may be
// used from different threads (the shared ownership count is atomic), but the
// pixel memory they share is not guarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zq {

class Image {
 public:
  enum ImageType : int {
    GRAY = 0,
    RGB = 1,
    BGR = 2,
    RGBA = 3,
    BGRA = 4,
    NV12 = 5,
    NV21 = 6,
    I420 = 7,
    YV12 = 8,
    YUYV = 9,
    YVYU = 10,
    UYVY = 11,
    VYUY = 12,
    P010 = 300,
  };

  enum StoreMode : int {
    STORE_ONE_BUFFER = 0,  // every plane in data1
    STORE_Y_UV = 1,        // luma in data1, chroma in data2
    STORE_Y_U_V = 2,       // luma, U and V in data1, data2, data3
  };

  enum DataType : int {
    DATA_U8 = 0,
    DATA_F32 = 1,
    DATA_U16 = 2,
  };

  enum Rotation : int {
    ROTATION_0 = 0,
    ROTATION_90 = 90,
    ROTATION_180 = 180,
    ROTATION_270 = 270,
  };

  // The role of the frame is passed through as its value (the callers use 1 to 4).
  enum RoleType : int {
    ROLE_NONE = 0,
  };

  // Most ion buffer descriptors an image keeps (one per plane).
  static constexpr int kMaxIonFds = 3;

  Image();
  ~Image();

  // Describes the caller's planes at the stored size width x height without
  // copying them. The store mode follows the pointers: 0 when data2 is null, 1
  // when data2 is set and data3 is null, 2 when both are set (data3 without
  // data2 is treated as mode 0 and data3 ignored). The real size starts as the
  // stored size. A null data1, a size below 1 x 1, an unknown type or data type
  // give an empty image.
  Image(int width, int height, void* data1, void* data2, void* data3, ImageType type,
        DataType dataType, Rotation rotation);

  // Copies share the pixel memory.
  Image(const Image& other);
  Image& operator=(const Image& other);
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;

  // Replaces the planes by new zero-filled ones of that stored size, owned by
  // the image (other images that shared the old planes keep them). The store
  // mode is honoured for the 4:2:0 types; every other type gets mode 0. The real
  // size becomes the stored size and the rotation 0; the EXIF fields and ion
  // descriptors are cleared. Returns false, leaving the image unchanged, for a
  // size below 1 x 1, an unknown type, data type or store mode, a total size
  // above INT32_MAX bytes, or when the memory cannot be had.
  bool create(int width, int height, ImageType type, DataType dataType, StoreMode storeMode);

  // Drops the planes (the memory goes when its last sharer lets go) and resets
  // every field.
  void release();

  bool empty() const { return data1_ == nullptr; }

  int width() const { return width_; }
  int height() const { return height_; }
  int realWidth() const { return realWidth_; }
  int realHeight() const { return realHeight_; }
  // Records the real size as given; the stored size stays. Whether it lies
  // within the stored size is for the caller to check (a valid frame has a
  // real size of 1 x 1 up to the stored size).
  void setImageWH(int width, int height);

  ImageType imageType() const { return type_; }
  StoreMode storeMode() const { return storeMode_; }
  DataType dataType() const { return dataType_; }
  Rotation rotation() const { return rotation_; }

  // Bytes and channels of one pixel of the first plane (0 for an empty image).
  int elemSize() const;
  int channels() const;

  void* data1() const { return data1_; }
  void* data2() const { return data2_; }
  void* data3() const { return data3_; }

  // Bytes of all planes together at the stored size (0 for an empty image).
  size_t total() const;
  // Bytes of plane 0, 1 or 2 at the stored size (0 for a plane the store mode
  // does not have). In store mode 0 plane 0 is the whole frame.
  size_t planeBytes(int plane) const;

  int alignedMode() const;

  // Copies the pixels into dst's own planes. An empty dst is first created
  // with this image's stored size, type, data type and store mode (and takes
  // its real size and rotation). A dst with planes must have the same stored
  // size, type and data type; for the 4:2:0 types store modes 0 and 1 (whose
  // chroma bytes are the same) copy into each other, store mode 2 only into
  // store mode 2. Returns false, writing nothing, when this image is empty or
  // the layouts do not match. dst's EXIF fields and descriptors stay.
  bool copyTo(Image& dst) const;

  // Camera-module text of the EXIF data; null while unset. The image keeps its
  // own copy; a null text unsets it. The pointer answered stays valid until the
  // next set or the image's destruction.
  const char* exifModuleInfo() const;
  void setExifModuleInfo(const char* info);

  RoleType exifRoleType() const { return roleType_; }
  void setExifRoleType(RoleType role) { roleType_ = role; }

  uint64_t exifTimestamp() const { return timestamp_; }
  void setExifTimestamp(uint64_t timestamp) { timestamp_ = timestamp; }

  // Ion buffer descriptors. ionFd answers true and points *fds at the image's
  // own array (valid until the next setIonFd or the destruction) when it has
  // descriptors; otherwise false, leaving the out arguments alone. setIonFd
  // copies count descriptors; a null array or a count outside 1 to kMaxIonFds
  // clears them and answers false.
  bool ionFd(int** fds, int* count);
  bool setIonFd(const int* fds, int count);

 private:
  void resetFields();

  int width_ = 0;
  int height_ = 0;
  int realWidth_ = 0;
  int realHeight_ = 0;
  ImageType type_ = GRAY;
  DataType dataType_ = DATA_U8;
  StoreMode storeMode_ = STORE_ONE_BUFFER;
  Rotation rotation_ = ROTATION_0;

  std::shared_ptr<uint8_t> block_;  // owner of created planes; null for external planes
  void* data1_ = nullptr;
  void* data2_ = nullptr;
  void* data3_ = nullptr;

  bool hasModuleInfo_ = false;
  std::string moduleInfo_;
  RoleType roleType_ = ROLE_NONE;
  uint64_t timestamp_ = 0;
  int ionFds_[kMaxIonFds] = {};
  int ionFdCount_ = 0;
};

}  // namespace zq
