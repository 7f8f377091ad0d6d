// Area reduction: byte-exact against a scalar reference of the same fixed-point
// formulas, within one level of OpenCV's INTER_AREA, and the destination rules.

#include "cvhpc/hpc_resize_area.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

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

// ----------------------------------------------------------------------------
// Scalar reference.

struct Cover {
  // end is exclusive, so start equal to end means an empty run. One source pixel may serve as
  // after of one output and as before of the next.
  int before, start, end, after;  // partial pixel before the run (or -1), run, partial after
  int wBefore, wAfter;            // their Q14 weights
};

std::vector<Cover> RefTable(int ns, int nd) {
  std::vector<Cover> t(nd);
  // Output d covers the source from scale * d to scale * (d + 1). For 3 to 2 the scale is 1.5:
  // output 0 takes pixel 0 as its run and half of pixel 1 as after; output 1 takes half of pixel 1
  // as before and pixel 2 as after, with an empty run.
  const double scale = static_cast<double>(ns) / nd;
  const double w = 16384.0 / scale;
  for (int d = 0; d < nd; ++d) {
    const double a = scale * d, b = a + scale;
    // The clamp to ns - 1 keeps after a valid index. It makes the last source pixel the partial
    // one even when it is wholly covered, as pixel 2 is for 3 to 2, where it gets the full weight
    // 10923.
    const int e = std::min(static_cast<int>(std::floor(b)), ns - 1);
    const int s = std::min(static_cast<int>(std::ceil(a)), e);
    Cover& c = t[d];
    c.start = s;
    c.end = e;
    const double cb = s - a;
    // A share of 0.001 pixel or less is treated as noise of the double arithmetic and dropped; the
    // index -1 tells RefArea to skip it.
    c.before = cb > 0.001 ? s - 1 : -1;
    c.wBefore = cb > 0.001 ? static_cast<int>(cb * w + 0.5) : 0;
    const double ca = b - e;
    c.after = ca > 0.001 ? e : -1;
    // The cap at 1.0 stops rounding in b from giving the last pixel more than a full weight.
    c.wAfter = ca > 0.001 ? static_cast<int>(std::min(ca, 1.0) * w + 0.5) : 0;
  }
  return t;
}

// Q14 share of a wholly covered pixel, rounded to nearest: for 3 to 2, 10922.67 becomes 10923.
int FullWeight(int nd, int ns) {
  return static_cast<int>(static_cast<double>(nd) / ns * 16384 + 0.5);
}

int Sat16(int v) { return std::min(32767, std::max(-32768, v)); }

// Rows are reduced first into acc, then columns. Dividing a Q14 row weight by 8192 leaves acc at
// twice the sample, about 510 at most. The Q14 column weights then bring the sum to 32768 per
// level, which the final shift by 15 removes.
cv::Mat RefArea(const cv::Mat& src, cv::Size dsize) {
  const int cn = src.channels();
  const std::vector<Cover> rows = RefTable(src.rows, dsize.height);
  const std::vector<Cover> cols = RefTable(src.cols, dsize.width);
  const int wy = FullWeight(dsize.height, src.rows);
  const int wx = FullWeight(dsize.width, src.cols);
  cv::Mat out(dsize, src.type());
  std::vector<int> acc(static_cast<size_t>(src.cols) * cn);
  for (int i = 0; i < dsize.height; ++i) {
    std::fill(acc.begin(), acc.end(), 0);
    auto add = [&](int r, int w) {
      const uint8_t* p = src.ptr<uint8_t>(r);
      for (size_t k = 0; k < acc.size(); ++k) {
        // The floor applies to each source row before it is added, so the losses of several rows
        // add up. Flooring the total once could give other bytes.
        acc[k] = Sat16(acc[k] + static_cast<int>(std::floor(p[k] * w / 8192.0)));
      }
    };
    const Cover& c = rows[i];
    for (int r = c.start; r < c.end; ++r) add(r, wy);
    if (c.before >= 0) add(c.before, c.wBefore);
    if (c.after >= 0) add(c.after, c.wAfter);
    for (int x = 0; x < dsize.width; ++x) {
      const Cover& t = cols[x];
      for (int ch = 0; ch < cn; ++ch) {
        int f = 0;
        for (int j = t.start; j < t.end; ++j) f += acc[j * cn + ch];
        // The cast keeps 16 bits of the run's sum. For sizes that Served admits, the sum stays at
        // or below 32767 and the cast changes nothing.
        int64_t s = static_cast<int64_t>(static_cast<int16_t>(f)) * wx;
        if (t.before >= 0) s += static_cast<int64_t>(acc[t.before * cn + ch]) * t.wBefore;
        if (t.after >= 0) s += static_cast<int64_t>(acc[t.after * cn + ch]) * t.wAfter;
        // Adding 32767 and not 16384 rounds up, so a remainder above zero lifts the result by one
        // level.
        const int64_t v = (s + 32767) >> 15;
        out.ptr<uint8_t>(i)[x * cn + ch] =
            static_cast<uint8_t>(std::min<int64_t>(255, std::max<int64_t>(0, v)));
      }
    }
  }
  return out;
}

