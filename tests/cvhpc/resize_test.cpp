// General resize entry: the own bilinear path byte-exact against a scalar
// reference of the same fixed-point formulas, within one level of OpenCV's
// INTER_LINEAR away from the extrapolated border, the dispatch to the area
// kernel and to cv::resize, the size rules and the assertions.

#include "cvhpc/hpc_resize.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cvhpc/hpc_resize_area.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/kernel/thread_limit.h"

namespace {

using zqtest::kSentinel;
using zqtest::NearMat;
using zqtest::RandomMat;
using zqtest::SameBytes;
using zqtest::ScopedThreadLimit;
using zqtest::SizeText;

// Division rounding toward minus infinity for b > 0, where C++ division truncates toward zero:
// FloorDiv(-5, 4) is -((5 + 3) / 4) = -2, not -1. The reference needs it because row differences
// and extrapolating weights can be negative.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Extrapolation past the last column or row can leave 0..255, so results are limited here before
// they are narrowed to a byte.
int Clamp255(int64_t v) {
  return static_cast<int>(std::min<int64_t>(255, std::max<int64_t>(0, v)));
}

struct Taps {
  std::vector<int> ofs;     // left / upper tap
  std::vector<int> weight;  // Q14 weight of the left tap (columns) or lower tap (rows)
};

// Columns: u = max((x + 0.5) sx - 0.5, 0), left tap min(floor(u), n - 2),
// a = trunc((left + 1 - u) x 16384). Rows give the weight of the lower tap instead.
Taps RefTaps(int ns, int nd, double f, bool rows) {
  // Needs ns >= 2, since each position uses taps ofs and ofs + 1; with ns = 1 the offset would
  // become -1.
  Taps t;
  // The step and all positions are kept in float on purpose: computing them in double could move a
  // truncated weight by one and break the byte-exact comparison.
  const float step = static_cast<float>(1.0 / f);
  for (int d = 0; d < nd; ++d) {
    float u = (static_cast<float>(d) + 0.5f) * step - 0.5f;
    // Only the low side is limited, so the first pixels repeat the border. At the far end u may
    // pass ns - 1, and the weights then extrapolate.
    u = std::max(u, 0.0f);
    // Keeps the second tap inside the source. For ns = 2, nd = 4, f = 2 the last position is u =
    // 3.5 x 0.5 - 0.5 = 1.25; the offset stays 0, the column weight becomes (1 - 1.25) x 16384 =
    // -4096 and the row weight 20480.
    const int o = std::min(static_cast<int>(std::floor(u)), ns - 2);
    t.ofs.push_back(o);
    t.weight.push_back(rows ? static_cast<int>((u - static_cast<float>(o)) * 16384.0f)
                            : static_cast<int>((static_cast<float>(o + 1) - u) * 16384.0f));
  }
  return t;
}

// Works one output row at a time: two source rows are blended vertically into work as Q4 values,
// then work is blended horizontally. Source sides must be at least 2, and fx, fy are destination
// over source, which RefTaps inverts.
cv::Mat RefBilinear(const cv::Mat& src, cv::Size dsize, double fx, double fy) {
  const int cn = src.channels();
  const Taps cols = RefTaps(src.cols, dsize.width, fx, false);
  const Taps rows = RefTaps(src.rows, dsize.height, fy, true);
  // Columns in full groups of eight round differently from the remaining ones, so the split has to
  // be reproduced: width 10 gives 8 columns of the first kind and 2 of the second.
  const int blockEnd = dsize.width / 8 * 8;
  cv::Mat out(dsize, src.type());
  std::vector<int> work(static_cast<size_t>(src.cols) * cn);
  for (int y = 0; y < dsize.height; ++y) {
    const uint8_t* t = src.ptr<uint8_t>(rows.ofs[y]);
    const uint8_t* b = src.ptr<uint8_t>(rows.ofs[y] + 1);
    for (size_t k = 0; k < work.size(); ++k) {
      // A byte difference times a Q14 weight, divided by 1024, is Q4 like 16 x t. With t = 10, b =
      // 20 and weight 8192 this is 160 + 80 = 240, which is 15 in Q4.
      work[k] = 16 * t[k] + static_cast<int>(FloorDiv((b[k] - t[k]) * rows.weight[y], 1024));
    }
    for (int x = 0; x < dsize.width; ++x) {
      // The two weights add up to 16384 even when a0 is negative, so flat areas keep their value
      // under extrapolation.
      const int a0 = cols.weight[x], a1 = 16384 - a0;
      for (int c = 0; c < cn; ++c) {
        const int l = work[cols.ofs[x] * cn + c];
        const int r = work[(cols.ofs[x] + 1) * cn + c];
        int v;
        if (x < blockEnd) {
          // Q4 times Q14 is Q18; each product is floored to Q3 on its own, before the sum is
          // rounded. With l = r = 8, a0 = 8191 and a1 = 8193 the terms are 1 and 2, so p = 3 and v
          // = 7 / 8 = 0.
          const int64_t p = FloorDiv(int64_t{l} * a0, 32768) + FloorDiv(int64_t{r} * a1, 32768);
          v = Clamp255(FloorDiv(p + 4, 8));
        } else {
          // Here the full Q18 sum is rounded once, adding half of 262144. The same l = r = 8, a0 =
          // 8191, a1 = 8193 give (131072 + 131072) / 262144 = 1, one level above the block
          // formula.
          v = Clamp255(FloorDiv(int64_t{a0} * l + int64_t{a1} * r + 131072, 262144));
        }
        out.ptr<uint8_t>(y)[x * cn + c] = static_cast<uint8_t>(v);
      }
    }
  }
  return out;
}

// A textured image with saturated runs, as a ROI of a wider matrix.
cv::Mat MakeSource(int rows, int cols, int type, uint64_t seed) {
  // The margin leaves one row above and below the ROI, three columns to its left and two to its
  // right, so the row pitch is larger than the image width and code that assumes packed rows shows
  // up.
  cv::Mat big = RandomMat(rows + 2, cols + 5, type, seed, 0, 256);
  for (int y = 0; y < big.rows; y += 3) {
    // The ROI starts at column 3, so at most six of these nine white columns are visible in it.
    big.row(y).colRange(0, std::min(big.cols, 9)).setTo(cv::Scalar::all(255));
  }
  for (int y = 1; y < big.rows; y += 4) {
    // Two of the seven black columns lie right of the ROI. This loop runs second, so black wins
    // where both runs overlap in a narrow image.
    big.row(y).colRange(std::max(0, big.cols - 7), big.cols).setTo(cv::Scalar::all(0));
  }
  // The returned header shares the buffer of big and keeps it alive after big goes out of scope.
  return big(cv::Rect(3, 1, cols, rows));
}

std::vector<int> Targets(int n) {
  std::vector<int> t = {1, n / 2, n - 1, n, n + 1, 2 * n + 1};
  // For n = 1 both n / 2 and n - 1 are 0, which is no valid size.
  t.erase(std::remove_if(t.begin(), t.end(), [](int v) { return v < 1; }), t.end());
  // std::unique drops only adjacent duplicates, so sorting comes first: n = 2 gives 1, 1, 1, 2, 3,
  // 5 and then 1, 2, 3, 5.
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

// Runs cvhpc::resize into a destination of the right size pre-filled with the
// sentinel (which the entry uses unchanged).
cv::Mat RunInto(const cv::Mat& src, cv::Size dsize, int interpolation = cv::INTER_LINEAR) {
  cv::Mat dst(dsize, src.type(), cv::Scalar::all(kSentinel));
  const uint8_t* before = dst.data;
  cvhpc::resize(src, dst, dsize, 0, 0, interpolation);
  EXPECT_EQ(dst.data, before);
  return dst;
}

// ----------------------------------------------------------------------------

TEST(ResizeTest, BilinearMatchesTheReferenceOverWidthsAndHeights) {
  const ScopedThreadLimit fewThreads(2);
  for (int type : {CV_8UC1, CV_8UC3}) {
    // Widths and heights start at 2 because the reference needs two taps in each direction. The
    // range takes in every remainder modulo eight several times.
    for (int w = 2; w <= 67; ++w) {
      for (int h : {2, 3, 5, 8}) {
        const cv::Mat src = MakeSource(h, w, type, 500 + 7 * w + h);
        for (int dw : Targets(w)) {
          for (int dh : {1, h / 2, h, 2 * h + 1}) {
            if (dh < 1) continue;
            const cv::Size dsize(dw, dh);
            SCOPED_TRACE("channels " + std::to_string(CV_MAT_CN(type)) + " " +
                         SizeText(src.size()) + " -> " + SizeText(dsize));
            const double fx = static_cast<double>(dw) / w, fy = static_cast<double>(dh) / h;
            ASSERT_TRUE(SameBytes(RunInto(src, dsize), RefBilinear(src, dsize, fx, fy)));
          }
        }
      }
    }
  }
}

TEST(ResizeTest, BilinearMatchesTheReferenceAtLargeSizes) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat src = MakeSource(1080, 1920, type, 21);
    // Widths 1919 and 333 leave 7 and 5 columns after the last full group of eight; the other
    // widths leave none.
    for (cv::Size dsize : {cv::Size(1280, 720), cv::Size(960, 540), cv::Size(1919, 1079),
                           cv::Size(2560, 1440), cv::Size(333, 187)}) {
      SCOPED_TRACE(SizeText(dsize) + " channels " + std::to_string(CV_MAT_CN(type)));
      const double fx = dsize.width / 1920.0, fy = dsize.height / 1080.0;
      EXPECT_TRUE(SameBytes(RunInto(src, dsize), RefBilinear(src, dsize, fx, fy)));
    }
  }
}

