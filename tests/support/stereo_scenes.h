// Stereo scenes for the depth tests and benchmarks:
//   - MakeBoxScene: a synthetic rectified pair, a textured background at one
//     disparity and a textured box in front of it at a larger one;
//   - LoadAloe: the opencv-doc pair aloeL.jpg / aloeR.jpg with its ground
//     truth aloeGT.png, cut to the centred 4:3 region and scaled;
//   - Spearman: the rank correlation of a map with a ground truth on its
//     valid (non-zero) pixels.
//
// Header-only; reentrant.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zqtest {

// The left view is BGR (grey texture, or green for a plant-like scene), the
// right view grey, as the dual-camera depth stage hands them over. A scene
// point seen at column x in the left view is at x - d in the right view.
struct StereoScene {
  cv::Mat left;
  cv::Mat right;
  cv::Rect box;
};

// Grey texture: random levels on 3 x 3 cells, lightly blurred.
inline cv::Mat SceneTexture(const cv::Size& size, uint32_t seed) {
  cv::Mat cells(size.height / 3 + 1, size.width / 3 + 1, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(cells, cv::RNG::UNIFORM, cv::Scalar(40), cv::Scalar(230));
  cv::Mat texture;
  cv::resize(cells, texture, cv::Size(cells.cols * 3, cells.rows * 3), 0, 0, cv::INTER_NEAREST);
  texture = texture(cv::Rect(0, 0, size.width, size.height)).clone();
  cv::GaussianBlur(texture, texture, cv::Size(3, 3), 0);
  return texture;
}

inline cv::Vec3b SceneColour(uint8_t t, bool green) {
  if (!green) return cv::Vec3b(t, t, t);
  const uint8_t weak = static_cast<uint8_t>(t * 3 / 10);
  return cv::Vec3b(weak, t, weak);
}

inline StereoScene MakeBoxScene(const cv::Size& size, const cv::Rect& box, int d1, int d2,
                                bool green = false, uint32_t seed = 7) {
  const cv::Mat background = SceneTexture(cv::Size(size.width + d2 + 1, size.height), seed);
  const cv::Mat front = SceneTexture(cv::Size(size.width + d2 + 1, size.height), seed * 31 + 5);
  StereoScene s;
  s.box = box;
  s.left.create(size, CV_8UC3);
  cv::Mat rightBgr(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const bool inBox = box.contains(cv::Point(x, y));
      s.left.at<cv::Vec3b>(y, x) =
          SceneColour(inBox ? front.at<uint8_t>(y, x) : background.at<uint8_t>(y, x), green);
      // The right view at x shows the left view's point x + d: the box
      // when it lands there, the background behind it otherwise.
      const bool boxSeen = box.contains(cv::Point(x + d2, y));
      const uint8_t t = boxSeen ? front.at<uint8_t>(y, x + d2) : background.at<uint8_t>(y, x + d1);
      rightBgr.at<cv::Vec3b>(y, x) = SceneColour(t, green);
    }
  }
  cv::cvtColor(rightBgr, s.right, cv::COLOR_BGR2GRAY);
  return s;
}

struct AloeData {
  cv::Mat left;   // BGR
  cv::Mat right;  // BGR
  cv::Mat gt;     // 8-bit disparity, 0 where unknown
};

// The largest centred 4:3 region with sides that are multiples of 8 and 6.
inline cv::Rect Centred43(const cv::Size& size) {
  const int l = std::min(size.width, size.height * 4 / 3) & ~7;
  const int s = l * 3 / 4;
  return cv::Rect((size.width - l) / 2, (size.height - s) / 2, l, s);
}

// False when the pictures cannot be read.
inline bool LoadAloe(const std::string& dir, const cv::Size& size, AloeData* out) {
  const cv::Mat l = cv::imread(dir + "/aloeL.jpg", cv::IMREAD_COLOR);
  const cv::Mat r = cv::imread(dir + "/aloeR.jpg", cv::IMREAD_COLOR);
  const cv::Mat g = cv::imread(dir + "/aloeGT.png", cv::IMREAD_GRAYSCALE);
  if (l.empty() || r.empty() || g.empty() || l.size() != r.size() || l.size() != g.size()) {
    return false;
  }
  const cv::Rect roi = Centred43(l.size());
  cv::resize(l(roi), out->left, size, 0, 0, cv::INTER_AREA);
  cv::resize(r(roi), out->right, size, 0, 0, cv::INTER_AREA);
  cv::resize(g(roi), out->gt, size, 0, 0, cv::INTER_NEAREST);
  return true;
}

// Ranks from 0, ties sharing their mean rank.
inline std::vector<double> Ranks(const std::vector<float>& v) {
  std::vector<size_t> order(v.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&v](size_t a, size_t b) { return v[a] < v[b]; });
  std::vector<double> ranks(v.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
    const double mean = (static_cast<double>(i) + static_cast<double>(j)) / 2.0;
    for (size_t k = i; k <= j; ++k) ranks[order[k]] = mean;
    i = j + 1;
  }
  return ranks;
}

// Spearman's rank correlation of `map` (any single-channel type) with the
// 8-bit `truth` over the pixels where the truth is not 0.
inline double Spearman(const cv::Mat& map, const cv::Mat& truth) {
  cv::Mat values;
  map.convertTo(values, CV_32F);
  std::vector<float> a;
  std::vector<float> b;
  for (int y = 0; y < truth.rows; ++y) {
    for (int x = 0; x < truth.cols; ++x) {
      const uint8_t t = truth.at<uint8_t>(y, x);
      if (t == 0) continue;
      a.push_back(values.at<float>(y, x));
      b.push_back(t);
    }
  }
  if (a.size() < 2) return 0.0;
  const std::vector<double> ra = Ranks(a);
  const std::vector<double> rb = Ranks(b);
  const double mean = (static_cast<double>(ra.size()) - 1.0) / 2.0;
  double sab = 0.0;
  double saa = 0.0;
  double sbb = 0.0;
  for (size_t i = 0; i < ra.size(); ++i) {
    const double da = ra[i] - mean;
    const double db = rb[i] - mean;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  return saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

}  // namespace zqtest
