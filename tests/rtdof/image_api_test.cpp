// The library's side of the exported image table: the process-wide table,
// the messages of the table, the code converters and the conversion between
// YImage handles and zq::Image.

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <dc_base/image.h>

#include "rtdof/image_api.h"
#include "rtdof/image_handle.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "zq/yimage_api.h"

namespace {

using zq::Image;

constexpr int kWarning = 5;
constexpr int kError = 6;

// Whether a captured record carries the component tag ("zqlog/yimage", or
// with the module name in between).
bool HasComponentTag(const zq_platform::LogRecord* record, const std::string& component) {
  // A message that was not logged makes Find answer null, so the caller's check fails instead of
  // crashing.
  if (record == nullptr) return false;
  const std::string suffix = "/" + component;
  // For "yimage" the suffix is "/yimage": "zqlog/yimage" matches and "zqlog/myyimage" does not.
  // The strict size comparison also demands some text before the slash.
  return record->tag.size() > suffix.size() &&
         record->tag.compare(record->tag.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One handle of the process-wide table, released at the end of the scope.
class ScopedHandle {
 public:
  // ASSERT_* cannot be used in a constructor, so the checks here record a failure without leaving
  // it.
  ScopedHandle() : apis_(zq::GetImageApis()) {
    EXPECT_NE(apis_, nullptr);
    EXPECT_EQ(apis_->CreateHandle(&handle_), YSUCCESS);
  }
  ~ScopedHandle() {
    // handle_ stays null when creation gave no handle, and then there is nothing to release.
    if (handle_ != nullptr) apis_->ReleaseHandle(&handle_);
  }
  // A copy would release the same handle twice.
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  YImage* get() const { return handle_; }
  const YImageApis& apis() const { return *apis_; }

 private:
  const YImageApis* apis_;
  YImage* handle_ = nullptr;
};

// ---- The process-wide table -----------------------------------------------------

TEST(ImageApisTest, ConcurrentFirstUseGivesOneFilledTable) {
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed,
  // and join() makes the writes visible to the checks.
  std::vector<const YImageApis*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = zq::GetImageApis(); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], seen[0]);
  }
  // Left uninitialised, so the memcmp below relies on the call writing every byte of the table.
  // Equal bytes also mean that a caller's table holds the same function pointers as the
  // process-wide one.
  YImageApis filled;
  ASSERT_EQ(zyr_image_get_apis_lite(&filled, 304, "5.0.0"), 1);
  EXPECT_EQ(std::memcmp(&filled, seen[0], sizeof(filled)), 0);
  EXPECT_STREQ(seen[0]->GetVersion(), "5.0.0");
}

TEST(ImageApisTest, FillingMessages) {
  YImageApis table;
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(zyr_image_get_apis_lite(nullptr, 304, "5.0.0"), 0);
  EXPECT_TRUE(HasComponentTag(logs.Find("apis is nullptr", kError), "yimage"));
  EXPECT_EQ(zyr_image_get_apis_lite(&table, 304, nullptr), 0);
  EXPECT_TRUE(HasComponentTag(logs.Find("ver is nullptr", kError), "yimage"));
  // Size 296 with the accepted version is refused with the same message as size 304 with version
  // 4.9.9. The text names the version even when the size is what does not match.
  EXPECT_EQ(zyr_image_get_apis_lite(&table, 296, "5.0.0"), 0);
  EXPECT_TRUE(HasComponentTag(
      logs.Find("ERROR: unidentification header file, api ver: 5.0.0", kError), "yimage"));
  EXPECT_EQ(zyr_image_get_apis_lite(&table, 304, "4.9.9"), 0);
  EXPECT_NE(logs.Find("ERROR: unidentification header file, api ver: 4.9.9", kError), nullptr);
}