// Whether the 16-bit vector arithmetic can serve a reduction: the longest run of
// wholly covered columns times the largest accumulator value must fit in 16 bits
// (otherwise OpenCV serves it).
bool Served(cv::Size src, cv::Size dsize) {
  const std::vector<Cover> rows = RefTable(src.height, dsize.height);
  const std::vector<Cover> cols = RefTable(src.width, dsize.width);
  const int wy = FullWeight(dsize.height, src.height);
  int64_t acc = 0;
  for (const Cover& c : rows) {
    // The bound assumes 255 in each pixel and uses the same weights and shifts as RefArea, so it
    // holds for any image content. For one row of 66 columns reduced to a single pixel, acc is 510
    // and the run 65: 33150 exceeds 32767, so that size is not served.
    int64_t a = (255LL * wy >> 13) * std::max(0, c.end - c.start);
    if (c.before >= 0) a += 255LL * c.wBefore >> 13;
    if (c.after >= 0) a += 255LL * c.wAfter >> 13;
    acc = std::max(acc, a);
  }
  int run = 1;
  for (const Cover& c : cols) run = std::max(run, c.end - c.start);
  return acc * run <= 32767;
}

// A textured image with saturated runs, as a ROI of a wider matrix (row step
// larger than the row).
cv::Mat MakeSource(int rows, int cols, int type, uint64_t seed) {
  cv::Mat big = RandomMat(rows + 2, cols + 5, type, seed, 0, 256);
  // Rows 0, 3, 6 and so on of the parent start with up to nine pixels of 255. The ROI begins at
  // row 1 and column 2, so they appear from its row 2 on, in up to seven columns.
  for (int y = 0; y < big.rows; y += 3) {
    big.row(y).colRange(0, std::min(big.cols, 9)).setTo(cv::Scalar::all(255));
  }
  return big(cv::Rect(2, 1, cols, rows));
}

// Reduction targets from one pixel up to the full size. Small n yields zeros and repeats, and the
// sort must come before unique, which drops equal neighbours only. For n = 8 this leaves 1, 2, 4,
// 5, 7 and 8.
std::vector<int> Targets(int n) {
  std::vector<int> t = {1, n / 4, n / 3, n / 2, (2 * n) / 3, n - 1, n};
  t.erase(std::remove_if(t.begin(), t.end(), [](int v) { return v < 1; }), t.end());
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

// ----------------------------------------------------------------------------

TEST(ResizeAreaTest, MatchesTheReferenceOverWidthsAndHeights) {
  const ScopedThreadLimit fewThreads(2);
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (int w = 1; w <= 67; ++w) {
      for (int h : {1, 3, 5, 8}) {
        const cv::Mat src = MakeSource(h, w, type, 1000 + w * 13 + h);
        for (int dw : Targets(w)) {
          for (int dh : Targets(h)) {
            const cv::Size dsize(dw, dh);
            SCOPED_TRACE("channels " + std::to_string(CV_MAT_CN(type)) + " " +
                         SizeText(src.size()) + " -> " + SizeText(dsize));
            // A destination of the right size and type is written in place.
            cv::Mat dst(dsize, type, cv::Scalar::all(kSentinel));
            const uint8_t* before = dst.data;
            resizeAreaWithNeon(src, dst, dsize, false);
            ASSERT_EQ(dst.data, before);
            // Targets includes the source size itself, so plain copies are compared here too. At
            // ratio 1 the reference gives each sample p back: (2p * 16384 + 32767) >> 15 = p.
            if (Served(src.size(), dsize)) {
              ASSERT_TRUE(SameBytes(dst, RefArea(src, dsize)));
            } else {
              cv::Mat theirs;
              cv::resize(src, theirs, dsize, 0, 0, cv::INTER_AREA);
              ASSERT_TRUE(SameBytes(dst, theirs));
            }
          }
        }
      }
    }
  }
}