// Away from the border that the own path extrapolates (columns with u > Ws - 1,
// rows with v > Hs - 1 of an enlargement, where OpenCV repeats the last pixel),
// the two agree within one level: both round to nearest, ours after truncating
// each Q3 product term and the Q4 vertical value.
TEST(ResizeTest, BilinearStaysWithinOneLevelOfOpenCv) {
  const ScopedThreadLimit fewThreads(2);
  const cv::Size tiny[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {3, 3}, {5, 5}, {7, 7}};
  const cv::Size targets[] = {{1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 5}, {7, 7}, {13, 11}};
  // True while the sample position is not past the last source pixel. For 2 -> 4, d = 2 sits at
  // 0.75 and is compared, d = 3 sits at 1.25 and is skipped.
  auto inside = [](int ns, int nd, int d) { return (d + 0.5) * ns / nd - 0.5 <= ns - 1; };
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (cv::Size s : tiny) {
      const cv::Mat src = MakeSource(s.height, s.width, type, 60 + s.area());
      for (cv::Size d : targets) {
        SCOPED_TRACE(SizeText(s) + " -> " + SizeText(d));
        cv::Mat ours, theirs;
        cvhpc::resize(src, ours, d);
        cv::resize(src, theirs, d);
        for (int y = 0; y < d.height; ++y) {
          if (!inside(s.height, d.height, y)) continue;
          for (int x = 0; x < d.width; ++x) {
            if (!inside(s.width, d.width, x)) continue;
            for (int c = 0; c < src.channels(); ++c) {
              const int a = ours.ptr<uint8_t>(y)[x * src.channels() + c];
              const int b = theirs.ptr<uint8_t>(y)[x * src.channels() + c];
              ASSERT_LE(std::abs(a - b), 1) << x << "," << y;
            }
          }
        }
      }
    }
    // These targets only shrink, so no position passes the last source pixel and the whole image
    // can be compared without a border exception.
    const cv::Mat big = MakeSource(1080, 1920, type, 4);
    for (cv::Size d : {cv::Size(1280, 720), cv::Size(960, 540), cv::Size(800, 600)}) {
      SCOPED_TRACE("1920x1080 -> " + SizeText(d));
      cv::Mat ours, theirs;
      cvhpc::resize(big, ours, d);
      cv::resize(big, theirs, d);
      EXPECT_TRUE(NearMat(ours, theirs, 1));
    }
  }
}