// Sends one bad argument at a time through the table and looks for the message of each refusal.
// All calls share one handle, so the later steps depend on the state left by the earlier ones.
TEST(ImageApisTest, RefusalMessages) {
  ScopedHandle h;
  const YImageApis& apis = h.apis();
  uint8_t plane[64] = {};
  const int32_t fds[] = {4, 5, 6, 7};
  const int32_t badFd[] = {0};
  zqtest::ScopedLogCapture logs;

  apis.CreateHandle(nullptr);
  EXPECT_NE(logs.Find("[YImage] createHandle, handle is null pointer.", kError), nullptr);
  apis.Allocate(nullptr, 4, 4, 0, 0, 0);
  EXPECT_NE(logs.Find("[YImage] Allocate, handle is null pointer.", kError), nullptr);
  // One zero dimension is enough for a refusal, even with a valid height of 7. The expected text
  // says createHandle although Allocate logs it, and callers of Find have to use it as it stands.
  apis.Allocate(h.get(), 0, 7, 0, 0, 0);
  EXPECT_NE(logs.Find("[YImage] createHandle, invalid param sw: 0, sh: 7", kError), nullptr);
  apis.Prepare(nullptr, 4, 4, plane, nullptr, nullptr, 0);
  EXPECT_NE(logs.Find("[YImage] Prepare, handle is null pointer.", kError), nullptr);
  apis.Prepare(h.get(), 4, -2, plane, nullptr, nullptr, 0);
  EXPECT_NE(logs.Find("[YImage] Prepare, invalid param sw: 4, sh: -2", kError), nullptr);
  apis.Prepare(h.get(), 4, 4, nullptr, nullptr, nullptr, 0);
  // The expected text stops at the opening bracket; what follows it is not checked.
  EXPECT_NE(logs.Find("[YImage] Prepare, invalid data: data(", kError), nullptr);
  apis.Prepare(h.get(), 4, 4, plane, nullptr, plane, 102);

  // The unknown type is logged but does not make Prepare fail:
  // UnsupportedHandleFailsAndLeavesTheImage prepares a handle of type 104 and gets YSUCCESS.
  apis.Prepare(h.get(), 4, 4, plane, nullptr, nullptr, 104);
  EXPECT_NE(logs.Find("Invalid image type: 104 for image", kError), nullptr);
  apis.Allocate(h.get(), 4, 4, 0, 9, 0);
  EXPECT_NE(logs.Find("Invalid data type 9 for image", kError), nullptr);
  EXPECT_EQ(apis.Allocate(h.get(), 4, 4, 0, 0, 9), YINVALID_PARAM);
  EXPECT_NE(logs.Find("[YImage] Allocate, invalid store mode: 9", kError), nullptr);

  // Needs the 4 x 4 stride set by the calls above. The width 5 exceeds 4, while the height 3 would
  // fit, so one dimension that is too large is enough.
  apis.SetRealSize(h.get(), 5, 3);
  EXPECT_TRUE(HasComponentTag(
      logs.Find("real w/h(5/3) must equal or less than stride w/h(4/4)", kError), "yimage"));

  // fds has four entries, one more than the three a handle accepts.
  apis.SetIonFd(h.get(), fds, 4);
  EXPECT_NE(logs.Find("[YImage] setIonFd failed, size > 3!", kError), nullptr);
  apis.SetIonFd(h.get(), nullptr, 1);
  EXPECT_NE(logs.Find("[YImage] setIonFd failed, ion fd is a null pointer or size <= 0!", kError),
            nullptr);
  // 0 is a legal POSIX descriptor, but the table refuses it: each entry has to be at least 1.
  apis.SetIonFd(h.get(), badFd, 1);
  EXPECT_NE(logs.Find("[YImage] ion fd has value <= 0!", kError), nullptr);
  apis.GetIonFd(h.get(), nullptr, nullptr);
  EXPECT_NE(logs.Find("[YImage] get ion fd failed, parameter is a null pointer!", kError), nullptr);
}

// ---- Converters ----------------------------------------------------------------------

