// Brightness: radial fall-off correction, and matching one image's brightness
// to another's by maximum, mean or histogram.

#include "imgproc/img_process.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "base/saturate_trunc.h"
#include "imgproc/imgproc_internal.h"

namespace zq {

using internal::IsEmptyImage;
using internal::SaturateTrunc;

namespace {

// ---- Fall-off correction ------------------------------------------------------

constexpr int kSampleStep = 4;
// Pulls both level bounds inwards: a central maximum of 200 gives `high` of about 181.8, and a
// central minimum of 100 gives `low` of about 110.
constexpr float kLevelMargin = 1.1f;
constexpr int kInnerSamples = 24;  // samples 0..24 also need 3/4 of `high`
constexpr int kGainWindow = 5;     // gains averaged before a sample
constexpr float kMaxGainJump = 0.3f;

// The lower bound matters because the fitted quadratic can go negative, the upper one because a
// caller's target may exceed 255.
uint8_t SaturateLevel(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// ---- Brightness matching ------------------------------------------------------

constexpr double kMaxLevel = 212.0;
constexpr int kBins8 = 256;
// Levels of 1024 and above lie outside the histogram range, so they are counted in no bin.
constexpr int kBins16 = 1024;
// Weights of sparse levels: 0 below this many pixels, 1 from kFullWeightPixels.
constexpr float kNoWeightPixels = 3.0f;
// In between, the weight is the pixel count over 15: 9 pixels give 0.6. At exactly 3 pixels it
// starts at 0.2, so the weight steps up there instead of growing from 0.
constexpr float kFullWeightPixels = 15.0f;
constexpr int kLutSmoothWidth = 40;

// Must pass before a bin count is chosen, since the callers take every depth other than 8-bit as
// the 1024-bin case.
bool IsHistType(int type) { return type == CV_8UC1 || type == CV_16UC1; }

// The checks shared by the mean and histogram matching.
int CheckMatchInputs(const cv::Mat& reference, const cv::Mat* image) {
  // The pointer has to be tested first, because each later check dereferences it.
  if (IsEmptyImage(reference) || image == nullptr) return ImgProcess::kMatchNoData;
  if (reference.size() != image->size()) return ImgProcess::kMatchSizesDiffer;
  if (reference.channels() != 1 || image->channels() != 1) {
    return ImgProcess::kMatchNotSingleChannel;
  }
  if (reference.depth() != CV_8U || image->depth() != CV_8U) return ImgProcess::kMatchNot8Bit;
  return ImgProcess::kMatchDone;
}

// `image` times `factor`, rounded and saturated to its type.
cv::Mat Scaled(const cv::Mat& image, double factor) {
  // The product goes into a new buffer, so other headers that share the source pixels keep the old
  // values. Callers then reassign their own Mat.
  cv::Mat out;
  cv::multiply(image, cv::Scalar::all(factor), out);
  return out;
}

// The bins x 1 float histogram of channel 0 over [0, bins).
cv::Mat Histogram(const cv::Mat& image, int bins) {
  const int channels[] = {0};
  const int sizes[] = {bins};
  // The upper bound is exclusive and each bin is one level wide, so bin k counts exactly the
  // pixels of level k.
  const float range[] = {0.0f, static_cast<float>(bins)};
  const float* ranges[] = {range};
  cv::Mat hist;
  cv::calcHist(&image, 1, channels, cv::Mat(), hist, 1, sizes, ranges, true, false);
  return hist;
}

// Cumulative histogram (and weights) from the summed histogram `hist` of
// images of `pixels` pixels each, `total` pixels over all of them.
void Accumulate(cv::Mat hist, double pixels, double total, bool normalise, cv::Mat* cumulative,
                cv::Mat* weights) {
  const int bins = hist.rows;
  if (weights != nullptr) *weights = cv::Mat::zeros(1, bins, CV_32F);
  *cumulative = cv::Mat::zeros(1, bins, CV_32F);
  // Counts become fractions of all pixels, which makes histograms of images of different sizes
  // comparable.
  if (normalise) hist.convertTo(hist, -1, 1.0 / total, 0.0);
  // Taken after the conversion, so that the loops below read the scaled values.
  const float* h = hist.ptr<float>();
  if (weights != nullptr) {
    // The weight limits are pixel counts divided by `p`, so they apply to a normalised histogram.
    // With several images h[k] * p is the average count per image, not the sum.
    const float p = static_cast<float>(pixels);
    float* w = weights->ptr<float>();
    for (int k = 0; k < bins; ++k) {
      if (h[k] < kNoWeightPixels / p) {
        w[k] = 0.0f;
      } else if (h[k] >= kFullWeightPixels / p) {
        w[k] = 1.0f;
      } else {
        // With 10000 pixels and h[k] = 0.0009 the level has 9 pixels and gets the weight 0.0009 *
        // 10000 / 15 = 0.6.
        w[k] = h[k] * p / kFullWeightPixels;
      }
    }
  }
  float* c = cumulative->ptr<float>();
  c[0] = h[0];
  // Each entry includes its own level, so the row never decreases.
  for (int k = 1; k < bins; ++k) c[k] = c[k - 1] + h[k];
}

// The matching table from the two cumulative histograms and the image's
// weights.
void BuildLut(const cv::Mat& refCum, const cv::Mat& imgCum, const cv::Mat& weights, cv::Mat* table,
              bool offsets, bool smooth, bool weighted) {
  const int bins = refCum.cols;
  table->create(refCum.size(), CV_16SC1);
  cv::Mat levels = cv::Mat::zeros(1, bins, CV_16SC1);
  int16_t* m = levels.ptr<int16_t>();
  const float* ci = imgCum.ptr<float>();
  cv::Mat diff;
  for (int k = 0; k < bins; ++k) {
    // Finds the reference level whose cumulative value lies closest to that of image level k. If
    // ci[50] is 0.30 and the reference has 0.28 at 79 and 0.31 at 80, level 50 maps to 80.
    cv::absdiff(refCum, cv::Scalar::all(ci[k]), diff);
    int at[2] = {0, 0};
    // `at` is (row, column). The matrix has a single row, so the column is the level.
    cv::minMaxIdx(diff, nullptr, nullptr, at, nullptr);
    m[k] = static_cast<int16_t>(at[1]);
  }
  if (weighted) {
    const float* w = weights.ptr<float>();
    for (int k = 0; k < bins; ++k) {
      // Blends between leaving the level alone (weight 0) and the full match (weight 1): k = 50
      // matched to 80 with weight 0.5 gives 0.5 * 30 + 50 = 65. Sparse levels thus move less, as
      // their match rests on few pixels.
      m[k] = static_cast<int16_t>(
          SaturateTrunc(w[k] * static_cast<float>(m[k] - k) + static_cast<float>(k)));
    }
  }
  if (smooth) {
    // Averages the matched levels k - 20 to k + 19, mirrored at both ends. It runs after the
    // weighting, so a level held back by a low weight also influences its neighbours.
    cv::blur(levels, levels, cv::Size(kLutSmoothWidth, 1), cv::Point(-1, -1), cv::BORDER_DEFAULT);
  }
  int16_t* t = table->ptr<int16_t>();
  // With `offsets` the entry is the change to add, so 50 mapped to 80 stores 30. Darkening gives
  // negative entries, hence the signed type.
  for (int k = 0; k < bins; ++k) t[k] = static_cast<int16_t>(offsets ? m[k] - k : m[k]);
}

int CheckLutInputs(const cv::Mat& reference, const cv::Mat& image, const cv::Mat* table) {
  if (IsEmptyImage(reference) || IsEmptyImage(image) || table == nullptr)
    return ImgProcess::kLutNoData;
  // Equal types mean equal bin counts, which the element-wise comparison in BuildLut relies on.
  // The image sizes may differ.
  if (reference.type() != image.type()) return ImgProcess::kLutTypesDiffer;
  if (!IsHistType(reference.type())) return ImgProcess::kLutUnsupported;
  return ImgProcess::kLutDone;
}

}  // namespace

// ---- Fall-off correction ------------------------------------------------------

int ImgProcess::AdjustImageBright(cv::Mat& image, int target) {
  // The caller's Mat becomes the gray image, even when the next check ends the call. A
  // single-channel input is not copied, so the gains are then written into its own pixels.
  image = ToGray(image);
  if (image.empty() || image.depth() != CV_8U) return 0;
  const int rows = image.rows;
  const int h = rows / 2;
  const int w = image.cols / 2;

  // Luma along the diagonal from the centre to the bottom-right corner.
  std::vector<BrightSample> profile;
  float minValue = 256.0f;
  float maxValue = 0.0f;
  if (rows >= 2) {
    for (int i = 0; i < h; i += kSampleStep) {
      const int j =
          static_cast<int>(static_cast<float>(w) * static_cast<float>(i) / static_cast<float>(h));
      const float v = image.ptr<uint8_t>(h + i)[w + j];
      // `distance` is the squared radius. For 640 x 480, i = 60 gives j = 80 and the distance 3600
      // + 6400 = 10000. The gain loop evaluates the fit at the same quantity, so the two must
      // change together.
      profile.push_back(
          {static_cast<float>(static_cast<int64_t>(i) * i + static_cast<int64_t>(j) * j), v, 0.0f});
      // Only the inner half of the diagonal sets the levels, so that dark corners do not pull the
      // minimum down.
      if (i < rows / 4) {
        minValue = std::min(minValue, v);
        maxValue = std::max(maxValue, v);
      }
    }
  }
  // A target of zero or less asks for an automatic one: a central maximum of 200 gives 181.
  if (target <= 0) target = static_cast<int>(maxValue / kLevelMargin);
  const float low = minValue * kLevelMargin;
  const float high = maxValue / kLevelMargin;
  // Has to run before the fit: it fills in the gains, which are still 0 here, and removes samples
  // that would distort the curve.
  FilterBrightSamples(profile, target, low, high);
  const cv::Vec3f gain = FitBrightGain(profile);
  const float a = gain[0];
  const float b = gain[1];
  const float c = gain[2];

  // One gain for the four pixels placed symmetrically about the centre; the
  // rows h - 1 - i and h + i belong to iteration i alone.
#pragma omp parallel for schedule(static)
  for (int i = 0; i < h; ++i) {
    uint8_t* up = image.ptr<uint8_t>(h - 1 - i);
    uint8_t* down = image.ptr<uint8_t>(h + i);
    for (int j = 0; j < w; ++j) {
      const float x = static_cast<float>(static_cast<int64_t>(i) * i + static_cast<int64_t>(j) * j);
      // As x is the squared radius, the gain is a polynomial of fourth degree in the radius
      // itself.
      const float g = c + (b * x + (a * x) * x);
      const auto apply = [g, target](uint8_t& p) {
        // The target is also a ceiling: with gain 1.5 and target 200 a pixel of 160 would reach
        // 240 and is held at 200. Pixels already above the target are lowered to it unless their
        // gain brings them below.
        p = SaturateLevel(std::min(target, SaturateTrunc(g * static_cast<float>(p))));
      };
      apply(up[w - 1 - j]);
      apply(down[w - 1 - j]);
      apply(up[w + j]);
      apply(down[w + j]);
    }
  }
  return 0;
}

void ImgProcess::FilterBrightSamples(std::vector<BrightSample>& profile, int target, float low,
                                     float high) {
  if (profile.empty()) return;
  // Both values are taken before anything is erased: `last` is the full reach of the profile and
  // `step` its mean spacing in squared distance.
  const long last = std::lrintf(profile.back().distance);
  const long step = last / static_cast<long>(profile.size());

  // The first sample must reach the midpoint of the two bounds. With low = 110 and high = 200 that
  // is 155.
  float threshold = (low + high) * 0.5f;
  size_t i = 0;
  while (i < profile.size()) {
    BrightSample& s = profile[i];
    // Erased samples close up, so `i` is the number of samples kept so far, not the position in
    // the original profile. The stricter inner test therefore covers the first 25 kept places.
    bool keep = s.value >= threshold && !(i <= kInnerSamples && s.value < high * 0.75f);
    if (keep) {
      s.gain = static_cast<float>(target) / s.value;
      if (i >= kGainWindow) {
        float sum = 0.0f;
        // All entries before `i` have been kept, so their gains are already set.
        for (size_t k = i - kGainWindow; k < i; ++k) sum += profile[k].gain;
        const float mean = sum / static_cast<float>(kGainWindow);
        keep = std::fabs(s.gain - mean) <= kMaxGainJump;
      }
    }
    if (!keep) {
      // The next sample moves into place `i`, so the index must not advance.
      profile.erase(profile.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // The bar follows the fall-off outwards: after a kept 180 with low = 110 the next sample needs
    // 145.
    threshold = (s.value + low) * 0.5f;
    ++i;
  }

  // Back out to the former reach with the last kept sample. A step below one
  // (distances smaller than the sample count) could never get there.
  if (profile.empty() || step < 1) return;
  // A copy, because push_back may reallocate and would leave a reference dangling.
  const BrightSample tail = profile.back();
  // Repeating the last gain keeps the quadratic from swinging freely where samples were dropped. A
  // tail at 100000 with step 2571 and last 154292 adds 21 samples, up to 153991.
  for (long k = std::lrintf(tail.distance) + step; k < last; k += step) {
    profile.push_back({static_cast<float>(k), tail.value, tail.gain});
  }
}

cv::Vec3f ImgProcess::FitBrightGain(const std::vector<BrightSample>& profile) {
  const int n = static_cast<int>(profile.size());
  // Three unknowns need three samples. With fewer the gain is a constant 1, and the caller then
  // only caps pixels at its target.
  if (n < 3) return cv::Vec3f(0.0f, 0.0f, 1.0f);
  cv::Mat A(n, 3, CV_32F);
  cv::Mat B(n, 1, CV_32F);
  for (int k = 0; k < n; ++k) {
    const float d = profile[k].distance;
    float* row = A.ptr<float>(k);
    // The column order fixes the order of the result: quadratic, linear and constant term, as
    // AdjustImageBright unpacks them.
    row[0] = d * d;
    row[1] = d;
    row[2] = 1.0f;
    B.at<float>(k) = profile[k].gain;
  }
  const cv::Mat At = A.t();
  // Least squares by the normal equations, x = (AtA)^-1 At B, so only a 3 x 3 matrix is inverted
  // however many samples there are.
  const cv::Mat x = cv::Mat((At * A).inv(cv::DECOMP_LU)) * At * B;
  return cv::Vec3f(x.at<float>(0), x.at<float>(1), x.at<float>(2));
}

// ---- Brightness matching ------------------------------------------------------

int ImgProcess::ScaleToMaxBright(cv::Mat& first, cv::Mat& second) {
  for (cv::Mat* image : {&first, &second}) {
    if (image->empty()) continue;
    // Each image gets its own factor, so both peaks end at 212: a maximum of 106 doubles every
    // pixel.
    double maxValue = 0.0;
    cv::minMaxLoc(*image, nullptr, &maxValue);
    // A black image has no brightness to scale.
    if (maxValue == 0.0) continue;
    *image = Scaled(*image, kMaxLevel / maxValue);
  }
  return 0;
}

int ImgProcess::MatchMeanBright(const cv::Mat& reference, cv::Mat* image) {
  const int code = CheckMatchInputs(reference, image);
  if (code != kMatchDone) return code;
  // An image mean of 60 against a reference mean of 90 gives the factor 1.5. Pixels above 170
  // saturate at 255, so the new mean can stay below the reference's.
  const double imageMean = cv::mean(*image)[0];
  // A black image has no brightness to scale.
  if (imageMean == 0.0) return kMatchDone;
  *image = Scaled(*image, cv::mean(reference)[0] / imageMean);
  return kMatchDone;
}

int ImgProcess::MatchHistBright(const cv::Mat& reference, cv::Mat* image) {
  const int code = CheckMatchInputs(reference, image);
  if (code != kMatchDone) return code;
  cv::Mat table = cv::Mat::zeros(1, kBins8, CV_16SC1);
  // Absolute levels are requested, not offsets, because the table is applied directly as a lookup.
  const int r = CalcHistMatchLut(reference, *image, &table, false, false, false);
  if (r != kLutDone) return r;
  cv::Mat table8;
  // cv::LUT gives its output the depth of the table, so this keeps the image 8-bit. The entries
  // are bin indices from 0 to 255 and lose nothing.
  table.convertTo(table8, CV_8U);
  cv::LUT(*image, table8, *image);
  return r;
}

int ImgProcess::CalcCumHist(const cv::Mat& image, cv::Mat* cumulative, bool normalise,
                            cv::Mat* weights) {
  if (IsEmptyImage(image) || cumulative == nullptr) return kCumHistNoData;
  if (!IsHistType(image.type())) return kCumHistUnsupported;
  const int bins = image.depth() == CV_8U ? kBins8 : kBins16;
  // Multiplied in double, so large images do not overflow int.
  const double pixels = static_cast<double>(image.rows) * image.cols;
  Accumulate(Histogram(image, bins), pixels, pixels, normalise, cumulative, weights);
  return kCumHistDone;
}

int ImgProcess::CalcCumHistMulti(const cv::Mat* images, cv::Mat* cumulative, int count,
                                 bool normalise, cv::Mat* weights) {
  if (images == nullptr || count < 1 || IsEmptyImage(images[0]) || cumulative == nullptr) {
    return kCumHistNoData;
  }
  if (!IsHistType(images[0].type())) return kCumHistUnsupported;
  // Bin count and pixel count come from the first image and are used for all, so the others are
  // expected to share its type and size.
  const int bins = images[0].depth() == CV_8U ? kBins8 : kBins16;
  cv::Mat hist = Histogram(images[0], bins);
  for (int i = 1; i < count; ++i) hist += Histogram(images[i], bins);
  const double pixels = static_cast<double>(images[0].rows) * images[0].cols;
  // The total covers all images so that the normalised sum refers to every pixel, while `pixels`
  // stays per image to scale the weights.
  Accumulate(hist, pixels, pixels * count, normalise, cumulative, weights);
  return kCumHistDone;
}

int ImgProcess::CalcHistMatchLut(const cv::Mat& reference, const cv::Mat& image, cv::Mat* table,
                                 bool offsets, bool smooth, bool weighted) {
  const int code = CheckLutInputs(reference, image, table);
  if (code != kLutDone) return code;
  cv::Mat refCum;
  cv::Mat imgCum;
  cv::Mat weights;
  CalcCumHist(reference, &refCum, true, nullptr);
  // Only the image needs weights, since the table is indexed by its levels. Unweighted, the matrix
  // stays empty and BuildLut does not read it.
  CalcCumHist(image, &imgCum, true, weighted ? &weights : nullptr);
  BuildLut(refCum, imgCum, weights, table, offsets, smooth, weighted);
  return kLutDone;
}

int ImgProcess::CalcHistMatchLutMulti(const cv::Mat* references, const cv::Mat* images,
                                      cv::Mat* table, int count, bool offsets, bool smooth,
                                      bool weighted) {
  // Both arrays are indexed just below, so they are tested first. Each must hold `count` images,
  // which are pooled into one common table.
  if (references == nullptr || images == nullptr || count < 1) return kLutNoData;
  const int code = CheckLutInputs(references[0], images[0], table);
  if (code != kLutDone) return code;
  cv::Mat refCum;
  cv::Mat imgCum;
  cv::Mat weights;
  CalcCumHistMulti(references, &refCum, count, true, nullptr);
  CalcCumHistMulti(images, &imgCum, count, true, weighted ? &weights : nullptr);
  BuildLut(refCum, imgCum, weights, table, offsets, smooth, weighted);
  return kLutDone;
}

}  // namespace zq