TEST(ResizeTest, HalvingAveragesEachBlockRoundingToNearest) {
  // With step 2 each position is 2d + 0.5 and all weights are 8192. The vertical value is 8 (t +
  // b) and each Q3 term 2 (t + b), both without remainder, so the block formula gives (2 sum + 4)
  // / 8, the same as (sum + 2) >> 2.
  const cv::Mat src = MakeSource(20, 20, CV_8UC1, 9);
  const cv::Mat dst = RunInto(src, cv::Size(10, 10));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {  // one block of 8 columns and two remaining ones
      const int sum = src.at<uint8_t>(2 * y, 2 * x) + src.at<uint8_t>(2 * y, 2 * x + 1) +
                      src.at<uint8_t>(2 * y + 1, 2 * x) + src.at<uint8_t>(2 * y + 1, 2 * x + 1);
      ASSERT_EQ(dst.at<uint8_t>(y, x), (sum + 2) >> 2) << x << "," << y;
    }
  }
}

TEST(ResizeTest, EnlargementExtrapolatesTheLastColumnAndSaturates) {
  // The four columns sit at 0, 0.25, 0.75 and 1.25, giving 0, 63.75, 191.25 and 318.75. Rounding
  // and saturation turn these into 0, 64, 191 and 255. Both rows are equal, so the vertical step
  // changes nothing.
  const cv::Mat src = (cv::Mat_<uint8_t>(2, 2) << 0, 255, 0, 255);
  cv::Mat dst;
  cvhpc::resize(src, dst, cv::Size(4, 4));
  const cv::Mat want = (cv::Mat_<uint8_t>(4, 4) << 0, 64, 191, 255, 0, 64, 191, 255, 0, 64, 191,
                        255, 0, 64, 191, 255);
  EXPECT_TRUE(SameBytes(dst, want));
}

