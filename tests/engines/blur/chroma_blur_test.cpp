// The CoC blend and the chroma blur shared by the CPU-side blurs: the blend
// byte for byte against its plain form (blocks of eight with the rounding
// term, tails without) over widths 1..67, odd heights, row pitches and one
// large size; the chroma planes of the semi-planar and planar layouts kept
// apart and blended as their Gaussian blurs; the copies; odd parts.
#include "engines/blur/chroma_blur.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zqtest::Framed;
using zqtest::MakeFramed;
using zqtest::RandomMat;
using zqtest::SameBytes;

constexpr const char* kTag = "RTBLUR_PS";

// The plain blend: runs of n pixels, blocks of eight rounded, the rest not;
// one run over the whole image when all three are stored without gaps.
void RefRun(const uint8_t* s, const uint8_t* w, uint8_t* b, size_t n) {
  const size_t blocks = n / 8 * 8;
  for (size_t i = 0; i < n; ++i) {
    const int v = (255 - w[i]) * s[i] + w[i] * b[i] + (i < blocks ? 128 : 0);
    b[i] = static_cast<uint8_t>(v >> 8);
  }
}

void RefMerge(const cv::Mat& s, const cv::Mat& w, cv::Mat& b) {
  if (s.isContinuous() && w.isContinuous() && b.isContinuous()) {
    RefRun(s.data, w.data, b.data, w.total());
    return;
  }
  for (int y = 0; y < w.rows; ++y) RefRun(s.ptr(y), w.ptr(y), b.ptr(y), w.cols);
}

TEST(MergeBlur, MatchesThePlainBlendOverWidthsHeightsAndPitches) {
  for (int h : {1, 3, 7}) {
    for (int w = 1; w <= 67; ++w) {
      for (int layout = 0; layout < 3; ++layout) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " layout " << layout);
        const cv::Mat s = RandomMat(h, w, CV_8UC1, 10 + w);
        const cv::Mat blur = RandomMat(h, w, CV_8UC1, 20 + w);
        const cv::Mat weightData = RandomMat(h, w, CV_8UC1, 30 + w);
        // 0: all gapless; 1: sharp and result in wider frames; 2: only the
        // weight in a wider frame (so the blend goes row by row).
        Framed sharpF = MakeFramed(h, w, CV_8UC1);
        Framed outF = MakeFramed(h, w, CV_8UC1);
        Framed weightF = MakeFramed(h, w, CV_8UC1);
        s.copyTo(sharpF.roi);
        blur.copyTo(outF.roi);
        weightData.copyTo(weightF.roi);
        cv::Mat sharp = layout == 1 ? sharpF.roi : s.clone();
        cv::Mat weight = layout == 2 ? weightF.roi : weightData.clone();
        cv::Mat got = layout == 1 ? outF.roi : blur.clone();
        cv::Mat want = blur.clone();
        if (layout == 0) {
          RefRun(s.data, weightData.data, want.data, want.total());
        } else {
          for (int y = 0; y < h; ++y) RefRun(s.ptr(y), weightData.ptr(y), want.ptr(y), w);
        }
        zq::blur::MergeBlur(sharp, weight, got, kTag);
        EXPECT_TRUE(SameBytes(got, want));
        if (layout == 1) {
          EXPECT_TRUE(zqtest::FrameIntact(outF));
        }
      }
    }
  }
}

TEST(MergeBlur, LargeImageMatchesThePlainBlend) {
  const cv::Mat s = RandomMat(1080, 1920, CV_8UC1, 1);
  const cv::Mat w = RandomMat(1080, 1920, CV_8UC1, 2);
  cv::Mat got = RandomMat(1080, 1920, CV_8UC1, 3);
  cv::Mat want = got.clone();
  RefMerge(s, w, want);
  zq::blur::MergeBlur(s, w, got, kTag);
  EXPECT_TRUE(SameBytes(got, want));
}

// Weight 0 gives the sharp value and 255 the blurred one, each scaled by
// 255/256: rounded in the blocks of eight, truncated in the tail.
TEST(MergeBlur, EndWeightsScaleByTwoFiftyFiveOverTwoFiftySix) {
  const cv::Mat s(1, 12, CV_8UC1, cv::Scalar(255));
  const cv::Mat b(1, 12, CV_8UC1, cv::Scalar(101));
  for (int weight : {0, 255}) {
    SCOPED_TRACE(weight);
    cv::Mat got = b.clone();
    zq::blur::MergeBlur(s, cv::Mat(1, 12, CV_8UC1, cv::Scalar(weight)), got, kTag);
    const int v = weight == 0 ? 255 : 101;
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(got.at<uint8_t>(0, x), (255 * v + (x < 8 ? 128 : 0)) >> 8) << "x " << x;
    }
  }
}