TEST(ResizeAreaTest, MatchesTheReferenceAtLargeSizes) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat src = MakeSource(1080, 1920, type, 7);
    for (cv::Size dsize : {cv::Size(960, 540), cv::Size(1280, 720), cv::Size(640, 360),
                           cv::Size(480, 270), cv::Size(1919, 1079)}) {
      SCOPED_TRACE(SizeText(dsize) + " channels " + std::to_string(CV_MAT_CN(type)));
      cv::Mat dst;
      resizeAreaWithNeon(src, dst, dsize, false);
      // Served need not be asked here: the largest ratio is 4, so a run sums to at most 4 x 510 =
      // 2040.
      EXPECT_TRUE(SameBytes(dst, RefArea(src, dsize)));
    }
  }
}

// The horizontal step rounds up where OpenCV rounds to nearest (+1 at most), and
// every source row added to the accumulator is floored to half a level, so n rows
// per destination row can take up to n / 2 levels off. Measured: one level for
// ratios up to 2 (1080p to 720p and to 540p).
int Tolerance(cv::Size src, cv::Size dsize) {
  // Source rows per output row, rounded up. For 7 rows to 3 that is 3, and the tolerance becomes 1
  // + 3 / 2 = 2 in integer division.
  const int rowsPerRow = (src.height + dsize.height - 1) / dsize.height;
  return 1 + rowsPerRow / 2;
}

TEST(ResizeAreaTest, StaysWithinTheStatedRoundingOfOpenCv) {
  const ScopedThreadLimit fewThreads(2);
  const cv::Size tiny[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {3, 3}, {5, 5}, {7, 7}};
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (cv::Size s : tiny) {
      const cv::Mat src = MakeSource(s.height, s.width, type, 40 + s.area());
      for (int dw = 1; dw <= s.width; ++dw) {
        for (int dh = 1; dh <= s.height; ++dh) {
          SCOPED_TRACE(SizeText(s) + " -> " + SizeText({dw, dh}));
          cv::Mat ours, theirs;
          resizeAreaWithNeon(src, ours, cv::Size(dw, dh), false);
          cv::resize(src, theirs, cv::Size(dw, dh), 0, 0, cv::INTER_AREA);
          EXPECT_TRUE(NearMat(ours, theirs, Tolerance(s, cv::Size(dw, dh))));
        }
      }
    }
    const cv::Mat big = MakeSource(1080, 1920, type, 3);
    for (cv::Size dsize : {cv::Size(960, 540), cv::Size(1280, 720)}) {
      SCOPED_TRACE("1920x1080 -> " + SizeText(dsize));
      cv::Mat ours, theirs;
      resizeAreaWithNeon(big, ours, dsize, false);
      cv::resize(big, theirs, dsize, 0, 0, cv::INTER_AREA);
      // Tighter than Tolerance, which would allow 2 for both of these sizes.
      EXPECT_TRUE(NearMat(ours, theirs, 1));
    }
  }
}

// At ratio 2 the row and column weights are 8192, so the row step loses nothing and the result is
// the exact mean rounded up. The block 1, 1, 1, 2 gives column sums 2 and 3, then (5 * 8192 +
// 32767) >> 15 = 2 for a mean of 1.25.
TEST(ResizeAreaTest, HalvingRoundsTheBlockMeanUp) {
  cv::Mat src(480, 640, CV_8UC1);
  cv::RNG(5).fill(src, cv::RNG::UNIFORM, 0, 256);
  src.at<uint8_t>(0, 0) = 1;
  src.at<uint8_t>(0, 1) = 1;
  src.at<uint8_t>(1, 0) = 1;
  src.at<uint8_t>(1, 1) = 2;
  cv::Mat dst;
  resizeAreaWithNeon(src, dst, cv::Size(320, 240), false);
  ASSERT_EQ(dst.size(), cv::Size(320, 240));
  EXPECT_EQ(dst.at<uint8_t>(0, 0), 2);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int sum = src.at<uint8_t>(2 * y, 2 * x) + src.at<uint8_t>(2 * y, 2 * x + 1) +
                      src.at<uint8_t>(2 * y + 1, 2 * x) + src.at<uint8_t>(2 * y + 1, 2 * x + 1);
      ASSERT_EQ(dst.at<uint8_t>(y, x), (sum + 3) / 4) << x << "," << y;
    }
  }
}

