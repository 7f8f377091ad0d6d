/*
 * Tests the Gaussian blur against a scalar reference that performs its float operations in a fixed
 * order, so most results are compared byte for byte and not within a tolerance. The reference
 * blurs vertically into one float line per row, then horizontally with one summing order near the
 * left and right edges and another in between. It serves 8-bit images of one and three channels
 * and single-channel float images. Other types are compared with cv::GaussianBlur, and further
 * tests cover sizes derived from sigma, refused kernels, in-place calls and reused or replaced
 * destinations.
 */
#include "cvhpc/hpc_gaussian.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"

namespace {

using zqtest::NearMat;
using zqtest::RandomMat;
using zqtest::SameBytes;

// ---------------------------------------------------------------------------
// Scalar reference: vertical step (centre first, then the symmetric pairs,
// 8-bit pairs summed as integers), horizontal step with clamped border pixels
// (nearest, ties to even) and interior pixels (head of nx mod 4 products, four
// lanes summed pairwise, r + 0.5 truncated), edges repeated.

float tapSum(const std::vector<float>& w, const float* kx, int nx, int width, int cn, int x,
             int c) {
  // Only kx[0] to kx[cx] are read, so the kernel must be symmetric. With nx 5, x 0 and a width of
  // 10, the pairs are pixels 0 and 2, then 0 and 1: the left index is clamped to 0 while the right
  // one moves inwards.
  const int cx = nx / 2;
  float r = kx[cx] * w[x * cn + c];
  for (int j = 0; j < cx; ++j) {
    const int a = std::max(x - cx + j, 0), b = std::min(x + cx - j, width - 1);
    r = r + kx[j] * (w[a * cn + c] + w[b * cn + c]);
  }
  return r;
}

// Here p is the leftmost sample under the kernel and taps lie cn floats apart. Float addition is
// not associative, so the grouping is part of the expected result: nx 7 sums taps 0 to 2 as the
// head and puts taps 3 to 6 in the lanes; nx 13 has tap 0 as the head and three rounds of lanes.
float interiorSum(const float* p, const float* kx, int nx, int cn) {
  const int m = nx % 4;
  float h = 0.f;
  // The first product is assigned, not added to 0, so a product of -0 keeps its sign, which a byte
  // comparison would notice.
  for (int j = 0; j < m; ++j) h = j == 0 ? kx[0] * p[0] : h + kx[j] * p[j * cn];
  // Kernels of fewer than four taps end here; loading the lanes would read past the kernel and the
  // samples.
  if (nx == m) return h;
  float l[4];
  for (int i = 0; i < 4; ++i) l[i] = kx[m + i] * p[(m + i) * cn];
  for (int j = m + 4; j < nx; j += 4) {
    for (int i = 0; i < 4; ++i) l[i] = l[i] + kx[j + i] * p[(j + i) * cn];
  }
  const float t = (l[0] + l[1]) + (l[2] + l[3]);
  return m == 0 ? t : h + t;
}

// Both kernels are column matrices as cv::getGaussianKernel returns them, hence rows as the tap
// count. The line w holds one row with its channels interleaved and is refilled for each y.
cv::Mat refBlur(const cv::Mat& src, const cv::Mat& kxm, const cv::Mat& kym) {
  const int h = src.rows, width = src.cols, cn = src.channels(), n = width * cn;
  const int nx = kxm.rows, ny = kym.rows, cx = nx / 2, cy = ny / 2;
  const float* kx = kxm.ptr<float>();
  const float* ky = kym.ptr<float>();
  const bool isFloat = src.depth() == CV_32F;
  cv::Mat dst(src.size(), src.type());
  std::vector<float> w(n);
  for (int y = 0; y < h; ++y) {
    for (int k = 0; k < n; ++k) {
      float a;
      if (isFloat) {
        a = ky[cy] * src.ptr<float>(y)[k];
        for (int j = 0; j < cy; ++j) {
          // Clamping the row index repeats the top and bottom rows: for y 0 and cy 2 the first
          // pair is row 0 and row 2, or the last row if the image is shorter.
          a = a + ky[j] * (src.ptr<float>(std::max(y - cy + j, 0))[k] +
                           src.ptr<float>(std::min(y + cy - j, h - 1))[k]);
        }
      } else {
        a = ky[cy] * static_cast<float>(src.ptr<uint8_t>(y)[k]);
        for (int j = 0; j < cy; ++j) {
          const int pair = src.ptr<uint8_t>(std::max(y - cy + j, 0))[k] +
                           src.ptr<uint8_t>(std::min(y + cy - j, h - 1))[k];
          a = a + ky[j] * static_cast<float>(pair);
        }
      }
      w[k] = a;
    }
    for (int x = 0; x < width; ++x) {
      // A pixel counts as border when a tap would fall outside the row: with nx 5 and width 10
      // these are x 0, 1, 8 and 9. In a row narrower than the kernel every pixel is one.
      const bool border = x < cx || x + cx >= width;
      for (int c = 0; c < cn; ++c) {
        const float r = border ? tapSum(w, kx, nx, width, cn, x, c)
                               : interiorSum(&w[(x - cx) * cn + c], kx, nx, cn);
        if (isFloat) {
          dst.ptr<float>(y)[x * cn + c] = r;
        } else if (border) {
          // Border and interior pixels round ties differently, and the split must stay: a sum of
          // 2.5 gives 2 here under the default rounding mode, but 3 in the branch below.
          dst.ptr<uint8_t>(y)[x * cn + c] =
              static_cast<uint8_t>(std::min(std::max(std::lrint(r), 0L), 255L));
        } else {
          // Samples and Gaussian weights are not negative, so truncating after adding 0.5 rounds
          // to nearest and only the upper limit needs a clamp.
          const float v = r + 0.5f;
          dst.ptr<uint8_t>(y)[x * cn + c] =
              static_cast<uint8_t>(std::min(static_cast<int>(v), 255));
        }
      }
    }
  }
  return dst;
}

cv::Mat refBlur(const cv::Mat& src, int nx, int ny, double s1, double s2) {
  const cv::Mat kx = cv::getGaussianKernel(nx, s1, CV_32F);
  // A second sigma of 0 means the first one is used for both directions. If that is 0 as well,
  // OpenCV derives a sigma from each kernel size separately.
  const cv::Mat ky = cv::getGaussianKernel(ny, s2 > 0 ? s2 : s1, CV_32F);
  return refBlur(src, kx, ky);
}

// Samples in [0, 256), and in [-50, 300) for float images.
cv::Mat randomImage(int rows, int cols, int type, uint64_t seed) {
  const bool isFloat = CV_MAT_DEPTH(type) == CV_32F;
  return RandomMat(rows, cols, type, seed, isFloat ? -50 : 0, isFloat ? 300 : 256);
}

struct Kernel {
  int nx, ny;
  double s1, s2;
};

// The widths leave remainders of both 1 (1, 5, 13, 17) and 3 (3, 7, 11) modulo 4, which covers
// both head lengths an odd kernel can have. Unequal sizes and sigmas would reveal exchanged
// directions.
const Kernel kKernels[] = {{1, 1, 0, 0},   {3, 3, 0, 0},   {5, 5, 1.5, 0}, {7, 3, 2.0, 0.8},
                           {3, 9, 0.7, 3}, {13, 13, 2, 0}, {11, 5, 0, 0},  {17, 1, 4, 0}};

TEST(GaussianBlur, MatchesReferenceOverWidthsAndKernels) {
  for (int type : {CV_8UC1, CV_8UC3, CV_32FC1}) {
    for (const Kernel& k : kKernels) {
      // Widths run 1 to 24 one by one, then 29, 34 and so on to 64. Heights cycle through 1, 3, 5,
      // 7 and 9, so some images are lower than the kernel.
      for (int w = 1; w <= 67; w += (w < 24 ? 1 : 5)) {
        const int h = 1 + 2 * (w % 5);
        SCOPED_TRACE(testing::Message() << "type " << type << " kernel " << k.nx << "x" << k.ny
                                        << " width " << w << " height " << h);
        // A source region (wider row step) and a pre-filled destination region.
        const cv::Mat big = randomImage(h + 4, w + 11, type, 1000 * w + k.nx);
        // The region has real pixels on all four sides. The reference sees only the region and
        // repeats its own edges, so a blur that read the surrounding pixels would not match.
        const cv::Mat src = big(cv::Rect(5, 2, w, h));
        cv::Mat dstBig(h + 2, w + 6, type, cv::Scalar::all(77));
        cv::Mat dst = dstBig(cv::Rect(3, 1, w, h));
        const uchar* before = dst.data;
        cvhpc::GaussianBlur(src, dst, cv::Size(k.nx, k.ny), k.s1, k.s2, cv::BORDER_REPLICATE);
        ASSERT_EQ(dst.data, before);  // a destination of the right size is used as it is
        ASSERT_TRUE(SameBytes(dst, refBlur(src, k.nx, k.ny, k.s1, k.s2)));
        // Nothing written around the region.
        cv::Mat check = dstBig.clone();
        // Resetting the region to the fill value leaves a uniform matrix unless something was
        // written outside it.
        check(cv::Rect(3, 1, w, h)).setTo(cv::Scalar::all(77));
        ASSERT_TRUE(SameBytes(check, cv::Mat(dstBig.size(), type, cv::Scalar::all(77))));
      }
    }
  }
}

TEST(GaussianBlur, TinySizesIgnoreTheBorderRule) {
  const cv::Size sizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {3, 3}, {5, 5}, {7, 7}};
  for (int type : {CV_8UC1, CV_8UC3, CV_32FC1}) {
    for (int border :
         {cv::BORDER_CONSTANT, cv::BORDER_REPLICATE, cv::BORDER_REFLECT, cv::BORDER_REFLECT_101}) {
      for (const cv::Size& sz : sizes) {
        for (int ks : {3, 5, 7}) {
          SCOPED_TRACE(testing::Message() << "type " << type << " border " << border << " size "
                                          << sz << " ksize " << ks);
          const cv::Mat src = randomImage(sz.height, sz.width, type, sz.area() * 7 + ks);
          cv::Mat dst;
          cvhpc::GaussianBlur(src, dst, cv::Size(ks, ks), 1.2, 0, border);
          // The reference knows repeated edges only, so equality under all four border types shows
          // that the argument has no effect for these types, even when the kernel is larger than
          // the image.
          ASSERT_TRUE(SameBytes(dst, refBlur(src, ks, ks, 1.2, 0)));
        }
      }
    }
  }
}

