/*
 * Turns 8-bit images into a depth-like map and a soft subject map. The stereo path pads both
 * views, matches them in both directions, filters the result, fills the gaps row by row and
 * converts it to pixels; the mono path builds a pseudo-depth from colour and position. Both then
 * hand their map to SubjectFromDepth, which reads out->mask, so that must be filled first. Only
 * the matchers and the filter inside StereoDepth last from one call to the next.
 */
#include "segment_depth.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace zyrseg {
namespace {

// Filter settings of the stereo path.
constexpr int kDisp12MaxDiff = 1;
constexpr int kPreFilterCap = 63;
constexpr int kUniquenessRatio = 10;
constexpr int kSpeckleWindowSize = 100;
constexpr int kSpeckleRange = 2;
constexpr double kWlsLambda = 8000.0;
constexpr double kWlsSigmaColor = 1.5;

// Mono path: working scale, blur and centre prior.
constexpr int kMonoShrink = 4;
constexpr double kMonoBlurSigma = 1.5;
constexpr double kMonoPriorSigma = 0.35;  // of each side

// Subject probability: histogram bins, tails left out of the spread and the
// logistic's width as a share of the spread.
constexpr int kBins = 256;
constexpr double kTail = 0.02;
constexpr double kStepShare = 1.0 / 16.0;
// Lower bound of the logistic's width, so a map with a narrow spread does not get a hard edge and
// the division by the step stays defined.
constexpr float kMinStep = 0.25f;

cv::Mat Gray(const cv::Mat& image) {
  // Shares the pixels of the input, so the result must be treated as read-only.
  if (image.channels() == 1) return image;
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

// The bin that splits a histogram with the largest between-class variance.
int OtsuBin(const std::array<double, kBins>& hist) {
  double total = 0.0;
  double sum = 0.0;
  for (int i = 0; i < kBins; ++i) {
    total += hist[i];
    sum += i * hist[i];
  }
  double w0 = 0.0;
  double sum0 = 0.0;
  double best = -1.0;
  // Stays in force when no split has pixels on both sides, as when one bin holds everything.
  int split = kBins / 2;
  for (int i = 0; i < kBins - 1; ++i) {
    w0 += hist[i];
    sum0 += i * hist[i];
    const double w1 = total - w0;
    // An empty side has no mean; skipping it avoids a division by zero.
    if (w0 <= 0.0 || w1 <= 0.0) continue;
    const double m0 = sum0 / w0;
    const double m1 = (sum - sum0) / w1;
    const double between = w0 * w1 * (m0 - m1) * (m0 - m1);
    // The strict comparison keeps the lowest of equal splits: with peaks at bins 10 and 200 only,
    // the splits from 10 to 199 tie and 10 wins.
    if (between > best) {
      best = between;
      split = i;
    }
  }
  return split;
}

// For 640x480 this is the 320x240 rectangle at (160, 120). The lower bound of 1 keeps the area, a
// divisor in the score, above zero.
cv::Rect Centre(const cv::Size& size) {
  return cv::Rect(size.width / 4, size.height / 4, std::max(1, size.width / 2),
                  std::max(1, size.height / 2));
}

}  // namespace

StereoDepth::StereoDepth(const ZyrSegmentModelSpec& spec) : spec_(spec) {
  // The smoothness penalties grow with the block area: block size 5 gives 200 and 800. StereoSGBM
  // needs the second to be larger than the first.
  const int bs = spec.block_size;
  left_matcher_ =
      cv::StereoSGBM::create(spec.min_disparity, spec.num_disparities, bs, 8 * bs * bs,
                             32 * bs * bs, kDisp12MaxDiff, kPreFilterCap, kUniquenessRatio,
                             kSpeckleWindowSize, kSpeckleRange, cv::StereoSGBM::MODE_SGBM_3WAY);
  // The right matcher and the filter are derived from the left matcher so that their disparity
  // ranges agree.
  right_matcher_ = cv::ximgproc::createRightMatcher(left_matcher_);
  filter_ = cv::ximgproc::createDisparityWLSFilter(left_matcher_);
  filter_->setLambda(kWlsLambda);
  filter_->setSigmaColor(kWlsSigmaColor);
}

void StereoDepth::Compute(const cv::Mat& left, const cv::Mat& right, const cv::Mat& guide,
                          DepthMaps* out) {
  // Padding on the left gives the border columns a full disparity range.
  const int pad = spec_.min_disparity + spec_.num_disparities;
  cv::Mat leftPad, rightPad, guidePad;
  cv::copyMakeBorder(Gray(left), leftPad, 0, 0, pad, 0, cv::BORDER_REPLICATE);
  cv::copyMakeBorder(Gray(right), rightPad, 0, 0, pad, 0, cv::BORDER_REPLICATE);
  // The guide needs the same padding as the pair, because the filter relates it to the disparity
  // pixel by pixel. It keeps its colour, while the matching runs on grey.
  cv::copyMakeBorder(guide.empty() ? left : guide, guidePad, 0, 0, pad, 0, cv::BORDER_REPLICATE);

  cv::Mat dispLeft, dispRight, filtered;
  left_matcher_->compute(leftPad, rightPad, dispLeft);
  // Views swapped: this gives the disparity seen from the right, which the filter compares with
  // the left one.
  right_matcher_->compute(rightPad, leftPad, dispRight);
  filter_->filter(dispLeft, guidePad, filtered, dispRight);

  // Cuts the padding off again, so column 0 is column 0 of the left view.
  cv::Mat disp = filtered(cv::Rect(pad, 0, left.cols, left.rows)).clone();
  FillFromBackground(disp, static_cast<int16_t>(spec_.min_disparity * 16));
  // The matcher works in fixed point with 4 fractional bits: 168 becomes 10.5 pixels.
  disp.convertTo(out->mask, CV_32F, 1.0 / 16.0);
  SubjectFromDepth(true, out);
}

void FillFromBackground(cv::Mat& disparity16, int16_t minValid) {
  CV_Assert(disparity16.type() == CV_16SC1);
  for (int y = 0; y < disparity16.rows; ++y) {
    int16_t* row = disparity16.ptr<int16_t>(y);
    const int w = disparity16.cols;
    int x = 0;
    while (x < w) {
      if (row[x] >= minValid) {
        ++x;
        continue;
      }
      // Start of a run of invalid values. With minValid 0, the row 80, -16, -16, 48 becomes 80,
      // 48, 48, 48. The pixel before the run is valid, since a run ends only at a valid one.
      const int start = x;
      while (x < w && row[x] < minValid) ++x;
      const bool hasLeft = start > 0;
      const bool hasRight = x < w;
      int16_t value = minValid;
      if (hasLeft && hasRight) {
        value = std::min(row[start - 1], row[x]);
      } else if (hasLeft) {
        value = row[start - 1];
      } else if (hasRight) {
        value = row[x];
      }
      std::fill(row + start, row + x, value);
    }
  }
}

void MonoDepth(const cv::Mat& image, float scale, DepthMaps* out) {
  const cv::Size small(std::max(1, image.cols / kMonoShrink),
                       std::max(1, image.rows / kMonoShrink));
  cv::Mat shrunk;
  cv::resize(image, shrunk, small, 0, 0, cv::INTER_AREA);
  cv::Mat colour;
  // Lab conversion of float images expects channels in 0 to 1.
  shrunk.convertTo(colour, CV_32F, 1.0 / 255.0);
  if (colour.channels() == 3) cv::cvtColor(colour, colour, cv::COLOR_BGR2Lab);
  cv::GaussianBlur(colour, colour, cv::Size(), kMonoBlurSigma);

  // Distance of every pixel's colour from the mean colour.
  const cv::Scalar mean = cv::mean(colour);
  // Must start at zero: the loop below adds the squared difference of each channel to it.
  cv::Mat distance(small, CV_32F, cv::Scalar(0));
  std::vector<cv::Mat> planes;
  cv::split(colour, planes);
  for (size_t c = 0; c < planes.size(); ++c) {
    cv::Mat d = planes[c] - mean[static_cast<int>(c)];
    cv::accumulateSquare(d, distance);
  }
  cv::sqrt(distance, distance);

  // Centre prior.
  cv::Mat prior(small, CV_32F);
  const double cx = (small.width - 1) / 2.0;
  const double cy = (small.height - 1) / 2.0;
  const double sx = kMonoPriorSigma * small.width;
  const double sy = kMonoPriorSigma * small.height;
  for (int y = 0; y < small.height; ++y) {
    float* row = prior.ptr<float>(y);
    const double dy = (y - cy) / sy;
    for (int x = 0; x < small.width; ++x) {
      const double dx = (x - cx) / sx;
      row[x] = static_cast<float>(std::exp(-0.5 * (dx * dx + dy * dy)));
    }
  }

  cv::Mat pseudo = distance.mul(prior);
  double maxValue = 0.0;
  cv::minMaxLoc(pseudo, nullptr, &maxValue);
  // Brings the peak to `scale`: a maximum of 0.5 with scale 64 gives the factor 128. A maximum of
  // zero is left alone, as it cannot be divided by.
  if (maxValue > 0.0) pseudo *= scale / maxValue;
  cv::resize(pseudo, out->mask, image.size(), 0, 0, cv::INTER_LINEAR);
  cv::max(out->mask, 0.0, out->mask);
  SubjectFromDepth(false, out);
  out->score = -1.0f;
  out->saliency = -1.0f;
}

void SubjectFromDepth(bool withScores, DepthMaps* out) {
  const cv::Mat& d = out->mask;
  double lo = 0.0;
  double hi = 0.0;
  cv::minMaxLoc(d, &lo, &hi);
  // Written as a negation so that a NaN range also counts as flat. It also protects the division
  // by hi - lo below.
  if (!(hi - lo > 1e-6)) {
    // A flat map has no subject.
    out->hole = cv::Mat::zeros(d.size(), CV_32F);
    if (withScores) {
      out->score = 0.0f;
      out->saliency = 0.0f;
    }
    return;
  }
  std::array<double, kBins> hist{};
  // Puts `hi` into the last bin, 255. With lo 0 and hi 51 the scale is 5, so a value of 10 lands
  // in bin 50 and a bin is 0.2 wide.
  const double binScale = (kBins - 1) / (hi - lo);
  for (int y = 0; y < d.rows; ++y) {
    const float* row = d.ptr<float>(y);
    for (int x = 0; x < d.cols; ++x) {
      hist[static_cast<int>((row[x] - lo) * binScale)] += 1.0;
    }
  }
  // Spread between the tails, and the split.
  const double total = static_cast<double>(d.total());
  double seen = 0.0;
  int first = 0;
  int last = kBins - 1;
  for (int i = 0; i < kBins; ++i) {
    seen += hist[i];
    // With 1000 pixels, `first` moves on while the running count is at most 20, and `last` while
    // it is below 980.
    if (seen <= kTail * total) first = i + 1;
    if (seen < (1.0 - kTail) * total) last = i + 1;
  }
  last = std::min(last, kBins - 1);
  const double binWidth = 1.0 / binScale;
  // The + 1 takes the upper edge of the chosen bin, so that bin belongs to the far side: bin 50
  // with width 0.2 and lo 0 gives 10.2.
  const float split = static_cast<float>(lo + (OtsuBin(hist) + 1) * binWidth);
  // A spread of 160 bins of width 0.2 is 32, and a sixteenth of that gives a step of 2.
  const float step = std::max(kMinStep, static_cast<float>((last - first) * binWidth * kStepShare));

  // 1 / (1 + exp(-(d - split) / step))
  cv::Mat e;
  cv::subtract(d, split, e);
  e *= -1.0 / step;
  // Keeps the float exponential finite for values far below the split; the probability there is
  // practically 0 anyway.
  cv::min(e, 80.0, e);
  cv::exp(e, e);
  e += 1.0;
  // A value on the split gets 0.5; with a step of 2, one that lies 4 above it gets about 0.88.
  cv::divide(1.0, e, out->hole);

  if (withScores) {
    const cv::Rect centre = Centre(d.size());
    const cv::Mat near = d(centre) > split;
    out->score = static_cast<float>(cv::countNonZero(near)) / static_cast<float>(centre.area());
    out->saliency = static_cast<float>(cv::mean(out->hole(centre))[0]);
  }
}

}  // namespace zyrseg
