// Bucketed peak suppression of a response map and normalised Gaussian kernels.

#include <cmath>
#include <cstdint>
#include <map>

#include "features/board_detector.h"

namespace zq {

namespace {

constexpr double kBucketStep = 0.001;
constexpr double kMinPeak = 1e-7;
constexpr int kBorder = 5;  // rows and columns left out on every side
constexpr int kSuppressHalf = 4;

// Truncation toward zero that stays defined for every input.
int64_t Trunc64(double v) {
  if (v != v) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

}  // namespace

void BoardDetector::InsertByScore(std::vector<ScoreRecord>& list, const ScoreRecord& record) {
  if (list.empty()) {
    list.push_back(record);
  } else if (record.score >= list.front().score) {
    list.insert(list.begin(), record);
  } else if (record.score <= list.back().score) {
    list.push_back(record);
  } else {
    auto at = list.begin();
    while (at != list.end() && at->score > record.score) ++at;
    list.insert(at, record);
  }
}

void BoardDetector::SuppressNonMaxima(const cv::Mat& response, cv::Mat& corners, int radius,
                                      float lo, float hi) {
  corners.release();
  const int64_t window = 2 * static_cast<int64_t>(radius) + 1;
  if (window > response.rows || window > response.cols) return;
  if (response.type() != CV_32F) return;
  // No pixel lies strictly between the bounds when hi is not above lo (or
  // either is NaN).
  const double span = static_cast<double>(hi - lo) / kBucketStep;
  if (!(span >= 0.0)) return;
  const int64_t nb = Trunc64(span);

  // Bucket nb - (int)((v - lo) / 0.001) for every pixel strictly between the
  // bounds; bucket 0 holds the highest scores. Only non-empty buckets are kept,
  // in index order, which visits them as a full list of nb + 1 would.
  std::map<int64_t, std::vector<ScoreRecord>> bucketMap;
  if (response.rows >= 2 * kBorder + 1 && response.cols >= 2 * kBorder + 1) {
    for (int i = kBorder; i <= response.rows - kBorder - 1; ++i) {
      const float* row = response.ptr<float>(i);
      for (int j = kBorder; j <= response.cols - kBorder - 1; ++j) {
        const float v = row[j];
        if (!(lo < v && v < hi)) continue;
        const int64_t bucket = nb - Trunc64(static_cast<double>(v - lo) / kBucketStep);
        InsertByScore(bucketMap[bucket], {static_cast<float>(i), static_cast<float>(j), v});
      }
    }
  }
  std::vector<std::vector<ScoreRecord>> buckets;
  buckets.reserve(bucketMap.size());
  for (auto& entry : bucketMap) buckets.push_back(std::move(entry.second));

  // Per bucketed pixel: (bucket, position in the bucket, score), in doubles so
  // that every index stays exact.
  cv::Mat lookup = cv::Mat::zeros(response.size(), CV_64FC3);
  for (size_t b = 0; b < buckets.size(); ++b) {
    for (size_t k = 0; k < buckets[b].size(); ++k) {
      const ScoreRecord& r = buckets[b][k];
      lookup.at<cv::Vec3d>(static_cast<int>(lrintf(r.row)), static_cast<int>(lrintf(r.col))) =
          cv::Vec3d(static_cast<double>(b), static_cast<double>(k), r.score);
    }
  }

  for (size_t b = 0; b < buckets.size(); ++b) {
    for (size_t k = 0; k < buckets[b].size(); ++k) {
      const ScoreRecord peak = buckets[b][k];
      if (!(static_cast<double>(peak.score) >= kMinPeak)) continue;
      const cv::Mat row =
          (cv::Mat_<float>(1, 3) << peak.col, peak.row, static_cast<float>(corners.rows + 1));
      corners.push_back(row);
      const int r0 = static_cast<int>(lrintf(peak.row - kSuppressHalf));
      const int c0 = static_cast<int>(lrintf(peak.col - kSuppressHalf));
      for (int r = r0; r <= r0 + 2 * kSuppressHalf; ++r) {
        for (int c = c0; c <= c0 + 2 * kSuppressHalf; ++c) {
          const cv::Vec3d& entry = lookup.at<cv::Vec3d>(r, c);
          if (!(entry[2] >= kMinPeak)) continue;
          const size_t eb = static_cast<size_t>(lrint(entry[0]));
          const size_t ek = static_cast<size_t>(lrint(entry[1]));
          buckets[eb][ek].score = 0.0f;
        }
      }
    }
  }
}

void BoardDetector::MakeGaussianKernel(cv::Mat& kernel, int size, int sigma) {
  if (size > 24) size = 25;
  if (size < 4) size = 3;
  float s = static_cast<float>(sigma);
  if (sigma < 1) s = 1.0f;
  if (sigma > 9) s = 10.0f;
  const int half = static_cast<int>(size * 0.5);
  kernel.create(size, size, CV_32F);
  for (int i = 0; i < size; ++i) {
    float* row = kernel.ptr<float>(i);
    for (int j = 0; j < size; ++j) {
      const float x = static_cast<float>(j - half);
      const float y = static_cast<float>(i - half);
      row[j] = std::exp((x * x + y * y) / (-2.0f * s * s));
    }
  }
  const double sum = cv::sum(kernel)[0];
  if (sum != 0.0) kernel *= 1.0 / sum;
}

}  // namespace zq