TEST(ResizeAreaTest, ThreeColumnsToTwoUseTheDocumentedWeights) {
  // Column 0: source 0 fully (10923) and source 1 half (5461); column 1: source 1
  // half (5461) and source 2 fully (10923). acc holds twice the sample.
  const int16_t acc[] = {2 * 90, 2 * 30, 2 * 200};
  // Four entries per output column, in the order of Cover's before, start, end and after, and two
  // weights, before and after. Source 0 lies in the run of column 0, so its full weight is not
  // listed.
  const int16_t table[] = {-1, 0, 1, 1, 1, 2, 2, 2};
  const int16_t weights[] = {0, 5461, 5461, 10923};
  uint8_t out[2] = {kSentinel, kSentinel};
  resizeAreaRowC1WithNeon(acc, out, table, weights, 2, 3);
  // The exact mean is (90 + 15) / 1.5 = 70, but the rounded weights give 2293800 / 32768, slightly
  // above 70, and rounding up makes it 71. The second column comes to 144.
  EXPECT_EQ(out[0], (2 * 90 * 10923 + 2 * 30 * 5461 + 32767) >> 15);
  EXPECT_EQ(out[1], (2 * 30 * 5461 + 2 * 200 * 10923 + 32767) >> 15);

  // The same through the entry builds the same tables.
  const cv::Mat src = (cv::Mat_<uint8_t>(1, 3) << 90, 30, 200);
  cv::Mat dst;
  resizeAreaWithNeon(src, dst, cv::Size(2, 1), false);
  EXPECT_EQ(dst.at<uint8_t>(0, 0), out[0]);
  EXPECT_EQ(dst.at<uint8_t>(0, 1), out[1]);
}

TEST(ResizeAreaTest, ThreeChannelsEqualTheirPlanesResizedAlone) {
  const cv::Mat src = MakeSource(37, 53, CV_8UC3, 77);
  const cv::Size dsize(20, 15);
  cv::Mat dst;
  resizeAreaWithNeon(src, dst, dsize, false);
  std::vector<cv::Mat> planes, outPlanes(3);
  cv::split(src, planes);
  // The output planes start empty, so each takes dsize and the source's type. Equality with the
  // joint result shows that neighbouring channels do not mix.
  for (int c = 0; c < 3; ++c) resizeAreaWithNeon(planes[c], outPlanes[c], dsize, false);
  cv::Mat merged;
  cv::merge(outPlanes, merged);
  EXPECT_TRUE(SameBytes(dst, merged));
}

TEST(ResizeAreaTest, ExistingDestinationOfTheSourceTypeKeepsItsOwnSize) {
  const cv::Mat src = MakeSource(40, 60, CV_8UC1, 8);
  cv::Mat dst(10, 15, CV_8UC1, cv::Scalar::all(kSentinel));
  const uint8_t* before = dst.data;
  // The type matches, so the matrix's own 15 x 10 wins and the ratio is 4 instead of 2.
  resizeAreaWithNeon(src, dst, cv::Size(30, 20), false);  // dsize is ignored
  EXPECT_EQ(dst.data, before);
  EXPECT_TRUE(SameBytes(dst, RefArea(src, cv::Size(15, 10))));
}

TEST(ResizeAreaTest, DestinationOfAnotherTypeIsRecreated) {
  const cv::Mat src = MakeSource(40, 60, CV_8UC3, 9);
  cv::Mat other(2, 2, CV_8UC1, cv::Scalar::all(kSentinel));  // too small for 8UC3 output
  // Both headers share one buffer. other keeps it alive after dst is recreated, so its last byte
  // can still be checked.
  cv::Mat dst = other;
  resizeAreaWithNeon(src, dst, cv::Size(30, 20), false);
  EXPECT_TRUE(SameBytes(dst, RefArea(src, cv::Size(30, 20))));
  EXPECT_EQ(other.at<uint8_t>(1, 1), kSentinel);  // the old buffer was not written
}

TEST(ResizeAreaTest, RoiDestinationIsWrittenOnlyInside) {
  const cv::Mat src = MakeSource(30, 45, CV_8UC3, 10);
  cv::Mat canvas(20, 30, CV_8UC3, cv::Scalar::all(kSentinel));
  cv::Mat roi = canvas(cv::Rect(3, 2, 15, 10));
  resizeAreaWithNeon(src, roi, cv::Size(15, 10), false);
  EXPECT_TRUE(SameBytes(roi, RefArea(src, cv::Size(15, 10))));
  // Blanking the ROI in a copy leaves the surroundings as the one place where a stray write would
  // show. reshape(1) is needed because countNonZero takes a single channel.
  cv::Mat outside = canvas.clone();
  outside(cv::Rect(3, 2, 15, 10)).setTo(cv::Scalar::all(kSentinel));
  EXPECT_EQ(cv::countNonZero(outside.reshape(1) != kSentinel), 0);
}