TEST(ImageHandleConvertTest, TypeCodesBothWays) {
  const std::pair<int32_t, Image::ImageType> pairs[] = {
      {0, Image::GRAY},   {1, Image::RGB},    {2, Image::BGR},    {3, Image::RGBA},
      {4, Image::BGRA},   {100, Image::NV12}, {101, Image::NV21}, {102, Image::I420},
      {103, Image::YV12}, {200, Image::YUYV}, {201, Image::YVYU}, {202, Image::UYVY},
      {203, Image::VYUY}, {300, Image::P010},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.first);
    Image::ImageType type = Image::GRAY;
    ASSERT_TRUE(zq::toImageType(pair.first, &type));
    EXPECT_EQ(type, pair.second);
    // -1 is the code of none of the pairs, so a converter that answered true without writing would
    // be noticed.
    int32_t code = -1;
    ASSERT_TRUE(zq::toYImageType(pair.second, &code));
    EXPECT_EQ(code, pair.first);
  }
}

TEST(ImageHandleConvertTest, UnsupportedCodesAreLoggedAndLeaveTheOutput) {
  zqtest::ScopedLogCapture logs;
  // Mostly values just outside the supported runs: 5 follows 4, 99 precedes 100, 104 follows 103,
  // 204 follows 203 and 301 follows 300.
  for (const int32_t code : {5, 6, 12, 99, 104, 204, 301, -1}) {
    SCOPED_TRACE(code);
    // A marker that would expose a converter writing a fallback such as GRAY before it refuses.
    Image::ImageType type = Image::BGRA;
    EXPECT_FALSE(zq::toImageType(code, &type));
    EXPECT_EQ(type, Image::BGRA);
    EXPECT_NE(logs.Find("(cvt) Do not supported type: " + std::to_string(code), kError), nullptr);
  }
  // Shared by the three image-to-handle converters below; the last check of the test finds 77
  // again only if none of them wrote to it.
  int32_t code = 77;
  EXPECT_FALSE(zq::toYImageType(static_cast<Image::ImageType>(13), &code));
  EXPECT_EQ(code, 77);
  EXPECT_NE(logs.Find("(cvt y) Do not supported type: 13", kError), nullptr);

  Image::DataType dataType = Image::DATA_F32;
  // 3 and -1 lie directly outside the supported range 0 to 2.
  EXPECT_FALSE(zq::toImageDataType(3, &dataType));
  EXPECT_FALSE(zq::toImageDataType(-1, &dataType));
  EXPECT_EQ(dataType, Image::DATA_F32);
  EXPECT_NE(logs.Find("ERROR: input YImage data type error", kError), nullptr);
  EXPECT_FALSE(zq::toYImageDataType(static_cast<Image::DataType>(3), &code));
  EXPECT_NE(logs.Find("ERROR: input Image data type error", kError), nullptr);

  Image::Rotation rotation = Image::ROTATION_270;
  EXPECT_FALSE(zq::toImageRotation(45, &rotation));
  // Angles are not reduced modulo 360: 360 is refused instead of becoming 0, and -90 further down
  // does not become 270.
  EXPECT_FALSE(zq::toImageRotation(360, &rotation));
  EXPECT_EQ(rotation, Image::ROTATION_270);
  EXPECT_NE(logs.Find("ERROR: input YImage rotation error", kError), nullptr);
  EXPECT_FALSE(zq::toYImageRotation(static_cast<Image::Rotation>(-90), &code));
  EXPECT_NE(logs.Find("ERROR: input Image rotation error", kError), nullptr);
  EXPECT_EQ(code, 77);
}