TEST(MergeBlur, ImagesOfAnotherSizeOrTypeAreLeftAlone) {
  const cv::Mat w(4, 9, CV_8UC1, cv::Scalar(200));
  struct Case {
    const char* name;
    cv::Mat sharp, blurred;
  } cases[] = {{"short sharp", cv::Mat(3, 9, CV_8UC1, cv::Scalar(1)), cv::Mat(4, 9, CV_8UC1)},
               {"narrow result", cv::Mat(4, 9, CV_8UC1, cv::Scalar(1)), cv::Mat(4, 8, CV_8UC1)},
               {"two-channel", cv::Mat(4, 9, CV_8UC2, cv::Scalar(1)), cv::Mat(4, 9, CV_8UC1)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.blurred.setTo(zqtest::kSentinel);
    zqtest::ScopedLogCapture logs;
    zq::blur::MergeBlur(c.sharp, w, c.blurred, kTag);
    EXPECT_TRUE(zqtest::AllBytes(c.blurred, zqtest::kSentinel));
    EXPECT_NE(logs.Find("MergeBlur: images differ", 6), nullptr);
  }
}

// ---- DoBlurUV ---------------------------------------------------------------------

// One plane blended with its 3x3 Gaussian by a weight of its size.
cv::Mat BlendedPlane(const cv::Mat& plane, const cv::Mat& weight, int k) {
  cv::Mat blurred;
  cv::GaussianBlur(plane, blurred, cv::Size(k, k), k / 3.0, 0.0, cv::BORDER_REFLECT_101);
  RefMerge(plane, weight, blurred);
  return blurred;
}

struct UvRun {
  cv::Mat src, coc, dst, odd, even;
};

UvRun RunUv(cv::Size luma, int layout, int k, uint64_t seed) {
  UvRun r;
  r.src = RandomMat(luma.height / 2, luma.width, CV_8UC1, seed);
  r.coc = RandomMat(luma.height / 2, luma.width / 2, CV_8UC1, seed + 1);
  r.dst = cv::Mat(r.src.size(), CV_8UC1, cv::Scalar(zqtest::kSentinel));
  zq::blur::DoBlurUV(r.src, r.coc, layout, k, r.dst, r.odd, r.even, kTag, zq::blur::ExitLog::kOpt);
  return r;
}

TEST(DoBlurUV, SemiPlanarPairsAreBlurredAsTwoPlanes) {
  for (int layout : {0, 1}) {
    SCOPED_TRACE(layout);
    const UvRun r = RunUv(cv::Size(96, 64), layout, 3, 40 + layout);
    cv::Mat pairs(r.src.rows, r.src.cols / 2, CV_8UC2, r.src.data, r.src.step);
    cv::Mat planes[2];
    cv::split(pairs, planes);
    cv::Mat weight;
    cv::resize(r.coc, weight, planes[0].size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat want[2] = {BlendedPlane(planes[0], weight, 3), BlendedPlane(planes[1], weight, 3)};
    cv::Mat merged;
    cv::merge(want, 2, merged);
    EXPECT_TRUE(SameBytes(r.dst, merged.reshape(1, r.src.rows)));
    EXPECT_EQ(r.odd.size(), cv::Size(48, 32));
    EXPECT_EQ(r.even.size(), cv::Size(48, 32));
  }
}

TEST(DoBlurUV, PlanarQuartersAreBlurredAsFourPlanes) {
  for (int layout : {2, 3}) {
    SCOPED_TRACE(layout);
    const UvRun r = RunUv(cv::Size(96, 64), layout, 5, 50 + layout);
    cv::Mat weight;
    cv::resize(r.coc, weight, cv::Size(48, 16), 0, 0, cv::INTER_LINEAR);
    cv::Mat want(r.src.size(), CV_8UC1);
    for (const cv::Rect q : {cv::Rect(0, 0, 48, 16), cv::Rect(48, 0, 48, 16),
                             cv::Rect(0, 16, 48, 16), cv::Rect(48, 16, 48, 16)}) {
      BlendedPlane(r.src(q).clone(), weight, 5).copyTo(want(q));
    }
    EXPECT_TRUE(SameBytes(r.dst, want));
  }
}

// Constant planes stay constant when fully blurred: the planes of a layout
// never mix (blurring the part as one image would).
TEST(DoBlurUV, FullyBlurredConstantPlanesStayApart) {
  struct Case {
    int layout;
    cv::Size luma;
  } cases[] = {{1, cv::Size(64, 48)}, {2, cv::Size(64, 48)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    cv::Mat src(c.luma.height / 2, c.luma.width, CV_8UC1);
    if (c.layout == 1) {
      for (int x = 0; x < src.cols; ++x) src.col(x).setTo(x % 2 == 0 ? 40 : 220);
    } else {
      src.rowRange(0, src.rows / 2).setTo(40);
      src.rowRange(src.rows / 2, src.rows).setTo(220);
    }
    cv::Mat dst(src.size(), CV_8UC1);
    cv::Mat odd, even;
    zq::blur::DoBlurUV(src, cv::Mat(c.luma / 2, CV_8UC1, cv::Scalar(255)), c.layout, 3, dst, odd,
                       even, kTag, zq::blur::ExitLog::kOpt);
    cv::Mat want = src.clone();
    want.setTo((255 * 40 + 128) >> 8, src == 40);
    want.setTo((255 * 220 + 128) >> 8, src == 220);
    // Pixels in row tails take the truncating form.
    EXPECT_LE(cv::norm(dst, want, cv::NORM_INF), 1.0);
  }
}

TEST(DoBlurUV, LayoutNinetyNineOrSizeOneCopies) {
  zqtest::LogLevelScope level(3);
  for (const auto& [layout, k] :
       {std::pair<int, int>{99, 3}, std::pair<int, int>{1, 1}, std::pair<int, int>{2, 1}}) {
    SCOPED_TRACE(testing::Message() << layout << " " << k);
    zqtest::ScopedLogCapture logs;
    const UvRun r = RunUv(cv::Size(32, 16), layout, k, 60);
    EXPECT_TRUE(SameBytes(r.dst, r.src));
    EXPECT_NE(logs.Find("didn't blur uv!", 3), nullptr);
    EXPECT_NE(logs.Find("[exit DoBlurUV opt]", 3), nullptr);
  }
}

TEST(DoBlurUV, ThePlainExitTextForTheCpuBlur) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  cv::Mat src = RandomMat(8, 16, CV_8UC1, 70);
  cv::Mat dst(src.size(), CV_8UC1);
  cv::Mat odd, even;
  zq::blur::DoBlurUV(src, cv::Mat(8, 8, CV_8UC1, cv::Scalar(9)), 0, 3, dst, odd, even,
                     "RTBLUR_BASE", zq::blur::ExitLog::kPlain);
  EXPECT_NE(logs.Find("[exit DoBlurUV]", 3), nullptr);
  EXPECT_EQ(logs.Find("[exit DoBlurUV opt]", 3), nullptr);
}

// An odd part: the planes cover its even part; the last row (semi-planar)
// or the last row and column (planar) keep what the output held.
TEST(DoBlurUV, OddPartsLeaveTheLastRowAndColumn) {
  for (int layout : {1, 2}) {
    SCOPED_TRACE(layout);
    const cv::Mat src = RandomMat(5, 7, CV_8UC1, 80);
    cv::Mat dst(5, 7, CV_8UC1, cv::Scalar(zqtest::kSentinel));
    cv::Mat odd, even;
    zq::blur::DoBlurUV(src, cv::Mat(3, 4, CV_8UC1, cv::Scalar(128)), layout, 3, dst, odd, even,
                       kTag, zq::blur::ExitLog::kOpt);
    EXPECT_TRUE(zqtest::AllBytes(dst.row(4), zqtest::kSentinel));
    EXPECT_TRUE(zqtest::AllBytes(dst.col(6), zqtest::kSentinel));
    EXPECT_FALSE(zqtest::AllBytes(dst(cv::Rect(0, 0, 6, 4)), zqtest::kSentinel));
  }
}

TEST(DoBlurUV, WorkPlanesFollowTheChromaSize) {
  cv::Mat odd, even;
  for (const cv::Size luma : {cv::Size(64, 48), cv::Size(128, 96), cv::Size(64, 48)}) {
    SCOPED_TRACE(zqtest::SizeText(luma));
    const cv::Mat src = RandomMat(luma.height / 2, luma.width, CV_8UC1, 90);
    cv::Mat dst(src.size(), CV_8UC1);
    zq::blur::DoBlurUV(src, cv::Mat(luma / 2, CV_8UC1, cv::Scalar(100)), 0, 3, dst, odd, even, kTag,
                       zq::blur::ExitLog::kOpt);
    EXPECT_EQ(odd.size(), cv::Size(luma.width / 2, luma.height / 2));
    EXPECT_EQ(even.size(), odd.size());
  }
}

}  // namespace