TEST(GaussianBlur, LargeImageMatchesReference) {
  const cv::Mat src = randomImage(243, 517, CV_8UC3, 3);
  cv::Mat dst;
  cvhpc::GaussianBlur(src, dst, cv::Size(7, 5), 1.7, 1.1);
  EXPECT_TRUE(SameBytes(dst, refBlur(src, 7, 5, 1.7, 1.1)));
}

// OpenCV's 8-bit Gaussian runs on fixed-point kernels (weights quantised to
// 1/256 for a 16-bit accumulation); with repeated edges the two differ by one
// level, two for a short sharp kernel whose weights quantise coarsely. Float
// results agree to float rounding.
TEST(GaussianBlur, AgreesWithOpenCVWithRepeatedEdges) {
  struct Case {
    int type;
    Kernel k;
    double tol;
  };
  const Case cases[] = {{CV_8UC1, {5, 5, 1.5, 0}, 1},
                        {CV_8UC3, {7, 7, 0, 0}, 1},
                        {CV_8UC1, {3, 11, 0.6, 2.5}, 2},
                        {CV_32FC1, {9, 9, 2, 0}, 1e-3},
                        {CV_32FC1, {5, 3, 0, 0}, 1e-3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " kernel " << c.k.nx);
    const cv::Mat src = randomImage(101, 133, c.type, c.type);
    cv::Mat ours, theirs;
    cvhpc::GaussianBlur(src, ours, cv::Size(c.k.nx, c.k.ny), c.k.s1, c.k.s2);
    cv::GaussianBlur(src, theirs, cv::Size(c.k.nx, c.k.ny), c.k.s1, c.k.s2, cv::BORDER_REPLICATE);
    EXPECT_TRUE(NearMat(ours, theirs, c.tol));
  }
}