TEST(ResizeAreaTest, InPlaceCallReceivesNewData) {
  cv::Mat m = MakeSource(24, 32, CV_8UC1, 11).clone();
  const cv::Mat want = RefArea(m, cv::Size(16, 12));
  // m is a filled destination of the source's type, yet the requested 16 x 12 applies and not its
  // own size, unlike with a separate destination. want is computed beforehand because m is
  // replaced.
  resizeAreaWithNeon(m, m, cv::Size(16, 12), false);
  EXPECT_TRUE(SameBytes(m, want));
}

TEST(ResizeAreaTest, EnlargementAndEqualSizeAndEmptyCases) {
  const cv::Mat src = MakeSource(9, 11, CV_8UC3, 12);
  // Enlargement in either direction: OpenCV's area resize.
  for (cv::Size dsize : {cv::Size(22, 18), cv::Size(12, 5), cv::Size(5, 10)}) {
    // 12 x 5 enlarges just the width and 5 x 10 just the height, so one growing axis is enough to
    // require OpenCV's result.
    cv::Mat ours, theirs;
    resizeAreaWithNeon(src, ours, dsize, false);
    cv::resize(src, theirs, dsize, 0, 0, cv::INTER_AREA);
    EXPECT_TRUE(SameBytes(ours, theirs)) << SizeText(dsize);
  }
  // Equal size: a copy.
  cv::Mat copy;
  resizeAreaWithNeon(src, copy, src.size(), false);
  EXPECT_TRUE(SameBytes(copy, src));
  const cv::Mat one = (cv::Mat_<uint8_t>(1, 1) << 77);
  cv::Mat oneOut;
  resizeAreaWithNeon(one, oneOut, cv::Size(1, 1), false);
  EXPECT_TRUE(SameBytes(oneOut, one));
  // An empty source, or no size for a new matrix: nothing changes.
  cv::Mat untouched(3, 3, CV_8UC1, cv::Scalar::all(kSentinel));
  const uint8_t* before = untouched.data;
  resizeAreaWithNeon(cv::Mat(), untouched, cv::Size(2, 2), false);
  EXPECT_EQ(untouched.data, before);
  EXPECT_EQ(untouched.at<uint8_t>(2, 2), kSentinel);
  cv::Mat empty;
  // A width of 0 is no usable size, and the empty destination has none of its own to fall back on.
  resizeAreaWithNeon(src, empty, cv::Size(0, 4), false);
  EXPECT_TRUE(empty.empty());
}

TEST(ResizeAreaTest, CasesWithoutAVectorPathGiveOpenCvsResult) {
  struct Case {
    int type;
    cv::Size src, dst;
    const char* what;
  };
  const Case cases[] = {
      {CV_8UC2, {40, 30}, {13, 11}, "two channels"},
      {CV_8UC4, {40, 30}, {13, 11}, "four channels"},
      {CV_16UC1, {40, 30}, {13, 11}, "16-bit"},
      {CV_32FC3, {40, 30}, {13, 11}, "float"},
      {CV_8UC1, {130, 4}, {2, 2}, "width ratio 65"},
      {CV_8UC3, {1000, 3}, {3, 1}, "width ratio above 300"},
  };
  // The first four cases differ from the served ones by type, the last two by the 16-bit limit:
  // 130 columns to 2 make a run of 65, and 65 x 510 = 33150 is above 32767.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat src = RandomMat(c.src.height, c.src.width, c.type, 3, 0, 256);
    cv::Mat ours, theirs;
    resizeAreaWithNeon(src, ours, c.dst, false);
    cv::resize(src, theirs, c.dst, 0, 0, cv::INTER_AREA);
    EXPECT_TRUE(SameBytes(ours, theirs));
  }
}

TEST(ResizeAreaTest, WidthRatio64StillUsesTheVectorPath) {
  // 64 full pixels per column: the 16-bit column sum holds 64 x 510.
  cv::Mat src(2, 128, CV_8UC1, cv::Scalar::all(255));
  cv::Mat dst;
  resizeAreaWithNeon(src, dst, cv::Size(2, 1), false);
  EXPECT_TRUE(SameBytes(dst, RefArea(src, cv::Size(2, 1))));
  // Full white survives exactly: the column weight is 256, and 32640 * 256 equals 255 * 32768, so
  // rounding up adds nothing.
  EXPECT_EQ(dst.at<uint8_t>(0, 0), 255);
}

}  // namespace
