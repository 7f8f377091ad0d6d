// The converters against OpenCV's colour conversion, within the tolerance their
// fixed-point coefficients imply.
//
// Full-range members are compared with COLOR_YCrCb2BGR on the chroma repeated
// to 4:4:4 (OpenCV's coefficients 1.403, 0.714, 0.344, 1.773 in Q14), the
// video-range members with COLOR_YUV2BGR_NV21 / _I420 (BT.601, 1.164 (Y - 16)).
// Tolerance per channel = rounding of both sides (1) plus the largest
// coefficient difference times 128, plus 1 on G where a vector formula may
// give one less:
//   Q14 29147/23060/5661/11746:   B 0.77 -> 1, G 0.57 + 1 -> 2, R 0.57 -> 1
//   Q8 full 455/360/89/184:       B 0.56 -> 1, G 1.08 -> 2,     R 0.41 -> 1
//   Q8 BGRA 454/359/88/183 (floor): B, G, R within 1
//   Q8 video 298/516/100/208/409: B 0.31, G 0.12, R 0.21 -> 1
//   Q20: OpenCV's own constants and rounding; 640 columns are whole blocks: 0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cvhpc/yuv2rgb_neon.h"
#include "cvhpc/yuv2rgb_reference.h"
#include "support/kernel/random_mat.h"
#include "support/kernel/thread_limit.h"

namespace {

// One 4:2:0 frame as three tight planes.
struct Planes {
  // Both must be even: a chroma plane holds width / 2 samples per row and height / 2 rows. 640 x
  // 480 gives 320 x 240 = 76800 bytes for each of U and V.
  int width, height;
  std::vector<uint8_t> y, u, v;

  // Each plane gets its own seed, so a converter that exchanges U and V cannot pass by chance on
  // equal planes.
  Planes(int w, int h, uint32_t seed)
      : width(w),
        height(h),
        y(zqtest::RandomBytes(w * h, seed)),
        u(zqtest::RandomBytes(w * h / 4, seed + 1)),
        v(zqtest::RandomBytes(w * h / 4, seed + 2)) {}

  // Luma coordinates go in, and the halving gives the sample shared by a 2 x 2 block. For width
  // 640, row 3 and x 5 read index 1 * 320 + 2 = 322.
  int U(int row, int x) const { return u[(row / 2) * (width / 2) + x / 2]; }
  int V(int row, int x) const { return v[(row / 2) * (width / 2) + x / 2]; }

  // Appends the chroma pairs directly after the luma: V before U is the NV21 order, U before V the
  // NV12 order.
  std::vector<uint8_t> Interleaved(bool v_first) const {
    std::vector<uint8_t> f(y);
    for (size_t k = 0; k < u.size(); ++k) {
      f.push_back(v_first ? v[k] : u[k]);
      f.push_back(v_first ? u[k] : v[k]);
    }
    return f;
  }
  std::vector<uint8_t> I420() const {
    std::vector<uint8_t> f(y);
    f.insert(f.end(), u.begin(), u.end());
    f.insert(f.end(), v.begin(), v.end());
    return f;
  }
  // YV12 differs from I420 only in the order of the chroma planes, V first.
  std::vector<uint8_t> Yv12() const {
    std::vector<uint8_t> f(y);
    f.insert(f.end(), v.begin(), v.end());
    f.insert(f.end(), u.begin(), u.end());
    return f;
  }
  // Each row as YUYV with the chroma of its 4:2:0 row pair.
  std::vector<uint8_t> Yuyv() const {
    // Four bytes carry two pixels, so the frame takes 2 * width * height bytes. Rows 2i and 2i + 1
    // repeat the same chroma, which lets the YUYV member share the reference image of the 4:2:0
    // members.
    std::vector<uint8_t> f;
    for (int row = 0; row < height; ++row) {
      for (int x = 0; x < width; x += 2) {
        f.push_back(y[row * width + x]);
        f.push_back(static_cast<uint8_t>(U(row, x)));
        f.push_back(y[row * width + x + 1]);
        f.push_back(static_cast<uint8_t>(V(row, x)));
      }
    }
    return f;
  }

