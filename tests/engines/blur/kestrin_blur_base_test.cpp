// zq::KestrinBlurBase: the kernel size table, the parameters, the input
// checks, the luma paths (pyrDown or box down-sampling, Gaussian or box
// kernel, the in-focus edge smoothing) against the same steps composed
// with OpenCV, ErodeY, the chroma paths and the dumps.
#include "engines/blur/kestrin_blur_base.h"

#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engines/blur/blur_codes.h"
#include "engines/blur/blur_test_support.h"
#include "engines/blur/chroma_blur.h"
#include "support/dump_fixture.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zq {
namespace {

namespace bt = zqtest::blurtest;

KRTBokehInitParams InitParams(int level, int ratio, int version, bool erode, bool blurUV) {
  KRTBokehInitParams init;
  init.blur_level = level;
  init.downsample_ratio = ratio;
  init.blur_version = version;
  init.erode_fg = erode;
  init.b_blur_uv = blurUV;
  return init;
}

// One test case's inputs and outputs. Copying it copies only cv::Mat headers, so both copies then
// share the same pixels until an image is replaced.
struct Records {
  Records(cv::Size luma, float fNumber, int layout = 1, uint64_t seed = 5) {
    in.src_img = bt::Frame420(bt::TexturedLuma(luma, seed), seed + 1);
    in.coc_img = bt::RangeCoc(luma);
    rt.f_number = fNumber;
    rt.yuv_format = layout;
    rt.frame_idx = 12;
    // The region spans the whole luma by default. Luma() and Chroma() split a frame at this
    // rectangle's height, so they are right only while it starts at row 0 and covers every luma
    // row.
    rt.valid_roi_y = cv::Rect(0, 0, luma.width, luma.height);
    out.dst_img = cv::Mat::zeros(in.src_img.size(), CV_8UC1);
  }
  cv::Mat Luma(const cv::Mat& frame) const { return frame.rowRange(0, rt.valid_roi_y.height); }
  cv::Mat Chroma(const cv::Mat& frame) const {
    return frame.rowRange(rt.valid_roi_y.height, frame.rows);
  }
  KRTBokehInputImgs in;
  KRTBokehRuntimeParams rt;
  KRTBokehOutputImgs out;
};

TEST(KestrinBlurBaseTable, KernelSizesByLevelAndFNumber) {
  struct Case {
    int level;
    float f;
    int luma, chroma;
  } cases[] = {
      {5, 1.0f, 13, 7}, {0, 4.0f, 3, 1},  {0, 5.6f, 1, 1}, {4, 1.4f, 11, 5},
      {3, 2.8f, 7, 3},  {2, 11.0f, 1, 1}, {5, 8.0f, 5, 3}, {1, 2.0f, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " f/" << c.f);
    EXPECT_EQ(KestrinBlurBase::BlurSize(c.level, c.f), c.luma);
    // The chroma size is half the luma size, forced odd: 13 gives 6, then 7; 7 gives 3, which is
    // odd already; 1 gives 0, then 1.
    EXPECT_EQ((c.luma / 2) | 1, c.chroma);
  }
  for (int level = 0; level < KestrinBlurBase::kLevels; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(KestrinBlurBase::BlurSize(level, 16.0f), 1);
    // Larger f-numbers never blur more; every size is odd.
    for (float f = 1.0f; f < 16.0f; f *= 1.1f) {
      const int size = KestrinBlurBase::BlurSize(level, f);
      EXPECT_EQ(size % 2, 1);
      // f grows from 1 in steps of 10% and its last value below 16 is about 15.9, so the final
      // comparison asks for a size at about f/17.4. BlurSize has to answer there too, although
      // CheckInput refuses such an f-number.
      EXPECT_GE(size, KestrinBlurBase::BlurSize(level, f * 1.1f));
    }
  }
}

// A ratio below 2 is stored as 2. The level wraps modulo 6 into 0 to 5, also from below zero: 13
// becomes 1, -1 becomes 5 and -12 becomes 0. A plain C++ remainder would leave -1 negative.
TEST(KestrinBlurBaseParams, RatioRaisedAndLevelFolded) {
  zqtest::LogLevelScope level(3);
  const struct {
    int ratio, storedRatio, level, storedLevel;
  } cases[] = {{0, 2, 5, 5}, {1, 2, 6, 0}, {3, 3, 13, 1}, {4, 4, -1, 5}, {-5, 2, -12, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    KestrinBlurBase blur;
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(blur.setRefocusParams(InitParams(c.level, c.ratio, 1, false, true)), 0);
    EXPECT_EQ(blur.downsampleRatio(), c.storedRatio);
    EXPECT_EQ(blur.blurLevel(), c.storedLevel);
    EXPECT_EQ(blur.blurVersion(), 1);
    EXPECT_FALSE(blur.erodeFg());
    // The log line has to show the stored values, not the requested ones: level 6 with ratio 1 is
    // printed as level 0 and ratio 2.
    EXPECT_NE(logs.Find("blur_level(" + std::to_string(c.storedLevel) +
                            "),b_blur_uv(1), downsample_ratio_(" + std::to_string(c.storedRatio) +
                            "), blur_version(1), b_erode_fg(0)",
                        3),
              nullptr);
  }
}

TEST(KestrinBlurBaseCheck, CodesInOrder) {
  zqtest::LogLevelScope level(3);
  KestrinBlurBase blur;
  Records r(cv::Size(64, 48), 2.0f);
  const cv::Mat& f = r.in.src_img;
  const cv::Mat& c = r.in.coc_img;
  const cv::Mat& o = r.out.dst_img;
  const cv::Rect roi = r.rt.valid_roi_y;
  // Up to the f-number each failing row breaks one input and keeps the others valid. The f/16.01
  // row also carries the bad layout 99 and still expects the f-number code, which fixes the order
  // of those two checks. The last row has the same layout at exactly f/16, which is accepted, so
  // the layout code comes through.
  struct Case {
    const char* name;
    cv::Mat frame, coc, out;
    cv::Rect roi;
    int layout;
    float f;
    int code;
    const char* log;
  } cases[] = {
      {"ok", f, c, o, roi, 1, 2.0f, 0, nullptr},
      {"empty frame", cv::Mat(), c, o, roi, 1, 2.0f, blur::kFrameEmpty, nullptr},
      {"empty coc", f, cv::Mat(), o, roi, 1, 2.0f, blur::kCocEmpty, nullptr},
      {"output one row shorter", f, c, cv::Mat(71, 64, CV_8UC1), roi, 1, 2.0f, blur::kOutputEmpty,
       "[RTERROR] src(64, 72), dst(64, 71)"},
      {"region outside", f, c, o, cv::Rect(0, 10, 64, 48), 1, 2.0f, blur::kRoiOutside,
       "[RTERROR] valid_roi_y is error! x:0, y:10, w:64, h:48"},
      {"CoC map of half the region", f, cv::Mat(24, 32, CV_8UC1), o, roi, 1, 2.0f,
       blur::kRoiCocSize, "[RTERROR] valid_roi_y(64,48), src_coc(32, 24), scale(2) error!"},
      {"f/16.01", f, c, o, roi, 99, 16.01f, blur::kBadFNumber, nullptr},
      {"layout 99", f, c, o, roi, 99, 16.0f, blur::kBadLayout, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    zqtest::ScopedLogCapture logs;
    // A 64x48 luma needs a 64x72 frame, so 71 output rows are one too few. The region at y 10 ends
    // at row 58, past the 48 luma rows. The CoC map has to match the region's full size, not its
    // down-sampled size.
    EXPECT_EQ(blur.CheckInput(k.frame, k.coc, k.out, k.roi, k.layout, k.f), k.code);
    if (k.log != nullptr) {
      EXPECT_NE(logs.Find(k.log, 6), nullptr);
    }
  }
}

// The blend of the engines (blocks of eight with the rounding term, the rest
// of the image without), for continuous images.
cv::Mat Blend(const cv::Mat& sharp, const cv::Mat& weight, const cv::Mat& blurred) {
  cv::Mat out = blurred.clone();
  const size_t n = sharp.total();
  // Only whole blocks of eight get the rounding term. A 97x66 image has 6402 pixels, so the first
  // 6400 are rounded and the last two are truncated.
  const size_t blocks = n - n % 8;
  for (size_t i = 0; i < n; ++i) {
    const int s = sharp.data[i];
    const int w = weight.data[i];
    const int b = blurred.data[i];
    // The weights add up to 255 but the shift divides by 256, so even equal inputs can lose a
    // level. With both at 100 the sum is 25500: adding 128 gives 100, without it the result is 99.
    // The largest sum, 65153, still ends at 254 and fits a byte.
    out.data[i] = static_cast<uint8_t>(((255 - w) * s + w * b + (i < blocks ? 128 : 0)) >> 8);
  }
  return out;
}

// The luma path without the edge smoothing, composed with OpenCV.
cv::Mat LumaPath(const cv::Mat& src, const cv::Mat& coc, int k, int ratio, int version) {
  cv::Mat ds;
  // pyrDown halves and rounds up, so 97x66 becomes 49x33. The other branch resizes to the CoC
  // map's size, which is the full luma size in these tests, so nothing shrinks there.
  if (ratio < 3) {
    cv::pyrDown(src, ds);
  } else {
    cv::Mat boxed;
    // The box size is the ratio forced odd, so that it has a centre pixel: 3 stays 3 and 4 becomes
    // 5.
    cv::boxFilter(src, boxed, -1, cv::Size(ratio | 1, ratio | 1));
    cv::resize(boxed, ds, coc.size());
  }
  cv::Mat blurred;
  if (version >= 1) {
    // Sigma follows the kernel, about 4.33 for size 13. Size 1 leaves the image as it is, so only
    // the down- and up-sampling soften it.
    cv::GaussianBlur(ds, blurred, cv::Size(k, k), k / 3.0);
  } else {
    cv::boxFilter(ds, blurred, -1, cv::Size(k, k));
  }
  cv::Mat up;
  cv::resize(blurred, up, src.size());
  // The CoC map is the blend weight: 0 takes the sharp source and 255 the blurred image, apart
  // from the loss in the division.
  return Blend(src, coc, up);
}

TEST(KestrinBlurBaseLuma, PathsMatchTheirOpenCvSteps) {
  const struct {
    const char* name;
    int level, ratio, version;
    float f;
    int k;
  } cases[] = {
      {"pyrDown, Gaussian 13", 5, 2, 1, 1.0f, 13},
      {"pyrDown, box 9", 3, 2, 0, 1.4f, 9},
      {"3x3 box at full size, Gaussian 7", 2, 3, 2, 1.0f, 7},
      {"5x5 box at full size, box 5", 1, 4, 0, 1.0f, 5},
      {"kernel 1: down and up only", 4, 2, 1, 16.0f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KestrinBlurBase blur;
    // Edge smoothing stays off because LumaPath has no such step, and the comparison below allows
    // no difference at all.
    blur.setRefocusParams(InitParams(c.level, c.ratio, c.version, false, false));
    Records r(cv::Size(97, 66), c.f);
    ASSERT_EQ(blur.Run(r.in, r.rt, r.out), 0);
    EXPECT_EQ(blur.yblurSize(), c.k);
    EXPECT_EQ(blur.frameNo(), 12);
    const cv::Mat luma = r.Luma(r.in.src_img);
    // The expected image uses the table's kernel size, not the one the object reports, so a wrong
    // size cannot cancel out on both sides.
    const cv::Mat expected = LumaPath(luma, r.in.coc_img, c.k, c.ratio, c.version);
    EXPECT_EQ(cv::norm(r.Luma(r.out.dst_img), expected, cv::NORM_INF), 0.0);
    // Without b_blur_uv the chroma is the input's, bit for bit.
    EXPECT_EQ(cv::norm(r.Chroma(r.out.dst_img), r.Chroma(r.in.src_img), cv::NORM_INF), 0.0);
  }
}

// A region inside the frame: only that part of the luma changes.
TEST(KestrinBlurBaseLuma, RegionOnlyIsBlurred) {
  KestrinBlurBase blur;
  blur.setRefocusParams(InitParams(5, 2, 1, true, false));
  Records r(cv::Size(96, 64), 1.0f);
  r.rt.valid_roi_y = cv::Rect(8, 4, 60, 50);
  // The map has the region's size, not the frame's, and full weight everywhere, so the blurred
  // image dominates in the whole region.
  r.in.coc_img = cv::Mat(50, 60, CV_8UC1, cv::Scalar(255));
  r.out.dst_img.setTo(7);
  ASSERT_EQ(blur.Run(r.in, r.rt, r.out), 0);
  // The luma rows are taken directly here: Luma() would cut at the region's height of 50 instead
  // of 64. With the region itself reset to 7 in the clone, a value other than 7 can only be a
  // write outside it.
  cv::Mat outside = r.out.dst_img.rowRange(0, 64).clone();
  outside(r.rt.valid_roi_y).setTo(7);
  EXPECT_EQ(cv::countNonZero(outside != 7), 0);
  EXPECT_GT(cv::norm(r.out.dst_img(r.rt.valid_roi_y), r.in.src_img(r.rt.valid_roi_y), cv::NORM_L1),
            0.0);
}

// The reference of ErodeY: the same scan, written out.
cv::Mat ErodeReference(const cv::Mat& mask, cv::Mat img) {
  // The scan leaves a border of two pixels, so an image with fewer than five rows or columns is
  // not touched. It writes into the caller's pixels, since passing a cv::Mat by value copies only
  // the header; the caller therefore hands in a clone.
  for (int r = 2; r + 2 < img.rows; ++r) {
    for (int c = 2; c + 2 < img.cols; ++c) {
      if (mask.at<uint8_t>(r, c) <= 128) continue;
      int sum = 0;
      // The 4x4 window reaches two pixels up and left but only one down and right. Pixels above
      // and to the left may already hold smoothed values, so the scan order is part of the result.
      for (int y = r - 2; y <= r + 1; ++y) {
        for (int x = c - 2; x <= c + 1; ++x) sum += img.at<uint8_t>(y, x);
      }
      img.at<uint8_t>(r, c) = static_cast<uint8_t>(sum / 16);
    }
  }
  return img;
}

TEST(KestrinBlurBaseErode, SmoothsMaskedPixelsInScanOrder) {
  // Two neighbours under the mask: the second sees the first's new value.
  cv::Mat img(6, 6, CV_8UC1);
  // The values rise by 7 from pixel to pixel up to 245, so they do not wrap in a byte.
  for (int i = 0; i < 36; ++i) img.data[i] = static_cast<uint8_t>(i * 7);
  cv::Mat mask = cv::Mat::zeros(6, 6, CV_8UC1);
  mask.at<uint8_t>(2, 2) = 255;
  mask.at<uint8_t>(2, 3) = 129;
  mask.at<uint8_t>(3, 3) = 128;  // not above 128
  cv::Mat work = img.clone();
  KestrinBlurBase::ErodeY(mask, work);
  // (2, 2): rows 0..3, columns 0..3 of the original.
  int first = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) first += img.at<uint8_t>(y, x);
  }
  EXPECT_EQ(work.at<uint8_t>(2, 2), first / 16);
  int second = 0;
  // The first pixel changes from 98 to 73, that is 1176 / 16. The second window then sums to 1263
  // instead of 1288 and gives 78. Reading only original values would give 80, so the check tells
  // the two orders apart.
  for (int y = 0; y < 4; ++y) {
    for (int x = 1; x < 5; ++x) second += (y == 2 && x == 2) ? first / 16 : img.at<uint8_t>(y, x);
  }
  EXPECT_EQ(work.at<uint8_t>(2, 3), second / 16);
  EXPECT_EQ(work.at<uint8_t>(3, 3), img.at<uint8_t>(3, 3));

  // A random case against the written-out scan; small images and an empty
  // mask change nothing.
  const cv::Mat big = bt::TexturedLuma(cv::Size(41, 23), 3);
  cv::Mat bigMask = bt::RangeCoc(cv::Size(41, 23));
  cv::Mat bigWork = big.clone();
  KestrinBlurBase::ErodeY(bigMask, bigWork);
  EXPECT_EQ(cv::norm(bigWork, ErodeReference(bigMask, big.clone()), cv::NORM_INF), 0.0);
  // One side of four pixels leaves the scan no pixel to visit, so even a full mask must change
  // nothing.
  for (const cv::Size size : {cv::Size(9, 4), cv::Size(4, 9)}) {
    cv::Mat small = bt::TexturedLuma(size, 4);
    const cv::Mat before = small.clone();
    KestrinBlurBase::ErodeY(cv::Mat(size, CV_8UC1, cv::Scalar(255)), small);
    EXPECT_EQ(cv::norm(small, before, cv::NORM_INF), 0.0);
  }
  cv::Mat unmasked = big.clone();
  KestrinBlurBase::ErodeY(cv::Mat::zeros(big.size(), CV_8UC1), unmasked);
  EXPECT_EQ(cv::norm(unmasked, big, cv::NORM_INF), 0.0);
}

// With erode_fg the down-sampled luma is smoothed along the in-focus edge
// before the blur: the result differs from the plain path only near it.
TEST(KestrinBlurBaseErode, EdgeSmoothingChangesOnlyTheBandAroundTheFocus) {
  Records r(cv::Size(96, 64), 1.0f);
  KestrinBlurBase plain;
  plain.setRefocusParams(InitParams(5, 2, 1, false, false));
  KestrinBlurBase eroding;
  eroding.setRefocusParams(InitParams(5, 2, 1, true, false));
  // Each run its own output buffer (assigning Mat::zeros would write into
  // the shared one).
  Records a = r;
  a.out.dst_img = cv::Mat(r.in.src_img.size(), CV_8UC1, cv::Scalar(0));
  Records b = r;
  b.out.dst_img = cv::Mat(r.in.src_img.size(), CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(plain.Run(a.in, a.rt, a.out), 0);
  ASSERT_EQ(eroding.Run(b.in, b.rt, b.out), 0);
  const cv::Mat differs = r.Luma(a.out.dst_img) != r.Luma(b.out.dst_img);
  // Without some difference the check on the distant pixels would pass for an edge smoothing that
  // did nothing.
  EXPECT_GT(cv::countNonZero(differs), 0);
  // Far from the in-focus region (CoC < 25) nothing changes: the band is
  // k / 2 down-sampled pixels wide, the blur adds k / 2 more, all doubled.
  cv::Mat inFocus = r.in.coc_img < 25;
  cv::Mat near;
  // The kernel is 13 here, so the reach is 6 + 6 = 12 down-sampled pixels, or 24 at full size. The
  // ellipse reaches 30, which leaves room for the spread of the resampling filters.
  cv::dilate(inFocus, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(61, 61)));
  EXPECT_EQ(cv::countNonZero(differs & ~near), 0);
}

TEST(KestrinBlurBaseChroma, BlurredWithBlurUvCopiedWithoutOrForKernelOne) {
  const struct {
    const char* name;
    bool blurUV;
    int layout;
    float f;
  } cases[] = {{"NV21 blurred", true, 1, 1.0f},
               {"I420 blurred", true, 2, 1.4f},
               {"copied without b_blur_uv", false, 1, 1.0f},
               {"kernel 1 copies", true, 0, 16.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KestrinBlurBase blur;
    blur.setRefocusParams(InitParams(5, 2, 1, false, c.blurUV));
    Records r(cv::Size(64, 48), c.f, c.layout);
    ASSERT_EQ(blur.Run(r.in, r.rt, r.out), 0);
    const cv::Mat srcUV = r.Chroma(r.in.src_img);
    const cv::Mat outUV = r.Chroma(r.out.dst_img);
    const int uvSize = (blur.yblurSize() / 2) | 1;
    // At f/16 the luma kernel is 1, which makes the chroma kernel 1 as well, so the chroma must
    // come out unchanged although b_blur_uv is set.
    if (!c.blurUV || uvSize == 1) {
      EXPECT_EQ(cv::norm(outUV, srcUV, cv::NORM_INF), 0.0);
      continue;
    }
    cv::Mat expected = cv::Mat::zeros(srcUV.size(), CV_8UC1);
    cv::Mat odd, even;
    // The expected chroma comes from DoBlurUV itself, so this checks that Run hands it the right
    // planes, layout and kernel size, not the filter's own arithmetic. The next check rules out a
    // plain copy.
    blur::DoBlurUV(srcUV, r.in.coc_img, c.layout, uvSize, expected, odd, even, "test",
                   blur::ExitLog::kPlain);
    EXPECT_EQ(cv::norm(outUV, expected, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(outUV, srcUV, cv::NORM_L1), 0.0);
    // The luma is the same as on the sequential path.
    KestrinBlurBase sequential;
    sequential.setRefocusParams(InitParams(5, 2, 1, false, false));
    // The default seed is the same, so both runs get identical images and only b_blur_uv differs.
    Records s(cv::Size(64, 48), c.f, c.layout);
    ASSERT_EQ(sequential.Run(s.in, s.rt, s.out), 0);
    EXPECT_EQ(cv::norm(r.Luma(r.out.dst_img), s.Luma(s.out.dst_img), cv::NORM_INF), 0.0);
  }
}

class KestrinBlurBaseDump : public zqtest::DumpTest {};

TEST_F(KestrinBlurBaseDump, EdgeMaskAndErodedLumaWhenStageDumpsAreOn) {
  EnableAll();
  // The pass without erosion runs first, so no file of an eroding run can exist yet when none is
  // expected.
  for (bool erode : {false, true}) {
    SCOPED_TRACE(erode);
    KestrinBlurBase blur;
    blur.setRefocusParams(InitParams(2, 2, 1, erode, false));
    Records r(cv::Size(64, 48), 2.0f);
    ASSERT_EQ(blur.Run(r.in, r.rt, r.out), 0);
    const std::vector<std::string> files = DumpFiles();
    const auto has = [&](const std::string& part) {
      for (const std::string& f : files) {
        if (f.find(part) != std::string::npos) return true;
      }
      return false;
    };
    // The 0012 in the names is the frame index 12 set by Records, padded to four digits.
    EXPECT_EQ(has("0012_blur_edge_mask"), erode);
    EXPECT_EQ(has("0012_blur_erode_y"), erode);
    // The exact count also catches a dump under some other name.
    EXPECT_EQ(files.size(), erode ? 2u : 0u);
  }
}

}  // namespace
}  // namespace zq
