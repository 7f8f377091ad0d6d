// The aloe stereo pair of the OpenCV samples (aloeL.jpg and its ground-truth
// disparity aloeGT.png, 1282 x 1110) as a depth scene for the CoC and blur
// tests: the plant and the cloth behind it as regions of the ground truth,
// the CoC statistics and the detail of an image over them.
//
// Header-only; the loaders read the files afresh on every call.
#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zqtest {
namespace aloe {

// Plant: ground-truth disparity of 84 and more; cloth behind it: 40 to 60
// (0 marks pixels without ground truth). The histogram of aloeGT.png has a
// gap between 76 and 84; the cloth runs from 44 at the back to about 75 where
// it meets the table.
constexpr int kPlantMin = 84;
constexpr int kClothMin = 40;
constexpr int kClothMax = 60;

// Points of the 1282 x 1110 frame: a leaf (ground truth about 115) and the
// cloth behind the plant (about 53).
inline const cv::Point kLeaf(760, 500);
inline const cv::Point kCloth(200, 300);

inline std::string SamplePath(const char* name) {
  return std::string(ZQ_OPENCV_SAMPLES_DIR) + "/" + name;
}
// 8-bit single channel; empty when the samples are missing.
inline cv::Mat GroundTruth() { return cv::imread(SamplePath("aloeGT.png"), cv::IMREAD_GRAYSCALE); }
inline cv::Mat LeftLuma() { return cv::imread(SamplePath("aloeL.jpg"), cv::IMREAD_GRAYSCALE); }

struct RegionStats {
  double mean = 0.0;     // mean CoC over the region
  double sharp = 0.0;    // share of the region with a CoC of at most 16
  double blurred = 0.0;  // share of the region with a CoC of at least 64
};

// The statistics of `coc` over the pixels of `gt` (same size) in [lo, hi],
// away (4 pixels) from the region's edge, where the smoothing and the resize
// of the map mix in the other side.
inline RegionStats Stats(const cv::Mat& coc, const cv::Mat& gt, int lo, int hi) {
  cv::Mat region;
  cv::inRange(gt, lo, hi, region);
  cv::erode(region, region, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
  RegionStats s;
  const int n = cv::countNonZero(region);
  if (n == 0) return s;
  s.mean = cv::mean(coc, region)[0];
  const cv::Mat sharp = coc <= 16;
  const cv::Mat blurred = coc >= 64;
  s.sharp = static_cast<double>(cv::countNonZero(sharp & region)) / n;
  s.blurred = static_cast<double>(cv::countNonZero(blurred & region)) / n;
  return s;
}

// Variance of the Laplacian (3x3 aperture) of the luma `luma` over the
// pixels of `gt` (same size) in [lo, hi], away (4 pixels) from the region's
// edge: the fine detail left in the region.
inline double LaplacianVariance(const cv::Mat& luma, const cv::Mat& gt, int lo, int hi) {
  cv::Mat region;
  cv::inRange(gt, lo, hi, region);
  cv::erode(region, region, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
  cv::Mat lap;
  cv::Laplacian(luma, lap, CV_64F, 3);
  cv::Scalar mean, dev;
  cv::meanStdDev(lap, mean, dev, region);
  return dev[0] * dev[0];
}

inline RegionStats PlantStats(const cv::Mat& coc, const cv::Mat& gt) {
  return Stats(coc, gt, kPlantMin, 255);
}
inline RegionStats ClothStats(const cv::Mat& coc, const cv::Mat& gt) {
  return Stats(coc, gt, kClothMin, kClothMax);
}

}  // namespace aloe
}  // namespace zqtest
