// Texture, scene-change, equality, repeated-texture and checkerboard tests, and
// the two-plane range mask.

#include "imgproc/img_judge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "imgproc/img_process.h"
#include "imgproc/imgproc_internal.h"

namespace zq {

using internal::IsEmptyImage;
using internal::Stats;

namespace {

// Holds independent tests on image content, none of which keeps state. The two texture checks
// compare a standard deviation with a limit, and the scene test counts changed blocks on a fixed
// lattice. The repeated-texture test converts a copy to 8 bits, has GetMatchRatio correlate strip
// histograms in both directions and combines the two ratios. The checkerboard test binarises the
// image and looks for many contours of nearly equal length. Equality and the range mask work
// directly on pixel values.
constexpr char kTag[] = "dc_common";

// ---- Texture at a point -------------------------------------------------------

constexpr int kWindowSide = 99;
// The 99-pixel window runs from 50 before the centre to 48 after it.
constexpr int kWindowHalf = 50;
constexpr double kWindowMinDeviation = 10.0;

// The window centre along one side: kept at least kWindowHalf from the start
// and at most (length - kWindowHalf), so that the window starting
// kWindowHalf before it lies inside. A side of exactly kWindowSide leaves one
// position, kWindowHalf.
int ClampCentre(int p, int length) {
  // The lower bound is applied last and so wins on a side of 99, where the upper one would be 49.
  // On a side of 480, 10 becomes 50 and 479 becomes 430, whose window covers 380 to 478.
  return std::max(kWindowHalf, std::min(p, length - kWindowHalf));
}

// ---- Scene change ---------------------------------------------------------------

constexpr int kSceneSide = 480;
// Steps of 48 over 480 pixels give 10 x 10 blocks, the 100 samples against which kSceneMinChanged
// is set.
constexpr int kSceneLattice = 48;
constexpr int kSceneBlock = 8;
// A block has 64 pixels, so 32 times the mean asks for an average change above half the mean
// brightness. A mean of 100 gives a limit of 3200, or 50 per pixel.
constexpr float kSceneBlockFactor = 32.0f;
constexpr int kSceneMinChanged = 25;

// ---- Repeated texture -----------------------------------------------------------

constexpr int kHistBins = 256;
constexpr double kStripMinCorrelation = 0.75;
constexpr float kRepeatMinRatio = 0.85f;
// The product makes the weaker direction count as well: beside a ratio of 0.9 the other must
// exceed about 0.44.
constexpr float kRepeatMinProduct = 0.4f;

// ---- Checkerboard -----------------------------------------------------------------

constexpr int kBoardMaxContours = 999;
constexpr int kBoardBigContour = 100;
constexpr int kBoardFakeContour = 9;
constexpr int kBoardLengthSlots = 1000;
constexpr int kBoardRunLength = 5;

// Byte equality of the pixel rows of two matrices of one shape and type.
bool SameRows(const cv::Mat& a, const cv::Mat& b) {
  // The length covers pixels only, so padding or neighbouring pixels between the rows of a view
  // cannot affect the result.
  const size_t rowBytes = static_cast<size_t>(a.cols) * a.elemSize();
  for (int r = 0; r < a.rows; ++r) {
    if (std::memcmp(a.ptr(r), b.ptr(r), rowBytes) != 0) return false;
  }
  return true;
}

}  // namespace

int ImgJudge::CheckTexture(const cv::Mat& image, float threshold) {
  if (IsEmptyImage(image)) {
    ZQ_LOGE(kTag, "[JUDGE][%d] weak texture image is empty.\n", __LINE__);
    return 0;
  }
  cv::Mat work;
  if (image.type() == CV_8UC1 || image.type() == CV_8UC3) {
    work = image;
  } else {
    // The conversion uses work as input and output, so it runs on a clone to leave the caller's
    // pixels untouched.
    work = image.clone();
    ImgProcess::ConvertTo8Bit(work, work);
  }
  const double deviation = Stats(work).deviation;
  if (deviation > static_cast<double>(threshold)) return 1;
  ZQ_LOGD(kTag, "[JUDGE][%d] weak texture = %.2f.\n", __LINE__, deviation);
  return 0;
}

int ImgJudge::CheckTextureAt(const cv::Mat& image, int& x, int& y) {
  // Too small an image returns before the clamping, so x and y keep their values.
  if (image.rows < kWindowSide || image.cols < kWindowSide) {
    ZQ_LOGE(kTag, "[JUDGE][%d] weak texture image is empty.\n", __LINE__);
    return 0;
  }
  x = ClampCentre(x, image.cols);
  y = ClampCentre(y, image.rows);
  const cv::Rect window(x - kWindowHalf, y - kWindowHalf, kWindowSide, kWindowSide);
  const double deviation = Stats(image(window)).deviation;
  if (deviation > kWindowMinDeviation) return 1;
  ZQ_LOGD(kTag, "[JUDGE][%d] weak texture = %.2f.\n", __LINE__, deviation);
  return 0;
}

int ImgJudge::SceneChangeDetect(const cv::Mat& image1, const cv::Mat& image2) {
  if (image1.rows < kSceneSide || image1.cols < kSceneSide) {
    ZQ_LOGE(kTag, "[JUDGE][%d] input image1 error.\n", __LINE__);
    return 0;
  }
  if (image2.rows != image1.rows || image2.cols != image1.cols) {
    ZQ_LOGE(kTag, "[JUDGE][%d] input image2 size != image1.\n", __LINE__);
    return 0;
  }
  // Both crops use this one rectangle, which is why the sizes had to be equal.
  const cv::Rect square((image1.cols - kSceneSide) / 2, (image1.rows - kSceneSide) / 2, kSceneSide,
                        kSceneSide);
  const cv::Mat crop1 = image1(square);
  const cv::Mat crop2 = image2(square);
  // The limit comes from the first image alone, so swapping the images can change the answer. For
  // an all-black first crop it is 0, and any difference marks a block as changed.
  const float limit = kSceneBlockFactor * static_cast<float>(cv::mean(crop1)[0]);

  int changed = 0;
  cv::Mat diff;
  for (int r = 0; r < kSceneSide; r += kSceneLattice) {
    for (int c = 0; c < kSceneSide; c += kSceneLattice) {
      const cv::Rect block(c, r, kSceneBlock, kSceneBlock);
      cv::absdiff(crop1(block), crop2(block), diff);
      // Element 0 restricts the sum to the first channel, as for the mean above.
      if (cv::sum(diff)[0] > static_cast<double>(limit)) ++changed;
    }
  }
  if (changed >= kSceneMinChanged) return 1;
  ZQ_LOGD(kTag, "[JUDGE][%d] the scene is not changed.\n", __LINE__);
  return 0;
}

bool ImgJudge::IsSameImage(const cv::Mat& a, const cv::Mat& b) {
  // Two empty images do not count as the same.
  if (IsEmptyImage(a) || IsEmptyImage(b)) return false;
  if (a.size != b.size || a.type() != b.type()) return false;
  if (a.isContinuous() && b.isContinuous()) {
    return std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
  }
  // Views into larger images: only the pixels of each row are compared, never
  // the bytes between rows.
  if (a.dims <= 2) return SameRows(a, b);
  // Arrays of more than two dimensions are cloned into continuous storage, so that one comparison
  // covers them.
  const cv::Mat ca = a.clone();
  const cv::Mat cb = b.clone();
  return std::memcmp(ca.data, cb.data, ca.total() * ca.elemSize()) == 0;
}

bool ImgJudge::GetMatchRatio(const cv::Mat& image, int n, float& ratio, int direction) {
  ZQ_LOGD(kTag, "[%d]GetMatchRatio() - START.\n", __LINE__);
  const int length = direction != 0 ? image.rows : image.cols;
  // A strip size below 1 gives no strips.
  const int strips = n >= 1 ? length / n : 0;

  // Pixels beyond the last full strip are left out: 640 columns at n = 100 give 6 strips and skip
  // 40 columns.
  std::vector<cv::Mat> hists(static_cast<size_t>(std::max(strips, 0)));
  const int channels[] = {0};
  const int bins[] = {kHistBins};
  // The upper bound is exclusive, so 256 gives each 8-bit value its own bin, 255 included.
  const float range[] = {0.0f, static_cast<float>(kHistBins)};
  const float* ranges[] = {range};
  for (int i = 0; i < strips; ++i) {
    const cv::Rect strip =
        direction == 0 ? cv::Rect(i * n, 0, n, image.rows) : cv::Rect(0, i * n, image.cols, n);
    const cv::Mat part = image(strip);
    cv::calcHist(&part, 1, channels, cv::Mat(), hists[i], 1, bins, ranges, true, false);
  }

  int64_t matches = 0;
  for (int i = 0; i < strips; ++i) {
    for (int j = i + 1; j < strips; ++j) {
      // The magnitude is used, so a strong inverse correlation counts as a match too. Histograms
      // ignore where in a strip the pixels lie.
      if (std::fabs(cv::compareHist(hists[i], hists[j], cv::HISTCMP_CORREL)) >
          kStripMinCorrelation) {
        ++matches;
      }
    }
  }
  // Each pair is counted once: 6 strips make 15 pairs, and 12 matches give 0.8. Zero strips or one
  // make 0 pairs and lead to NaN.
  const int64_t pairs = static_cast<int64_t>(strips) * (strips - 1) / 2;
  ratio = pairs > 0 ? static_cast<float>(matches) / static_cast<float>(pairs)
                    : std::numeric_limits<float>::quiet_NaN();
  ZQ_LOGD(kTag, "[%d]GetMatchRatio() - END.\n", __LINE__);
  return true;
}

int ImgJudge::RepeatTextureDetect(const cv::Mat& image, int width, int height) {
  ZQ_LOGD(kTag, "[%d]RepeatTextureDetect() - START.\n", __LINE__);
  if (IsEmptyImage(image) || width < 1 || height < 1) {
    ZQ_LOGE(kTag, "[%d]RepeatTextureDetect() - input image error!\n", __LINE__);
    return 0;
  }
  cv::Mat work = image.clone();
  ImgProcess::ConvertTo8Bit(work, work);
  float hor = 0.0f;
  float ver = 0.0f;
  GetMatchRatio(work, width, hor, 0);
  GetMatchRatio(work, height, ver, 1);
  ZQ_LOGD(kTag, "[%d]RepeatTextureDetect() - hor_match_ratio = %.5f, ver_match_ratio = %.5f\n",
          __LINE__, static_cast<double>(hor), static_cast<double>(ver));
  // A ratio that is not a number fails every comparison.
  if ((ver > kRepeatMinRatio || hor > kRepeatMinRatio) && hor * ver > kRepeatMinProduct) {
    ZQ_LOGD(kTag, "[%d]RepeatTextureDetect() - image is repeat texture!\n", __LINE__);
    ZQ_LOGD(kTag, "[%d]RepeatTextureDetect() - END.\n", __LINE__);
    return 1;
  }
  ZQ_LOGD(kTag, "[%d]RepeatTextureDetect() - image is not repeat texture!\n", __LINE__);
  ZQ_LOGD(kTag, "[%d]RepeatTextureDetect() - END.\n", __LINE__);
  return 0;
}

void ImgJudge::BuildRangeMask(const cv::Mat& a, const cv::Mat& b, cv::Mat& mask) {
  // Built aside, so that the mask may be one of the planes.
  const cv::Mat inRange = (a > 130) & (a < 173) & (b > 77) & (b < 125);
  // The assignment hands over the new buffer instead of writing into the old one, so another
  // matrix sharing the mask's former pixels does not change.
  mask = inRange;
}

bool ImgJudge::CheckerBoard(const cv::Mat& image) {
  ZQ_LOGD(kTag, "[%d]enter ImgJudge::CheckerBoard() - Start.\n", __LINE__);
  cv::Mat bin;
  // Each pixel is compared with the mean of its 35 x 35 surroundings, so uneven lighting across
  // the board matters little. The erosion that follows parts white squares touching at a corner.
  cv::adaptiveThreshold(image, bin, 255.0, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 35, 0.0);
  cv::erode(bin, bin, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1),
            1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  std::vector<std::vector<cv::Point>> contours;
  // Keeping every boundary point makes a contour's size its length in pixels, on which all the
  // counts below depend; a compressed chain would reduce a square to its corners.
  cv::findContours(bin, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));
  const int count = static_cast<int>(contours.size());
  if (count > kBoardMaxContours) return false;