  cv::Mat FullRangeByOpenCV() const {
    // OpenCV orders this format Y, Cr, Cb, so V goes into channel 1 and U into channel 2.
    // Repeating the chroma for each pixel of a block matches converters that do not interpolate
    // it.
    cv::Mat ycrcb(height, width, CV_8UC3);
    for (int row = 0; row < height; ++row)
      for (int x = 0; x < width; ++x)
        ycrcb.at<cv::Vec3b>(row, x) = cv::Vec3b(y[row * width + x], static_cast<uint8_t>(V(row, x)),
                                                static_cast<uint8_t>(U(row, x)));
    cv::Mat bgr;
    cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
    return bgr;
  }
  cv::Mat VideoRangeByOpenCV() const {
    // The cv::Mat below only refers to these bytes, so the vector has to live until cvtColor has
    // finished.
    std::vector<uint8_t> frame = I420();
    // OpenCV takes a 4:2:0 frame as one single-channel image with half as many rows again: 480
    // luma rows become 720.
    cv::Mat src(height * 3 / 2, width, CV_8UC1, frame.data());
    cv::Mat out;
    cv::cvtColor(src, out, cv::COLOR_YUV2BGR_I420);
    return out;
  }
};

struct OpenCvCase {
  const char* name;
  // Selects the reference image: the full-range YCrCb conversion when true, the video-range I420
  // conversion when false.
  bool full_range;
  int channels;      // 3, or 4 for BGRA
  bool rgb;          // ours is R, G, B
  // The order stays B, G, R even for members that write R first, because the test maps their
  // output to that order before comparing.
  int tolerance[3];  // B, G, R
  // Packs the planes into the layout its member reads, then calls it with that member's own
  // argument order.
  std::function<void(const Planes&, uint8_t*)> run;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const OpenCvCase& c, std::ostream* os) { *os << c.name; }

class YuvVersusOpenCvTest : public ::testing::TestWithParam<OpenCvCase> {};

// Converts one random frame, gathers the worst difference of each channel over all pixels, and
// compares with the tolerances only at the end, so a failure reports one figure per channel
// instead of thousands of pixels.
TEST_P(YuvVersusOpenCvTest, WithinCoefficientTolerance) {
  const zqtest::ScopedThreadLimit workers(2);
  const OpenCvCase& c = GetParam();
  const Planes p(640, 480, 77);
  // The output is tight, with width * channels bytes per row, which is the layout that a member
  // writes when it is given no destination pitch.
  std::vector<uint8_t> ours(static_cast<size_t>(p.width) * p.height * c.channels, 0);
  c.run(p, ours.data());
  const cv::Mat ref = c.full_range ? p.FullRangeByOpenCV() : p.VideoRangeByOpenCV();
  int worst[3] = {0, 0, 0};
  for (int row = 0; row < p.height; ++row) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* o = &ours[(static_cast<size_t>(row) * p.width + x) * c.channels];
      const cv::Vec3b r = ref.at<cv::Vec3b>(row, x);
      for (int ch = 0; ch < 3; ++ch) {
        // For R, G, B output the index is mirrored: blue, channel 0 of the reference, sits in byte
        // 2, and green stays in byte 1.
        const int mine = o[c.rgb ? 2 - ch : ch];
        worst[ch] = std::max(worst[ch], std::abs(mine - r[ch]));
      }
      if (c.channels == 4) {
        // The alpha byte has no counterpart in the reference, so it is checked on its own and must
        // be opaque for each pixel.
        ASSERT_EQ(o[3], 255);
      }
    }
  }
  for (int ch = 0; ch < 3; ++ch) {
    // Indexing the string literal picks the channel letter for the trace, so channel 1 prints G.
    SCOPED_TRACE(::testing::Message() << "channel "
                                      << "BGR"[ch]);
    EXPECT_LE(worst[ch], c.tolerance[ch]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Members, YuvVersusOpenCvTest,
    ::testing::Values(OpenCvCase{"nv21_to_bgr_neon",
                                 true,
                                 3,
                                 false,
                                 {1, 2, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   // The packed frame is local to the lambda and lives until the
                                   // call returns, so the member must be done with it by then. The
                                   // two zeros after the size leave stride and slice height at
                                   // their defaults.
                                   const std::vector<uint8_t> f = p.Interleaved(true);
                                   nv21_to_bgr_neon(d, f.data(), p.width, p.height, 0, 0);
                                 }},
                      OpenCvCase{"i420_to_bgr_neon",
                                 true,
                                 3,
                                 false,
                                 {1, 2, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   const std::vector<uint8_t> f = p.I420();
                                   // Here the source comes before the destination, unlike in the
                                   // NV21 call above; both are byte pointers, so the types do not
                                   // guard the order.
                                   i420_to_bgr_neon(f.data(), d, p.width, p.height, 0, 0);
                                 }},
                      OpenCvCase{"yv12_to_bgr_neon",
                                 true,
                                 3,
                                 false,
                                 {1, 2, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   const std::vector<uint8_t> f = p.Yv12();
                                   yv12_to_bgr_neon(f.data(), d, p.width, p.height, 0, 0);
                                 }},
                      OpenCvCase{"yuv_to_bgr_neon_s16",
                                 true,
                                 3,
                                 false,
                                 {1, 2, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   // This member takes the three planes by pointer, so no frame
                                   // has to be packed.
                                   yuv_to_bgr_neon_s16(d, p.y.data(), p.u.data(), p.v.data(),
                                                       p.width, p.height, 0, 0);
                                 }},
                      OpenCvCase{"yuyv_to_bgr_neon_high_precision",
                                 true,
                                 3,
                                 false,
                                 {1, 2, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   const std::vector<uint8_t> f = p.Yuyv();
                                   yuyv_to_bgr_neon_high_precision(d, f.data(), p.width, p.height,
                                                                   0, 0);
                                 }},
                      OpenCvCase{"nv12_to_bgr_neon_high_precision",
                                 true,
                                 3,
                                 false,
                                 {1, 2, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   // False puts U first, the NV12 order; with V first, blue and
                                   // red would be computed from each other's chroma.
                                   const std::vector<uint8_t> f = p.Interleaved(false);
                                   nv12_to_bgr_neon_high_precision(d, f.data(), p.width, p.height,
                                                                   0, 0);
                                 }},
                      OpenCvCase{"nv21_to_bgra_neon",
                                 true,
                                 4,
                                 false,
                                 {1, 1, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   // Each output pixel takes four bytes here, which is why the
                                   // case states 4 channels and the buffer grows to 640 * 480 * 4
                                   // bytes.
                                   const std::vector<uint8_t> f = p.Interleaved(true);
                                   nv21_to_bgra_neon(f.data(), d, p.width, p.height);
                                 }},
                      OpenCvCase{"nv21_to_bgr",
                                 false,
                                 3,
                                 false,
                                 {1, 1, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   // The video-range members from here on are compared with the
                                   // I420 reference built from the same planes, so the different
                                   // source layout has no effect on the expected colours.
                                   const std::vector<uint8_t> f = p.Interleaved(true);
                                   nv21_to_bgr(d, f.data(), p.width, p.height);
                                 }},
                      OpenCvCase{"nv21_to_rgb",
                                 false,
                                 3,
                                 true,
                                 {1, 1, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   // The same source frame as for the BGR member; only the rgb
                                   // flag of the case changes how the output bytes are read.
                                   const std::vector<uint8_t> f = p.Interleaved(true);
                                   nv21_to_rgb(d, f.data(), p.width, p.height);
                                 }},
                      OpenCvCase{"nv12_to_rgb",
                                 false,
                                 3,
                                 true,
                                 {1, 1, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   const std::vector<uint8_t> f = p.Interleaved(false);
                                   nv12_to_rgb(d, f.data(), p.width, p.height);
                                 }},
                      OpenCvCase{"nv21_to_rgb_neon",
                                 false,
                                 3,
                                 true,
                                 {1, 1, 1},
                                 [](const Planes& p, uint8_t* d) {
                                   const std::vector<uint8_t> f = p.Interleaved(true);
                                   // A false return is recorded without ending the test, so the
                                   // pixel comparison still runs and shows what was written.
                                   EXPECT_TRUE(nv21_to_rgb_neon(d, f.data(), p.width, p.height));
                                 }},
                      OpenCvCase{"yuv_to_bgr_neon",
                                 false,
                                 3,
                                 false,
                                 {0, 0, 0},
                                 [](const Planes& p, uint8_t* d) {
                                   // A tolerance of zero makes this an exact comparison, so one
                                   // differing rounding in a single pixel fails it.
                                   yuv_to_bgr_neon(d, p.y.data(), p.u.data(), p.v.data(), p.width,
                                                   p.height, 0, 0, 0);
                                 }}),
    [](const ::testing::TestParamInfo<OpenCvCase>& info) { return std::string(info.param.name); });

}  // namespace
