// Calibration-board corners and ORB grid features per image, each next to its
// OpenCV peer on the same grey image, one thread on both sides (OpenCV's pool
// limited to one worker, as the server does).
//
//   BoardDetect/<image>/ours    zq::BoardDetector::DetectCorners, organised,
//                               no reference points, ratio 0.15
//   BoardDetect/<image>/opencv  cv::findChessboardCorners (default flags) and
//                               cv::cornerSubPix (11 x 11, 30 iterations, 0.01)
//   Orb/<image>/ours            ORBGridFeature::Detect with descriptors: 500
//                               features, 5 levels, scale 1.2, FAST 20, 30 x 30 cells
//   Orb/<image>/opencv          cv::ORB::detectAndCompute with the same count,
//                               levels, scale and FAST threshold
//
// The counter "corners" (boards) or "keypoints" (ORB) shows what each side found.

#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "features/board_detector.h"
#include "features/orb_grid_feature.h"

namespace {

cv::Mat LoadGray(const std::string& name) {
  return cv::imread(std::string(ZQ_OPENCV_SAMPLES_DIR) + "/" + name, cv::IMREAD_GRAYSCALE);
}

struct BoardImage {
  const char* file;
  cv::Size pattern;  // inner corners, OpenCV's orientation
};

// Board size that our detector accepts on the image (its rows follow the
// image's x axis), tried in both orientations once before timing.
cv::Size OurBoardSize(const cv::Mat& image, const cv::Size& pattern) {
  for (const cv::Size& board : {pattern, cv::Size(pattern.height, pattern.width)}) {
    zq::BoardDetector detector(board, true);
    cv::Mat corners;
    if (detector.DetectCorners(image, corners, {}, 0.15f) == 0) return board;
  }
  return pattern;
}

void BoardOurs(benchmark::State& state, const BoardImage& layout) {
  const cv::Mat image = LoadGray(layout.file);
  if (image.empty()) {
    state.SkipWithError("sample image missing");
    return;
  }
  zqbench::SetThreads(true);
  const cv::Size board = OurBoardSize(image, layout.pattern);
  int found = 0;
  for (auto _ : state) {
    zq::BoardDetector detector(board, true);
    cv::Mat corners;
    found = detector.DetectCorners(image, corners, {}, 0.15f) == 0 ? corners.rows : 0;
    benchmark::DoNotOptimize(corners.data);
  }
  state.counters["corners"] = found;
}

void BoardOpenCv(benchmark::State& state, const BoardImage& layout) {
  const cv::Mat image = LoadGray(layout.file);
  if (image.empty()) {
    state.SkipWithError("sample image missing");
    return;
  }
  zqbench::SetThreads(true);
  int found = 0;
  for (auto _ : state) {
    std::vector<cv::Point2f> corners;
    if (cv::findChessboardCorners(image, layout.pattern, corners)) {
      cv::cornerSubPix(image, corners, cv::Size(11, 11), cv::Size(-1, -1),
                       cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01));
      found = static_cast<int>(corners.size());
    } else {
      found = 0;
    }
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["corners"] = found;
}

void OrbOurs(benchmark::State& state, const char* file) {
  const cv::Mat image = LoadGray(file);
  if (image.empty()) {
    state.SkipWithError("sample image missing");
    return;
  }
  zqbench::SetThreads(true);
  size_t found = 0;
  for (auto _ : state) {
    ORBGridFeature orb(500, 5, 20, cv::Size(30, 30), 1.2f);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb.Detect(image, cv::Mat(), keypoints, descriptors);
    found = keypoints.size();
    benchmark::DoNotOptimize(descriptors.data);
  }
  state.counters["keypoints"] = static_cast<double>(found);
}

void OrbOpenCv(benchmark::State& state, const char* file) {
  const cv::Mat image = LoadGray(file);
  if (image.empty()) {
    state.SkipWithError("sample image missing");
    return;
  }
  zqbench::SetThreads(true);
  size_t found = 0;
  for (auto _ : state) {
    cv::Ptr<cv::ORB> orb = cv::ORB::create(500, 1.2f, 5, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb->detectAndCompute(image, cv::noArray(), keypoints, descriptors);
    found = keypoints.size();
    benchmark::DoNotOptimize(descriptors.data);
  }
  state.counters["keypoints"] = static_cast<double>(found);
}

std::vector<BoardImage> BoardImages() {
  std::vector<BoardImage> images;
  static std::vector<std::string> names;
  for (int i = 1; i <= 14; ++i) {
    if (i == 10) continue;  // no left10 / right10 in the sample set
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    names.push_back("left" + n + ".jpg");
    names.push_back("right" + n + ".jpg");
  }
  for (const std::string& name : names) images.push_back({name.c_str(), cv::Size(9, 6)});
  images.push_back({"chessboard.png", cv::Size(7, 7)});
  return images;
}

[[maybe_unused]] const bool kRegistered = [] {
  static const std::vector<BoardImage> boards = BoardImages();
  for (const BoardImage& b : boards) {
    const std::string stem = std::string(b.file).substr(0, std::string(b.file).rfind('.'));
    benchmark::RegisterBenchmark(("BoardDetect/" + stem + "/ours").c_str(), BoardOurs, b)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BoardDetect/" + stem + "/opencv").c_str(), BoardOpenCv, b)
        ->Unit(benchmark::kMillisecond);
  }
  static const char* const kOrbImages[] = {"left01.jpg", "basketball1.png", "rubberwhale1.png",
                                           "aloeL.jpg"};
  for (const char* file : kOrbImages) {
    const std::string stem = std::string(file).substr(0, std::string(file).rfind('.'));
    benchmark::RegisterBenchmark(("Orb/" + stem + "/ours").c_str(), OrbOurs, file)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Orb/" + stem + "/opencv").c_str(), OrbOpenCv, file)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

ZQ_BENCH_MAIN();