TEST(ImageHandleConvertTest, DataTypesRotationsRolesAndClamps) {
  // Data types and rotations carry the same numbers in the handle and in zq::Image, so the cast
  // enum can be compared with the code directly. Each value is then converted back to test the
  // other direction.
  for (const int32_t value : {0, 1, 2}) {
    Image::DataType dataType;
    ASSERT_TRUE(zq::toImageDataType(value, &dataType));
    EXPECT_EQ(static_cast<int32_t>(dataType), value);
    int32_t back = -1;
    ASSERT_TRUE(zq::toYImageDataType(dataType, &back));
    EXPECT_EQ(back, value);
  }
  for (const int32_t value : {0, 90, 180, 270}) {
    Image::Rotation rotation;
    ASSERT_TRUE(zq::toImageRotation(value, &rotation));
    EXPECT_EQ(static_cast<int32_t>(rotation), value);
    int32_t back = -1;
    ASSERT_TRUE(zq::toYImageRotation(rotation, &back));
    EXPECT_EQ(back, value);
  }
  // {value, role (1..4 kept), data type clamp (1, 2 kept), rotation clamp}
  const int32_t cases[][4] = {
      {-1, 0, 0, 0},    {0, 0, 0, 0},  {1, 1, 1, 0},   {2, 2, 2, 0},   {3, 3, 0, 0},
      {4, 4, 0, 0},     {5, 0, 0, 0},  {7, 0, 0, 0},   {90, 0, 0, 90}, {180, 0, 0, 180},
      {270, 0, 0, 270}, {45, 0, 0, 0}, {360, 0, 0, 0}, {-90, 0, 0, 0},
  };
  // Unlike the converters above, these functions cannot report failure and turn an unsupported
  // value into 0. The value 3 is kept as a role but gives data type 0 and rotation 0; 90 gives
  // role 0 and data type 0 but stays 90 as a rotation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(static_cast<int32_t>(zq::toImageRoleType(c[0])), c[1]);
    EXPECT_EQ(zq::toYImageRoleType(static_cast<Image::RoleType>(c[0])), c[1]);
    EXPECT_EQ(zq::clampDataType(c[0]), c[2]);
    // clampRotation has an overload for each direction; the cast in this line and the one in the
    // next select between them.
    EXPECT_EQ(static_cast<int32_t>(zq::clampRotation(static_cast<int32_t>(c[0]))), c[3]);
    EXPECT_EQ(zq::clampRotation(static_cast<Image::Rotation>(c[0])), c[3]);
  }
}

// ---- Handle to image --------------------------------------------------------------

TEST(ImageHandleToImageTest, Nv21HandleGivesAnImageOverItsPlanes) {
  ScopedHandle h;
  const YImageApis& apis = h.apis();
  // NV21 takes 12 bits per pixel: 307200 bytes of luma and 153600 of interleaved chroma, 460800 in
  // all.
  std::vector<uint8_t> frame(640 * 480 * 3 / 2, 7);
  ASSERT_EQ(apis.Prepare(h.get(), 640, 480, frame.data(), nullptr, nullptr, 101), YSUCCESS);
  Image image;
  ASSERT_EQ(zq::imageHandleToImage(h.get(), image), 0);
  EXPECT_EQ(image.imageType(), Image::NV21);
  EXPECT_EQ(image.dataType(), Image::DATA_U8);
  EXPECT_EQ(image.rotation(), Image::ROTATION_0);
  EXPECT_EQ(image.width(), 640);
  EXPECT_EQ(image.height(), 480);
  EXPECT_EQ(image.realWidth(), 640);
  EXPECT_EQ(image.realHeight(), 480);
  EXPECT_EQ(image.data1(), frame.data());
  // Only the first plane was passed to Prepare. The chroma address inside the buffer is not
  // derived; data2 stays null and the store mode says one buffer.
  EXPECT_EQ(image.data2(), nullptr);
  EXPECT_EQ(image.storeMode(), Image::STORE_ONE_BUFFER);
  EXPECT_EQ(image.exifModuleInfo(), nullptr);
  int* fds = nullptr;
  int count = 0;
  // No descriptors were set on the handle, so the image reports that it has none.
  EXPECT_FALSE(image.ionFd(&fds, &count));
  EXPECT_EQ(image.exifRoleType(), 0);

  // The image shares the handle's pixels.
  static_cast<uint8_t*>(image.data1())[10] = 200;
  EXPECT_EQ(frame[10], 200);
}

