// Tests of zq::Image, the frame class of the base library stand-in.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "dc_base/image.h"

namespace {

using zq::Image;

// The planes are handed out as void*, so the tests go through this cast to index single bytes. A
// null plane stays null.
uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

TEST(ImageTest, DefaultImageIsEmpty) {
  Image img;
  EXPECT_TRUE(img.empty());
  EXPECT_EQ(img.width(), 0);
  EXPECT_EQ(img.height(), 0);
  EXPECT_EQ(img.total(), 0u);
  EXPECT_EQ(img.elemSize(), 0);
  EXPECT_EQ(img.channels(), 0);
  EXPECT_EQ(img.alignedMode(), 0);
  EXPECT_EQ(img.data1(), nullptr);
  EXPECT_EQ(img.data2(), nullptr);
  EXPECT_EQ(img.data3(), nullptr);
  EXPECT_EQ(img.exifModuleInfo(), nullptr);
  EXPECT_EQ(img.exifTimestamp(), 0u);
  int* fds = nullptr;
  int count = -1;
  // A failed query must leave the outputs alone, so count starts at -1, a value no successful call
  // would give.
  EXPECT_FALSE(img.ionFd(&fds, &count));
  EXPECT_EQ(count, -1);
}

TEST(ImageTest, ExternalPlanesAreDescribedNotCopied) {
  // The buffers have the 4:2:0 sizes of a 640 x 480 frame: 307200 bytes of luma, 153600 for
  // interleaved chroma, or 76800 for each of two chroma planes. They are declared outside the loop
  // because the images only point at them.
  std::vector<uint8_t> y(640 * 480), uv(640 * 240), u(320 * 240), v(320 * 240);
  struct Case {
    void* d2;
    void* d3;
    // The constructor takes no store mode; it follows from which of the pointers are given, and
    // this is the mode expected for them.
    Image::StoreMode mode;
    void* want2;
    void* want3;
  };
  const Case cases[] = {
      {nullptr, nullptr, Image::STORE_ONE_BUFFER, nullptr, nullptr},
      {uv.data(), nullptr, Image::STORE_Y_UV, uv.data(), nullptr},
      {u.data(), v.data(), Image::STORE_Y_U_V, u.data(), v.data()},
      {nullptr, v.data(), Image::STORE_ONE_BUFFER, nullptr, nullptr},  // data3 alone is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Image img(640, 480, y.data(), c.d2, c.d3, Image::NV21, Image::DATA_U8, Image::ROTATION_90);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.storeMode(), c.mode);
    // Equal addresses prove that the image refers to the caller's memory and holds no copy.
    EXPECT_EQ(img.data1(), y.data());
    EXPECT_EQ(img.data2(), c.want2);
    EXPECT_EQ(img.data3(), c.want3);
    EXPECT_EQ(img.width(), 640);
    EXPECT_EQ(img.height(), 480);
    EXPECT_EQ(img.realWidth(), 640);
    EXPECT_EQ(img.realHeight(), 480);
    EXPECT_EQ(img.imageType(), Image::NV21);
    EXPECT_EQ(img.rotation(), Image::ROTATION_90);
    EXPECT_EQ(img.alignedMode(), 0);
  }
}

TEST(ImageTest, InvalidExternalDescriptionGivesEmptyImage) {
  uint8_t buf[64] = {};
  // Each entry breaks one argument and keeps the others valid: null luma, zero width, negative
  // height, an unknown image type and an unknown data type.
  const Image bad[] = {
      Image(4, 4, nullptr, nullptr, nullptr, Image::GRAY, Image::DATA_U8, Image::ROTATION_0),
      Image(0, 4, buf, nullptr, nullptr, Image::GRAY, Image::DATA_U8, Image::ROTATION_0),
      Image(4, -1, buf, nullptr, nullptr, Image::GRAY, Image::DATA_U8, Image::ROTATION_0),
      Image(4, 4, buf, nullptr, nullptr, static_cast<Image::ImageType>(13), Image::DATA_U8,
            Image::ROTATION_0),
      Image(4, 4, buf, nullptr, nullptr, Image::GRAY, static_cast<Image::DataType>(3),
            Image::ROTATION_0),
  };
  for (const Image& img : bad) {
    EXPECT_TRUE(img.empty());
    EXPECT_EQ(img.total(), 0u);
    // The width reads 0 even where a valid 4 was passed, so a refused description leaves no
    // half-filled image behind.
    EXPECT_EQ(img.width(), 0);
  }
}

// Copy construction and assignment share the planes between images, while sizes stay per object.
// The steps below write through one sharer, drop another and reallocate the third, checking each
// time what the remaining ones see.
TEST(ImageTest, CopiesSharePixelMemory) {
  Image src;
  ASSERT_TRUE(src.create(64, 48, Image::NV21, Image::DATA_U8, Image::STORE_Y_UV));
  Image copy(src);
  Image assigned;
  assigned = src;
  EXPECT_EQ(copy.data1(), src.data1());
  EXPECT_EQ(assigned.data2(), src.data2());
  // Different planes are written through different sharers, so the checks on src cover both ways
  // of copying and both planes.
  bytes(copy.data1())[5] = 77;
  bytes(assigned.data2())[7] = 99;
  EXPECT_EQ(bytes(src.data1())[5], 77);
  EXPECT_EQ(bytes(src.data2())[7], 99);

  // The descriptive fields belong to each object.
  copy.setImageWH(60, 40);
  EXPECT_EQ(src.realWidth(), 64);

  // The memory lives as long as one sharer does.
  src.release();
  EXPECT_TRUE(src.empty());
  // The byte is read after src has let go of the memory, which copy and assigned still hold.
  EXPECT_EQ(bytes(copy.data1())[5], 77);
  // Writing the last luma byte, index 3071 of 64 x 48, checks that the memory is still there over
  // its whole length.
  bytes(copy.data1())[copy.planeBytes(0) - 1] = 1;

  // A new create replaces the planes of one image only.
  uint8_t* old = bytes(assigned.data1());
  ASSERT_TRUE(assigned.create(8, 8, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  // The old planes are still held by copy, so the allocator cannot hand out the same address again
  // and a different pointer proves a new allocation.
  EXPECT_NE(bytes(assigned.data1()), old);
  EXPECT_EQ(bytes(copy.data1()), old);
  // Reading through old is valid only because copy still keeps that memory alive.
  EXPECT_EQ(old[5], 77);
}

TEST(ImageTest, MoveLeavesSourceEmpty) {
  Image a;
  ASSERT_TRUE(a.create(4, 4, Image::BGR, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  void* p = a.data1();
  Image b(std::move(a));
  // The same address after the move shows that the planes changed hands without a copy of the
  // pixels.
  EXPECT_EQ(b.data1(), p);
  // The language leaves a moved-from object in a state its class decides; for Image that state is
  // empty, and callers may rely on it.
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  Image c;
  c = std::move(b);
  EXPECT_EQ(c.data1(), p);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
}

// Layout of every type and store mode at a 6 x 4 stored size (and 5 x 3 for odd sizes).
struct LayoutCase {
  // One row of the table below: the arguments given to create, then the values expected back.
  // Plane sizes are in bytes.
  Image::ImageType type;
  Image::DataType dataType;
  // The mode passed to create. It can differ from the recorded one, since packed types are stored
  // in one buffer even when separate planes are asked for.
  Image::StoreMode asked;
  int width, height;
  Image::StoreMode mode;  // recorded store mode
  // elemSize is the channel count times the bytes of one sample: BGRA in F32 gives 4 x 4 = 16. The
  // 4:2:0 types count as one channel, so P010 in U16 gives 2.
  int channels, elemSize;
  // A size of 0 means that the plane does not exist and that its data pointer is expected to be
  // null.
  size_t plane0, plane1, plane2;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << "type " << c.type << " data " << c.dataType << " mode " << c.asked << " " << c.width << "x"
      << c.height;
}

class ImageCreateTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ImageCreateTest, PlanesHaveTheDocumentedLayout) {
  const LayoutCase& c = GetParam();
  Image img;
  ASSERT_TRUE(img.create(c.width, c.height, c.type, c.dataType, c.asked));
  EXPECT_EQ(img.imageType(), c.type);
  EXPECT_EQ(img.dataType(), c.dataType);
  EXPECT_EQ(img.storeMode(), c.mode);
  EXPECT_EQ(img.width(), c.width);
  EXPECT_EQ(img.height(), c.height);
  EXPECT_EQ(img.realWidth(), c.width);
  EXPECT_EQ(img.realHeight(), c.height);
  EXPECT_EQ(img.rotation(), Image::ROTATION_0);
  EXPECT_EQ(img.channels(), c.channels);
  EXPECT_EQ(img.elemSize(), c.elemSize);
  EXPECT_EQ(img.planeBytes(0), c.plane0);
  EXPECT_EQ(img.planeBytes(1), c.plane1);
  EXPECT_EQ(img.planeBytes(2), c.plane2);
  EXPECT_EQ(img.total(), c.plane0 + c.plane1 + c.plane2);
  EXPECT_EQ(img.data2() != nullptr, c.plane1 != 0);
  EXPECT_EQ(img.data3() != nullptr, c.plane2 != 0);

  // Planes are zero-filled, writable over their whole size and do not overlap.
  void* planes[3] = {img.data1(), img.data2(), img.data3()};
  // Each plane gets its own value, 0x10, 0x11 or 0x12. Filling is finished before the second loop
  // checks, so a plane that reaches into another leaves the wrong value there.
  for (int i = 0; i < 3; ++i) {
    const size_t n = img.planeBytes(i);
    // ASSERT stops at the first wrong byte; EXPECT would report millions of failures for the
    // preview frame.
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(bytes(planes[i])[k], 0) << "plane " << i;
    // A missing plane has a null pointer, which memset must not be given even for zero bytes.
    if (n != 0) std::memset(planes[i], 0x10 + i, n);
  }
  for (int i = 0; i < 3; ++i) {
    const size_t n = img.planeBytes(i);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(bytes(planes[i])[k], 0x10 + i) << "plane " << i;
  }
}

constexpr Image::DataType U8 = Image::DATA_U8;
constexpr Image::DataType U16 = Image::DATA_U16;
constexpr Image::DataType F32 = Image::DATA_F32;
constexpr Image::StoreMode M0 = Image::STORE_ONE_BUFFER;
constexpr Image::StoreMode M1 = Image::STORE_Y_UV;
constexpr Image::StoreMode M2 = Image::STORE_Y_U_V;

// The sizes follow from width x height x sample size. NV21 in U8 at 6 x 4 has 24 bytes of luma and
// 12 of chroma: 36 in one buffer, 24 + 12 with interleaved chroma, 24 + 6 + 6 with separate
// planes. At 5 x 3 an interleaved chroma plane is 5 x 1 = 5 bytes and a separate one 2 x 1 = 2, so
// the single buffer is 15 + 5 = 20.
INSTANTIATE_TEST_SUITE_P(AllTypes, ImageCreateTest,
                         ::testing::Values(
                             // Packed types: one plane whatever the store mode asked.
                             LayoutCase{Image::GRAY, U8, M0, 6, 4, M0, 1, 1, 24, 0, 0},
                             LayoutCase{Image::GRAY, F32, M2, 6, 4, M0, 1, 4, 96, 0, 0},
                             LayoutCase{Image::RGB, U8, M1, 6, 4, M0, 3, 3, 72, 0, 0},
                             LayoutCase{Image::BGR, U16, M0, 6, 4, M0, 3, 6, 144, 0, 0},
                             LayoutCase{Image::RGBA, U8, M0, 6, 4, M0, 4, 4, 96, 0, 0},
                             LayoutCase{Image::BGRA, F32, M0, 6, 4, M0, 4, 16, 384, 0, 0},
                             LayoutCase{Image::YUYV, U8, M0, 6, 4, M0, 2, 2, 48, 0, 0},
                             LayoutCase{Image::YVYU, U8, M2, 6, 4, M0, 2, 2, 48, 0, 0},
                             LayoutCase{Image::UYVY, U8, M1, 6, 4, M0, 2, 2, 48, 0, 0},
                             LayoutCase{Image::VYUY, U16, M0, 6, 4, M0, 2, 4, 96, 0, 0},
                             // 4:2:0 types in the three store modes.
                             LayoutCase{Image::NV12, U8, M0, 6, 4, M0, 1, 1, 36, 0, 0},
                             LayoutCase{Image::NV12, U8, M1, 6, 4, M1, 1, 1, 24, 12, 0},
                             LayoutCase{Image::NV12, U8, M2, 6, 4, M2, 1, 1, 24, 6, 6},
                             LayoutCase{Image::NV21, U8, M0, 6, 4, M0, 1, 1, 36, 0, 0},
                             LayoutCase{Image::NV21, U8, M1, 6, 4, M1, 1, 1, 24, 12, 0},
                             LayoutCase{Image::NV21, U8, M2, 6, 4, M2, 1, 1, 24, 6, 6},
                             LayoutCase{Image::I420, U8, M0, 6, 4, M0, 1, 1, 36, 0, 0},
                             LayoutCase{Image::I420, U8, M1, 6, 4, M1, 1, 1, 24, 12, 0},
                             LayoutCase{Image::I420, U8, M2, 6, 4, M2, 1, 1, 24, 6, 6},
                             LayoutCase{Image::YV12, U8, M0, 6, 4, M0, 1, 1, 36, 0, 0},
                             LayoutCase{Image::YV12, U8, M1, 6, 4, M1, 1, 1, 24, 12, 0},
                             LayoutCase{Image::YV12, U8, M2, 6, 4, M2, 1, 1, 24, 6, 6},
                             LayoutCase{Image::P010, U16, M0, 6, 4, M0, 1, 2, 72, 0, 0},
                             LayoutCase{Image::P010, U16, M1, 6, 4, M1, 1, 2, 48, 24, 0},
                             LayoutCase{Image::P010, U16, M2, 6, 4, M2, 1, 2, 48, 12, 12},
                             LayoutCase{Image::NV21, F32, M1, 6, 4, M1, 1, 4, 96, 48, 0},
                             // Odd stored sizes round the chroma down.
                             LayoutCase{Image::NV21, U8, M0, 5, 3, M0, 1, 1, 20, 0, 0},
                             LayoutCase{Image::NV21, U8, M1, 5, 3, M1, 1, 1, 15, 5, 0},
                             LayoutCase{Image::I420, U8, M2, 5, 3, M2, 1, 1, 15, 2, 2},
                             // A preview frame.
                             LayoutCase{Image::NV21, U8, M0, 1920, 1080, M0, 1, 1, 3110400, 0, 0}));

// Arguments are checked before the old planes are given up. The size needs wide arithmetic: 65536
// x 32768 x 4 is 2^33, which cut to 32 bits would be 0 and look harmless.
TEST(ImageTest, CreateRefusesBadArgumentsAndKeepsTheImage) {
  Image img;
  ASSERT_TRUE(img.create(4, 2, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  void* before = img.data1();
  EXPECT_FALSE(img.create(0, 4, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  EXPECT_FALSE(img.create(4, -2, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  EXPECT_FALSE(
      img.create(4, 4, static_cast<Image::ImageType>(13), Image::DATA_U8, Image::STORE_ONE_BUFFER));
  EXPECT_FALSE(img.create(4, 4, static_cast<Image::ImageType>(299), Image::DATA_U8,
                          Image::STORE_ONE_BUFFER));
  EXPECT_FALSE(
      img.create(4, 4, Image::GRAY, static_cast<Image::DataType>(3), Image::STORE_ONE_BUFFER));
  // A 4:2:0 type is used here because its planes depend on the store mode, whereas packed types
  // end up in one buffer anyway.
  EXPECT_FALSE(img.create(4, 4, Image::NV21, Image::DATA_U8, static_cast<Image::StoreMode>(3)));
  // 65536 x 32768 RGBA is 8 GiB: beyond what int sizes of callers can describe.
  EXPECT_FALSE(img.create(65536, 32768, Image::RGBA, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  // Just above INT32_MAX bytes: 46341 x 46341 GRAY.
  EXPECT_FALSE(img.create(46341, 46341, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  // After all the refusals the image still has its first planes and its 4 x 2 size, so a caller
  // may go on using it when create fails.
  EXPECT_EQ(img.data1(), before);
  EXPECT_EQ(img.width(), 4);
  EXPECT_EQ(img.height(), 2);
}

TEST(ImageTest, RealSizeAndAlignedMode) {
  Image img;
  ASSERT_TRUE(img.create(1920, 1088, Image::NV21, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  EXPECT_EQ(img.alignedMode(), 0);
  // The stored size stays 1920 x 1088 and only the real size changes. alignedMode turns nonzero as
  // soon as the two differ.
  img.setImageWH(1920, 1080);
  EXPECT_EQ(img.width(), 1920);
  EXPECT_EQ(img.height(), 1088);
  EXPECT_EQ(img.realWidth(), 1920);
  EXPECT_EQ(img.realHeight(), 1080);
  EXPECT_NE(img.alignedMode(), 0);
  // 1920 x 1088 luma plus half of that for chroma is 1920 x 1632 = 3133440 bytes; the real height
  // of 1080 plays no part.
  EXPECT_EQ(img.total(), 1920u * 1632u);  // total counts the stored size
  // Here the height matches again and the width differs, so a difference in either direction alone
  // is enough.
  img.setImageWH(1900, 1088);
  EXPECT_NE(img.alignedMode(), 0);
  img.setImageWH(1920, 1088);
  EXPECT_EQ(img.alignedMode(), 0);
  // An out-of-range real size is recorded as given, for the caller's checks.
  img.setImageWH(2000, 0);
  EXPECT_EQ(img.realWidth(), 2000);
  EXPECT_EQ(img.realHeight(), 0);
}

// Fills the planes so that misplaced bytes show. The step of 7 has no common factor with 256, so
// values repeat only after 256 bytes, and the 31 per plane sets their starts apart: plane 0 begins
// 3, 10, 17 and plane 1 begins 34, 41, 48.
void fillPattern(Image& img) {
  void* planes[3] = {img.data1(), img.data2(), img.data3()};
  for (int i = 0; i < 3; ++i) {
    for (size_t k = 0; k < img.planeBytes(i); ++k) {
      bytes(planes[i])[k] = static_cast<uint8_t>(k * 7 + i * 31 + 3);
    }
  }
}

// The frame's bytes in frame order (luma, then chroma as laid out).
std::vector<uint8_t> frameBytes(const Image& img) {
  // Joining the planes end to end makes frames of different store modes comparable: a 10 x 6 NV21
  // frame gives the same 90 bytes from one buffer as from planes of 60 and 30. Missing planes have
  // size 0 and add nothing.
  std::vector<uint8_t> out;
  void* planes[3] = {img.data1(), img.data2(), img.data3()};
  for (int i = 0; i < 3; ++i) {
    out.insert(out.end(), bytes(planes[i]), bytes(planes[i]) + img.planeBytes(i));
  }
  return out;
}

TEST(ImageTest, CopyToEmptyDestinationMakesADeepCopy) {
  Image src;
  ASSERT_TRUE(src.create(16, 8, Image::NV12, Image::DATA_U8, Image::STORE_Y_U_V));
  fillPattern(src);
  src.setImageWH(14, 6);
  Image dst;
  // Set on the destination beforehand to show that copyTo leaves it alone: it is still 42
  // afterwards, although the source's timestamp was never set. The real size, in contrast, is
  // taken over from the source.
  dst.setExifTimestamp(42);
  ASSERT_TRUE(src.copyTo(dst));
  EXPECT_NE(dst.data1(), src.data1());
  EXPECT_NE(dst.data3(), src.data3());
  EXPECT_EQ(dst.storeMode(), Image::STORE_Y_U_V);
  EXPECT_EQ(dst.realWidth(), 14);
  EXPECT_EQ(dst.realHeight(), 6);
  EXPECT_EQ(dst.exifTimestamp(), 42u);
  EXPECT_EQ(frameBytes(dst), frameBytes(src));
  // The source's first byte is 3 from the pattern, so it could read 0xEE only if the two images
  // still shared memory.
  bytes(dst.data1())[0] = 0xEE;
  EXPECT_NE(bytes(src.data1())[0], 0xEE);
}

TEST(ImageTest, CopyToExistingPlanesWritesInPlace) {
  struct Case {
    Image::ImageType type;
    Image::StoreMode srcMode, dstMode;
    bool ok;
  };
  // One buffer and Y_UV copy into each other, as their bytes follow in the same order. Separate
  // chroma planes are copied only to separate chroma planes; the two rows that mix them with
  // another mode expect a refusal.
  const Case cases[] = {
      {Image::NV21, M0, M0, true},  {Image::NV21, M0, M1, true}, {Image::NV21, M1, M0, true},
      {Image::I420, M1, M0, true},  {Image::YV12, M2, M2, true}, {Image::NV21, M2, M0, false},
      {Image::NV21, M1, M2, false}, {Image::BGR, M0, M0, true},  {Image::P010, M1, M1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.srcMode << "->" << c.dstMode);
    const Image::DataType dt = c.type == Image::P010 ? U16 : U8;
    Image src, dst;
    ASSERT_TRUE(src.create(10, 6, c.type, dt, c.srcMode));
    ASSERT_TRUE(dst.create(10, 6, c.type, dt, c.dstMode));
    fillPattern(src);
    // Taken before the copy, so that a refused copy can be shown to have written nothing, not even
    // the luma that would have fitted.
    const std::vector<uint8_t> before = frameBytes(dst);
    void* dstPlane = dst.data1();
    EXPECT_EQ(src.copyTo(dst), c.ok);
    // The destination keeps its own planes in both outcomes: copyTo writes into them and does not
    // reallocate, so pointers the caller holds stay good.
    EXPECT_EQ(dst.data1(), dstPlane);
    EXPECT_EQ(frameBytes(dst), c.ok ? frameBytes(src) : before);
  }
}

TEST(ImageTest, CopyToRefusesAnotherLayout) {
  Image src;
  ASSERT_TRUE(src.create(8, 4, Image::NV21, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  fillPattern(src);
  // Each destination differs from src in one property: height, width, image type, data type. NV12
  // has the same 48 bytes as NV21, so comparing sizes alone would let it pass with the chroma
  // order swapped.
  Image other[4];
  ASSERT_TRUE(other[0].create(8, 6, Image::NV21, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  ASSERT_TRUE(other[1].create(6, 4, Image::NV21, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  ASSERT_TRUE(other[2].create(8, 4, Image::NV12, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  ASSERT_TRUE(other[3].create(8, 4, Image::NV21, Image::DATA_U16, Image::STORE_ONE_BUFFER));
  for (Image& dst : other) {
    const std::vector<uint8_t> before = frameBytes(dst);
    EXPECT_FALSE(src.copyTo(dst));
    EXPECT_EQ(frameBytes(dst), before);
  }
  Image empty, target;
  // An empty source is an error, not a copy of nothing, and the target is left empty.
  EXPECT_FALSE(empty.copyTo(target));
  EXPECT_TRUE(target.empty());
  // Onto an image sharing the same planes: nothing to do.
  Image shared(src);
  // The planes are already the same memory, so the call counts as a success.
  EXPECT_TRUE(src.copyTo(shared));
}

TEST(ImageTest, ExifFields) {
  Image img;
  char text[] = "s0_S5K3L6XX03_GC2375H_v2";
  img.setExifModuleInfo(text);
  text[0] = 'X';  // the image keeps its own copy
  ASSERT_NE(img.exifModuleInfo(), nullptr);
  EXPECT_STREQ(img.exifModuleInfo(), "s0_S5K3L6XX03_GC2375H_v2");
  img.setExifRoleType(static_cast<Image::RoleType>(3));
  img.setExifTimestamp(0x123456789ABCull);

  Image copy(img);
  EXPECT_STREQ(copy.exifModuleInfo(), "s0_S5K3L6XX03_GC2375H_v2");
  // The role type was cast from a plain 3 and comes back unchanged through the copy.
  EXPECT_EQ(copy.exifRoleType(), 3);
  EXPECT_EQ(copy.exifTimestamp(), 0x123456789ABCull);

  // An empty string counts as present, with a non-null pointer; passing null, as below, is what
  // removes the text.
  img.setExifModuleInfo("");
  ASSERT_NE(img.exifModuleInfo(), nullptr);
  EXPECT_STREQ(img.exifModuleInfo(), "");
  img.setExifModuleInfo(nullptr);
  EXPECT_EQ(img.exifModuleInfo(), nullptr);
  // The copy owns its string, so replacing and removing the text in the source does not reach it.
  EXPECT_STREQ(copy.exifModuleInfo(), "s0_S5K3L6XX03_GC2375H_v2");
}

TEST(ImageTest, IonDescriptors) {
  Image img;
  const int fds[3] = {11, 12, 13};
  // The count decides how much is taken: of the three descriptors in the array, the first two are
  // stored.
  EXPECT_TRUE(img.setIonFd(fds, 2));
  int* got = nullptr;
  int count = 0;
  ASSERT_TRUE(img.ionFd(&got, &count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(got[0], 11);
  EXPECT_EQ(got[1], 12);
  // Both outputs are required; a null for either one makes the query fail even though descriptors
  // are set.
  EXPECT_FALSE(img.ionFd(nullptr, &count));
  EXPECT_FALSE(img.ionFd(&got, nullptr));

  Image copy(img);
  int* copyFds = nullptr;
  ASSERT_TRUE(copy.ionFd(&copyFds, &count));
  EXPECT_NE(copyFds, got);  // each image has its own array
  EXPECT_EQ(copyFds[1], 12);

  EXPECT_TRUE(img.setIonFd(fds, 3));
  // A count outside 1 to 3 or a null array clears them.
  const int many[4] = {1, 2, 3, 4};
  for (int bad : {0, -1, 4}) {
    SCOPED_TRACE(bad);
    // A valid descriptor is set before each bad call. Otherwise the failing query would prove
    // nothing after the first round, as the list would already be empty.
    EXPECT_TRUE(img.setIonFd(fds, 1));
    // The array has four entries, so a count of 4 is refused for being over the limit of three and
    // not for lack of data. The refusal also clears what was set before.
    EXPECT_FALSE(img.setIonFd(many, bad));
    EXPECT_FALSE(img.ionFd(&got, &count));
  }
  EXPECT_TRUE(img.setIonFd(fds, 1));
  EXPECT_FALSE(img.setIonFd(nullptr, 2));
  EXPECT_FALSE(img.ionFd(&got, &count));
}

}  // namespace
