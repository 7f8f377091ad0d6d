// Inputs of the flow and matching tests: the opencv-doc sample pair and
// synthetic warps of it with a known flow field, and the endpoint error.
#pragma once

#include <cmath>
#include <functional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zqtest {

// A grey opencv-doc sample image ("rubberwhale1.png" ...); empty when the
// samples are not installed.
inline cv::Mat LoadSampleGray(const std::string& name) {
  return cv::imread(std::string(ZQ_OPENCV_SAMPLES_DIR) + "/" + name, cv::IMREAD_GRAYSCALE);
}

// A pair with a known flow: first(x) = second(x + flow(x)), made by sampling
// `second` bilinearly at x + flow(x). `valid` marks the pixels whose target
// lies at least `margin` pixels inside the image.
struct SyntheticPair {
  cv::Mat first;
  cv::Mat second;
  cv::Mat flow;   // CV_32FC2, the true flow from first to second
  cv::Mat valid;  // CV_8UC1
};

inline SyntheticPair WarpWithFlow(const cv::Mat& second,
                                  const std::function<cv::Vec2f(int x, int y)>& flowAt,
                                  int margin = 2) {
  SyntheticPair p;
  p.second = second;
  p.flow.create(second.size(), CV_32FC2);
  p.valid.create(second.size(), CV_8UC1);
  cv::Mat mapX(second.size(), CV_32FC1), mapY(second.size(), CV_32FC1);
  for (int y = 0; y < second.rows; ++y) {
    for (int x = 0; x < second.cols; ++x) {
      const cv::Vec2f f = flowAt(x, y);
      p.flow.at<cv::Vec2f>(y, x) = f;
      mapX.at<float>(y, x) = x + f[0];
      mapY.at<float>(y, x) = y + f[1];
      p.valid.at<uchar>(y, x) = x + f[0] >= margin && x + f[0] < second.cols - 1 - margin &&
                                y + f[1] >= margin && y + f[1] < second.rows - 1 - margin;
    }
  }
  cv::remap(second, p.first, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return p;
}

// The smooth field of the flow tests: 1 to 7 pixels right, -4.5 to 0.5 down,
// varying over the whole image.
inline cv::Vec2f SmoothFlow(int x, int y, cv::Size size) {
  const double px = 2 * CV_PI * x / size.width;
  const double py = CV_PI * y / size.height;
  return cv::Vec2f(static_cast<float>(4.0 + 3.0 * std::sin(2 * py)),
                   static_cast<float>(-2.0 + 2.5 * std::cos(px) * std::sin(py)));
}

// Mean endpoint error of `flow` against `reference` over the pixels of `mask`
// (all pixels for an empty mask).
inline double EndpointError(const cv::Mat& flow, const cv::Mat& reference,
                            const cv::Mat& mask = cv::Mat()) {
  double sum = 0.0;
  long count = 0;
  for (int y = 0; y < flow.rows; ++y) {
    for (int x = 0; x < flow.cols; ++x) {
      if (!mask.empty() && mask.at<uchar>(y, x) == 0) continue;
      const cv::Vec2f a = flow.at<cv::Vec2f>(y, x);
      const cv::Vec2f b = reference.at<cv::Vec2f>(y, x);
      sum += std::hypot(a[0] - b[0], a[1] - b[1]);
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace zqtest