TEST(ResizeTest, SameSizeReproducesTheImage) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    // At step 1 the position is d itself with full weight on the left tap. The last column and row
    // instead use offset n - 2 with all weight on the second tap, which still returns the pixel
    // unchanged.
    const cv::Mat src = MakeSource(33, 41, type, 13);
    EXPECT_TRUE(SameBytes(RunInto(src, src.size()), src));
  }
}

TEST(ResizeTest, ScaleFactorsGiveTheSizeAndTheSteps) {
  const cv::Mat src = MakeSource(480, 640, CV_8UC1, 14);
  cv::Mat dst;
  cvhpc::resize(src, dst, cv::Size(), 0.5, 0.5);
  EXPECT_EQ(dst.size(), cv::Size(320, 240));
  EXPECT_TRUE(SameBytes(dst, RefBilinear(src, cv::Size(320, 240), 0.5, 0.5)));
  // 0.3 x 640 = 192, 0.3 x 480 = 144; the caller's factors give the steps.
  cvhpc::resize(src, dst, cv::Size(), 0.3, 0.3);
  // dst still held the 320x240 result before this call, so the entry also has to replace a
  // destination that no longer fits.
  EXPECT_EQ(dst.size(), cv::Size(192, 144));
  EXPECT_TRUE(SameBytes(dst, RefBilinear(src, cv::Size(192, 144), 0.3, 0.3)));
  // Rounding to nearest, ties to even: 5 x 0.5 = 2.5 gives 2, 7 x 0.5 = 3.5 gives 4.
  const cv::Mat odd = MakeSource(7, 5, CV_8UC1, 15);
  cvhpc::resize(odd, dst, cv::Size(), 0.5, 0.5);
  EXPECT_EQ(dst.size(), cv::Size(2, 4));
}

// Runs fn and expects a cv::Exception whose err is the text of the failed condition. The text is
// compared literally, so rewording an assertion in the entry means changing the string here too.
void ExpectAssertion(const std::function<void()>& fn, const std::string& expr) {
  try {
    fn();
    ADD_FAILURE() << "no exception for " << expr;
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.err, expr);
    EXPECT_EQ(e.func, "resize");
  }
}

TEST(ResizeTest, InvalidSizesRaiseTheAssertions) {
  const cv::Mat src = MakeSource(10, 10, CV_8UC1, 16);
  cv::Mat dst;
  // One positive factor is not enough when dsize is empty.
  ExpectAssertion([&] { cvhpc::resize(src, dst, cv::Size(), 0, 0.5); },
                  "dsize.area() > 0 || (inv_scale_x > 0 && inv_scale_y > 0)");
  // Positive factors pass the first check, but 10 x 0.01 = 0.1 rounds to 0, so the computed size
  // fails the second.
  ExpectAssertion([&] { cvhpc::resize(src, dst, cv::Size(), 0.01, 0.01); }, "dsize.area() > 0");
  ExpectAssertion([&] { cvhpc::resize(cv::Mat(), dst, cv::Size(4, 4)); },
                  "ssize.width > 0 && ssize.height > 0");
  // None of the failed calls may have allocated the destination.
  EXPECT_TRUE(dst.empty());
}