TEST(ImageHandleToImageTest, CarriesRealSizeDescriptorsTextRoleRotationAndPlanes) {
  ScopedHandle h;
  const YImageApis& apis = h.apis();
  // P010 samples are 16 bits wide, hence uint16_t. The luma plane has 64 * 32 = 2048 samples and
  // each chroma plane 32 * 16 = 512.
  std::vector<uint16_t> y(64 * 32), u(32 * 16), v(32 * 16);
  ASSERT_EQ(apis.Prepare(h.get(), 64, 32, y.data(), u.data(), v.data(), 300), YSUCCESS);
  ASSERT_EQ(apis.SetDataType(h.get(), 2), YSUCCESS);
  // The real size must fit into the stride size, here 64 x 32. The image keeps both: width() and
  // height() give the stride, realWidth() and realHeight() the visible part.
  ASSERT_EQ(apis.SetRealSize(h.get(), 60, 30), YSUCCESS);
  ASSERT_EQ(apis.SetRotation(h.get(), 270), YSUCCESS);
  const int32_t fds[] = {21, 22, 23};
  ASSERT_EQ(apis.SetIonFd(h.get(), fds, 3), YSUCCESS);
  ASSERT_EQ(apis.SetExifModuleInfo(h.get(), "kestrin_m2"), YSUCCESS);
  ASSERT_EQ(apis.SetExifRoleType(h.get(), 3), YSUCCESS);

  Image image;
  ASSERT_EQ(zq::imageHandleToImage(h.get(), image), 0);
  EXPECT_EQ(image.imageType(), Image::P010);
  EXPECT_EQ(image.dataType(), Image::DATA_U16);
  EXPECT_EQ(image.rotation(), Image::ROTATION_270);
  EXPECT_EQ(image.width(), 64);
  EXPECT_EQ(image.height(), 32);
  EXPECT_EQ(image.realWidth(), 60);
  EXPECT_EQ(image.realHeight(), 30);
  // The store mode follows from the three plane pointers given to Prepare.
  EXPECT_EQ(image.storeMode(), Image::STORE_Y_U_V);
  EXPECT_EQ(image.data1(), y.data());
  EXPECT_EQ(image.data2(), u.data());
  EXPECT_EQ(image.data3(), v.data());
  int* out = nullptr;
  int count = 0;
  ASSERT_TRUE(image.ionFd(&out, &count));
  ASSERT_EQ(count, 3);
  EXPECT_EQ(out[0], 21);
  EXPECT_EQ(out[2], 23);
  ASSERT_NE(image.exifModuleInfo(), nullptr);
  EXPECT_STREQ(image.exifModuleInfo(), "kestrin_m2");
  EXPECT_EQ(image.exifRoleType(), 3);

  // Unknown roles become 0.
  ASSERT_EQ(apis.SetExifRoleType(h.get(), 7), YSUCCESS);
  // image still holds role 3 from the first conversion, so finding 0 shows that the old value was
  // replaced and not merely left alone. The handle itself accepts role 7; the conversion is what
  // maps it to 0.
  ASSERT_EQ(zq::imageHandleToImage(h.get(), image), 0);
  EXPECT_EQ(image.exifRoleType(), 0);
}