// The expected sizes follow round(sigma * m * 2 + 1) made odd, with m 3 for 8-bit and 4 for float:
// 2.0 gives 13 and 17, and 1.5 gives 10, which becomes 11.
TEST(GaussianBlur, SizeFromSigma) {
  struct Case {
    int type;
    double sigma;
    int want;
  };
  const Case cases[] = {{CV_8UC1, 2.0, 13}, {CV_32FC1, 2.0, 17}, {CV_8UC1, 1.5, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " sigma " << c.sigma);
    const cv::Mat src = randomImage(40, 50, c.type, 9);
    cv::Mat derived, explicitSize, smaller;
    cvhpc::GaussianBlur(src, derived, cv::Size(0, 0), c.sigma);
    cvhpc::GaussianBlur(src, explicitSize, cv::Size(c.want, c.want), c.sigma);
    // The next smaller odd size must give another image; otherwise the equality above would not
    // prove which size was derived.
    cvhpc::GaussianBlur(src, smaller, cv::Size(c.want - 2, c.want - 2), c.sigma);
    EXPECT_TRUE(SameBytes(derived, explicitSize));
    EXPECT_FALSE(SameBytes(derived, smaller));
  }
}

TEST(GaussianBlur, BadKernelSizesRaiseTheAssertion) {
  // The first entry has no size and the call passes sigma 0, so nothing is left to derive a size
  // from. The others fail on an even width, an even height and a negative width.
  const cv::Size sizes[] = {{0, 0}, {4, 5}, {5, 4}, {-3, 3}};
  for (const cv::Size& ks : sizes) {
    SCOPED_TRACE(testing::Message() << ks);
    const cv::Mat src = randomImage(10, 12, CV_8UC1, 1);
    cv::Mat dst;
    try {
      cvhpc::GaussianBlur(src, dst, ks, 0);
      ADD_FAILURE() << "no error";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      // The text is compared literally, so rewording or reordering the asserted condition in the
      // kernel builder breaks this test.
      EXPECT_EQ(e.err,
                "ksize.width > 0 && ksize.width % 2 == 1 && ksize.height > 0 && "
                "ksize.height % 2 == 1");
      EXPECT_EQ(e.func, "createGaussianKernels");
    }
    // The destination was created before the check.
    EXPECT_EQ(dst.size(), src.size());
    EXPECT_EQ(dst.type(), src.type());
  }
}