  std::vector<int> lengthCount(kBoardLengthSlots, 0);
  int total = 0;
  int bigCount = 0;
  int bigPixels = 0;
  int fakePixels = 0;
  for (const std::vector<cv::Point>& contour : contours) {
    const int n = static_cast<int>(contour.size());
    total += n;
    if (n >= kBoardBigContour) {
      ++bigCount;
      bigPixels += n;
    } else {
      // Only lengths below 100 are entered, which keeps the index in range and long contours out
      // of the run search.
      ++lengthCount[n];
    }
    if (n < kBoardFakeContour) fakePixels += n;
  }
  ZQ_LOGD(kTag,
          "[%d]IsCheckerBoard() - big_con_pixel:%d, fake_con_pixel:%d, contours_pixel:%d, "
          "contours_area_bigger99:%d.\n",
          __LINE__, bigPixels, fakePixels, total, bigCount);
  int fakeCount = 0;
  for (int i = 0; i < kBoardFakeContour; ++i) fakeCount += lengthCount[i];
  ZQ_LOGD(kTag, "[%d]IsCheckerBoard() - contours_fake:%d, contours1.size:%d.\n", __LINE__,
          fakeCount, count);
  // Without contours there is nothing to judge (every ratio below is 0 / 0).
  if (total == 0) return false;
  // Over 30 percent of the contour points in very long or very short contours rules a board out:
  // 400 + 250 of 2000 is 0.325 and fails.
  if (static_cast<float>(bigPixels + fakePixels) / static_cast<float>(total) > 0.3f) return false;
  if (static_cast<float>(fakeCount) / static_cast<float>(count) > 0.5f) return false;

  // The most contours whose lengths lie within five consecutive values.
  int countMax = 0;
  // The search starts at 9 to skip the short contours. Lengths 40, 41, 42 and 44 all fall into the
  // run that starts at 40.
  for (int i = kBoardFakeContour; i + kBoardRunLength <= kBoardLengthSlots; ++i) {
    int run = 0;
    for (int j = 0; j < kBoardRunLength; ++j) run += lengthCount[i + j];
    countMax = std::max(countMax, run);
  }
  // The check above left at most half of the contours short, so this is positive and the division
  // below is defined. Long contours stay in it and lower the share: with 80 contours, 10 of them
  // short, a run of 40 gives 40 / 70 = 0.57 and passes.
  const int real = count - fakeCount;
  ZQ_LOGD(kTag, "[%d]IsCheckerBoard() - count_max:%d, (contours1.size() - contours_fake):%d.\n",
          __LINE__, countMax, real);
  return static_cast<float>(countMax) / static_cast<float>(real) > 0.5f;
}

}  // namespace zq