TEST(ImageHandleToImageTest, UnsupportedHandleFailsAndLeavesTheImage) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t rotation;
    int32_t dataType;
    const char* message;
  };
  // Each case spoils one field and keeps the other two valid, so the expected message tells which
  // of the three converters refused.
  const Case cases[] = {
      {"rotation 45", 101, 45, 0, "ERROR: input YImage rotation error"},
      {"type 104", 104, 0, 0, "(cvt) Do not supported type: 104"},
      {"data type 5", 0, 0, 5, "ERROR: input YImage data type error"},
  };
  uint8_t plane[16 * 16 * 3] = {};
  uint8_t previous[4] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHandle h;
    const YImageApis& apis = h.apis();
    ASSERT_EQ(apis.Prepare(h.get(), 16, 16, plane, nullptr, nullptr, c.type), YSUCCESS);
    apis.SetRotation(h.get(), c.rotation);
    apis.SetDataType(h.get(), c.dataType);

    // Starts with a size, a plane and a rotation that no case uses, so a conversion that wrote
    // some fields before failing would be noticed.
    Image out(2, 2, previous, nullptr, nullptr, Image::GRAY, Image::DATA_U8, Image::ROTATION_90);
    // Opened only after the handle is set up, so that messages from Prepare and the setters are
    // not searched.
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(zq::imageHandleToImage(h.get(), out), YFAILED);
    EXPECT_NE(logs.Find(c.message, kError), nullptr);
    EXPECT_EQ(out.data1(), previous);
    EXPECT_EQ(out.width(), 2);
    EXPECT_EQ(out.rotation(), Image::ROTATION_90);
  }

  Image out(2, 2, previous, nullptr, nullptr, Image::GRAY, Image::DATA_U8, Image::ROTATION_0);
  EXPECT_EQ(zq::imageHandleToImage(nullptr, out), YFAILED);
  EXPECT_EQ(out.data1(), previous);
}

// ---- Image to handle --------------------------------------------------------------

TEST(ImageToImageHandleTest, CreatedNv12ImageBecomesAPreparedHandle) {
  Image image;
  ASSERT_TRUE(image.create(32, 16, Image::NV12, Image::DATA_U8, Image::STORE_Y_UV));
  // Changes the real size only; the stride stays 32 x 16, as the checks on the handle show.
  image.setImageWH(30, 14);
  const int fds[] = {9, 10};
  ASSERT_TRUE(image.setIonFd(fds, 2));
  image.setExifModuleInfo("module_7");
  image.setExifRoleType(static_cast<Image::RoleType>(2));

  ScopedHandle h;
  const YImageApis& apis = h.apis();
  ASSERT_EQ(zq::imageToImageHandle(image, h.get()), 0);
  EXPECT_EQ(apis.GetImageType(h.get()), 100);
  EXPECT_EQ(apis.GetDataType(h.get()), 0);
  EXPECT_EQ(apis.GetStrideWidth(h.get()), 32);
  EXPECT_EQ(apis.GetStrideHeight(h.get()), 16);
  EXPECT_EQ(apis.GetWidth(h.get()), 30);
  EXPECT_EQ(apis.GetHeight(h.get()), 14);
  EXPECT_EQ(apis.GetData1(h.get()), image.data1());
  EXPECT_EQ(apis.GetData2(h.get()), image.data2());
  EXPECT_EQ(apis.GetData3(h.get()), nullptr);
  EXPECT_EQ(h.get()->storeMode, 1);
  // The handle only borrows the pixels. The image remains their owner and has to outlive any use
  // of the handle's planes.
  EXPECT_EQ(h.get()->ownsData, 0);
  // Counted from the stride size: 32 * 16 * 3 / 2 = 768 bytes, not the 630 that the real size of
  // 30 x 14 would give.
  EXPECT_EQ(apis.GetTotalSize(h.get()), 32 * 16 * 3 / 2);
  int32_t* outFds = nullptr;
  int32_t count = 0;
  ASSERT_EQ(apis.GetIonFd(h.get(), &outFds, &count), YSUCCESS);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(outFds[0], 9);
  EXPECT_EQ(outFds[1], 10);
  ASSERT_NE(apis.GetExifModuleInfo(h.get()), nullptr);
  EXPECT_STREQ(apis.GetExifModuleInfo(h.get()), "module_7");
  EXPECT_EQ(apis.GetExifRoleType(h.get()), 2);

  // And back: the same description.
  Image back;
  ASSERT_EQ(zq::imageHandleToImage(h.get(), back), 0);
  EXPECT_EQ(back.imageType(), Image::NV12);
  EXPECT_EQ(back.data1(), image.data1());
  EXPECT_EQ(back.data2(), image.data2());
  EXPECT_EQ(back.realWidth(), 30);
  EXPECT_EQ(back.realHeight(), 14);
  EXPECT_STREQ(back.exifModuleInfo(), "module_7");
}