TEST(ResizeTest, CasesWithoutTheOwnPathGiveOpenCvsResult) {
  struct Case {
    int type;
    // cv::Size takes width first, so {1, 9} is one column of nine rows.
    cv::Size src, dst;
    int interpolation;
    const char* what;
  };
  // The first four cases differ in type, the next two have a source side of 1 and so lack a second
  // tap, and the last two ask for another interpolation.
  const Case cases[] = {
      {CV_8UC4, {40, 30}, {23, 17}, cv::INTER_LINEAR, "four channels"},
      {CV_8UC2, {40, 30}, {23, 17}, cv::INTER_LINEAR, "two channels"},
      {CV_16UC1, {40, 30}, {23, 17}, cv::INTER_LINEAR, "16-bit"},
      {CV_32FC3, {40, 30}, {53, 47}, cv::INTER_LINEAR, "float"},
      {CV_8UC1, {1, 9}, {4, 5}, cv::INTER_LINEAR, "one column"},
      {CV_8UC3, {9, 1}, {5, 3}, cv::INTER_LINEAR, "one row"},
      {CV_8UC3, {40, 30}, {23, 17}, cv::INTER_NEAREST, "nearest"},
      {CV_8UC1, {40, 30}, {53, 47}, cv::INTER_CUBIC, "cubic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat src = RandomMat(c.src.height, c.src.width, c.type, 3, 0, 256);
    cv::Mat ours, theirs;
    cvhpc::resize(src, ours, c.dst, 0, 0, c.interpolation);
    cv::resize(src, theirs, c.dst, 0, 0, c.interpolation);
    EXPECT_TRUE(SameBytes(ours, theirs));
  }
}

TEST(ResizeTest, AreaInterpolationIsTheAreaKernel) {
  const cv::Mat src = MakeSource(45, 61, CV_8UC3, 17);
  // Two reductions, the unchanged size and an enlargement: INTER_AREA has to match the kernel in
  // each of them.
  for (cv::Size d : {cv::Size(20, 15), cv::Size(30, 22), cv::Size(61, 45), cv::Size(80, 50)}) {
    cv::Mat ours, kernel;
    cvhpc::resize(src, ours, d, 0, 0, cv::INTER_AREA);
    resizeAreaWithNeon(src, kernel, d, false);
    EXPECT_TRUE(SameBytes(ours, kernel)) << SizeText(d);
  }
}

TEST(ResizeTest, DestinationOfAnotherSizeOrTypeIsRecreated) {
  const cv::Mat src = MakeSource(30, 40, CV_8UC3, 18);
  const cv::Mat want = RefBilinear(src, cv::Size(25, 19), 25 / 40.0, 19 / 30.0);
  // One destination has the wrong size, one the wrong channel count and one the wrong depth.
  for (cv::Mat dst : {cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(kSentinel)),
                      cv::Mat(19, 25, CV_8UC1, cv::Scalar::all(kSentinel)),
                      cv::Mat(19, 25, CV_16UC3, cv::Scalar::all(kSentinel))}) {
    const cv::Mat old = dst;  // keeps the old buffer alive
    cvhpc::resize(src, dst, cv::Size(25, 19));
    EXPECT_TRUE(SameBytes(dst, want));
    // The old buffer is still allocated at this point, so a new one cannot happen to get the same
    // address.
    EXPECT_NE(dst.data, old.data);
  }
}

TEST(ResizeTest, RoiDestinationIsWrittenOnlyInside) {
  const cv::Mat src = MakeSource(30, 40, CV_8UC3, 19);
  cv::Mat canvas(30, 40, CV_8UC3, cv::Scalar::all(kSentinel));
  cv::Mat roi = canvas(cv::Rect(5, 4, 25, 19));
  cvhpc::resize(src, roi, cv::Size(25, 19));
  EXPECT_TRUE(SameBytes(roi, RefBilinear(src, cv::Size(25, 19), 25 / 40.0, 19 / 30.0)));
  // The ROI area is reset in a copy, so any byte that still differs from the sentinel was written
  // outside the ROI.
  cv::Mat outside = canvas.clone();
  outside(cv::Rect(5, 4, 25, 19)).setTo(cv::Scalar::all(kSentinel));
  // countNonZero accepts a single channel only, hence the reshape.
  EXPECT_EQ(cv::countNonZero(outside.reshape(1) != kSentinel), 0);
}

TEST(ResizeTest, InPlaceResizeReadsTheOriginal) {
  cv::Mat m = MakeSource(24, 36, CV_8UC1, 20).clone();
  const cv::Mat original = m.clone();
  // Source and destination are one Mat but the sizes differ, so the pixels must stay readable
  // while m gets its new buffer.
  cvhpc::resize(m, m, cv::Size(50, 30));
  EXPECT_TRUE(SameBytes(m, RefBilinear(original, cv::Size(50, 30), 50 / 36.0, 30 / 24.0)));
  // With equal size and type nothing forces a new buffer, so input and output may share their
  // bytes here.
  cv::Mat same = original.clone();
  cvhpc::resize(same, same, same.size());
  EXPECT_TRUE(SameBytes(same, original));
}

}  // namespace