TEST(GaussianBlur, OneByOneKernelCopies) {
  const cv::Mat src = randomImage(31, 29, CV_8UC3, 4);
  cv::Mat dst;
  cvhpc::GaussianBlur(src, dst, cv::Size(1, 1), 0);
  EXPECT_TRUE(SameBytes(dst, src));
}

// The float weights may add up to slightly less than 1. A sum such as 199.99999 must still come
// out as 200, which holds only if the result is rounded and not cut off.
TEST(GaussianBlur, ConstantImageStaysConstant) {
  for (int v : {0, 1, 127, 200, 255}) {
    const cv::Mat src(37, 41, CV_8UC1, cv::Scalar(v));
    cv::Mat dst;
    cvhpc::GaussianBlur(src, dst, cv::Size(9, 7), 0);
    EXPECT_EQ(cv::countNonZero(dst != v), 0) << v;
  }
}

TEST(GaussianBlur, BorderTypeOnlyReachesTheFallback) {
  const cv::Mat gray = randomImage(30, 30, CV_8UC1, 5);
  cv::Mat reflected, replicated;
  cvhpc::GaussianBlur(gray, reflected, cv::Size(5, 5), 0, 0, cv::BORDER_REFLECT_101);
  cvhpc::GaussianBlur(gray, replicated, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
  EXPECT_TRUE(SameBytes(reflected, replicated));

  // Four channels are outside the types the reference covers, and here the reflected border must
  // reach OpenCV unchanged.
  const cv::Mat rgba = randomImage(30, 30, CV_8UC4, 6);
  cv::Mat ours, theirs;
  cvhpc::GaussianBlur(rgba, ours, cv::Size(5, 5), 0, 0, cv::BORDER_REFLECT_101);
  cv::GaussianBlur(rgba, theirs, cv::Size(5, 5), 0, 0, cv::BORDER_REFLECT_101);
  EXPECT_TRUE(SameBytes(ours, theirs));
}

TEST(GaussianBlur, OtherTypesGoToOpenCV) {
  for (int type : {CV_16UC1, CV_8UC2, CV_32FC3, CV_64FC1}) {
    const cv::Mat src = randomImage(20, 24, type, type);
    cv::Mat ours, theirs;
    cvhpc::GaussianBlur(src, ours, cv::Size(0, 0), 1.3, 0.9, cv::BORDER_REFLECT);
    // The size is worked out here because cv::GaussianBlur picks its own when given none. For two
    // 8-bit channels, 1.3 gives round(8.8) = 9 and 0.9 gives round(6.4) = 6, made odd as 7; for
    // the other depths the sizes are 11 and 9.
    const int m = CV_MAT_DEPTH(type) == CV_8U ? 3 : 4;
    const cv::Size ks(cvRound(1.3 * m * 2 + 1) | 1, cvRound(0.9 * m * 2 + 1) | 1);
    cv::GaussianBlur(src, theirs, ks, 1.3, 0.9, cv::BORDER_REFLECT);
    EXPECT_TRUE(SameBytes(ours, theirs)) << type;
  }
}

TEST(GaussianBlur, InPlaceMatchesOutOfPlace) {
  const cv::Mat src = randomImage(45, 61, CV_8UC3, 12);
  cv::Mat want;
  cvhpc::GaussianBlur(src, want, cv::Size(5, 7), 1.4);
  cv::Mat m = src.clone();
  // The vertical pass needs rows above the current one in their unblurred state, so writing
  // results straight over the source would change the rows that follow.
  cvhpc::GaussianBlur(m, m, cv::Size(5, 7), 1.4);
  EXPECT_TRUE(SameBytes(m, want));
}

TEST(GaussianBlur, MismatchedDestinationIsRecreated) {
  const cv::Mat src = randomImage(21, 23, CV_32FC1, 2);
  cv::Mat dst(5, 5, CV_8UC3, cv::Scalar::all(1));
  cvhpc::GaussianBlur(src, dst, cv::Size(3, 3), 0);
  EXPECT_EQ(dst.size(), src.size());
  EXPECT_EQ(dst.type(), CV_32FC1);
}

}  // namespace