// The handle's data type is derived from the image type: 2 for P010 and 0 for the other types
// tried here. The total size follows that derived type, so a GRAY image created as DATA_F32 is
// described as 32 bytes and not 128, and a P010 image created as DATA_U8 still as 96.
TEST(ImageToImageHandleTest, DataTypeFollowsTheTypeNotTheImage) {
  struct Case {
    Image::ImageType type;
    Image::DataType dataType;
    int32_t code;
    int32_t handleDataType;
    int32_t totalSize;  // of a 8 x 4 image
  };
  const Case cases[] = {
      {Image::P010, Image::DATA_U16, 300, 2, 8 * 4 * 2 * 3 / 2},
      {Image::P010, Image::DATA_U8, 300, 2, 8 * 4 * 2 * 3 / 2},
      {Image::GRAY, Image::DATA_F32, 0, 0, 8 * 4},
      {Image::BGR, Image::DATA_U16, 2, 0, 8 * 4 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Image image;
    ASSERT_TRUE(image.create(8, 4, c.type, c.dataType, Image::STORE_ONE_BUFFER));
    ScopedHandle h;
    ASSERT_EQ(zq::imageToImageHandle(image, h.get()), 0);
    EXPECT_EQ(h.apis().GetImageType(h.get()), c.code);
    EXPECT_EQ(h.apis().GetDataType(h.get()), c.handleDataType);
    EXPECT_EQ(h.apis().GetTotalSize(h.get()), c.totalSize);
  }
}

TEST(ImageToImageHandleTest, RefusalsLeaveTheHandleUntouched) {
  ScopedHandle h;
  const YImageApis& apis = h.apis();
  uint8_t plane[16] = {};
  ASSERT_EQ(apis.Prepare(h.get(), 4, 4, plane, nullptr, nullptr, 0), YSUCCESS);
  ASSERT_EQ(apis.SetRotation(h.get(), 180), YSUCCESS);
  YImage before;
  // A raw copy lets one memcmp cover all fields of the handle, pointers included. What the
  // pointers lead to is not compared.
  std::memcpy(&before, h.get(), sizeof(before));

  // The message for an empty image is a warning, level 5, while the other one expected here is an
  // error; the level property is set to match the lower of the two.
  zqtest::ScopedProperty level("debug.zq.log.level", "5");
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(zq::imageToImageHandle(Image(), h.get()), YFAILED);
  EXPECT_NE(logs.Find("imageToImageHandle image null return YFAILED !!!", kWarning), nullptr);

  uint8_t other[64] = {};
  // Everything but the rotation is convertible, and the 8 x 8 size and other plane differ from the
  // handle's, so a partial write would show in the comparison.
  const Image rotated(8, 8, other, nullptr, nullptr, Image::GRAY, Image::DATA_U8,
                      static_cast<Image::Rotation>(45));
  EXPECT_EQ(zq::imageToImageHandle(rotated, h.get()), YFAILED);
  EXPECT_NE(logs.Find("ERROR: input Image rotation error", kError), nullptr);
  // Done after both refusals, so it covers the empty image as well as the bad rotation.
  EXPECT_EQ(std::memcmp(&before, h.get(), sizeof(before)), 0);

  // A convertible image, which leaves the null handle as the only reason to fail.
  const Image gray(8, 8, other, nullptr, nullptr, Image::GRAY, Image::DATA_U8, Image::ROTATION_0);
  EXPECT_EQ(zq::imageToImageHandle(gray, nullptr), YFAILED);
}

}  // namespace
