// Camera-motion test at 1080p input, as the depth stages call it once per
// frame: the single-camera stage with a full-resolution reference, the
// dual-camera stage with a reference at its working size. No outside peer.

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "imgproc/img_judge.h"

namespace {

// Texture at two scales (coarse blobs plus fine grain), so that corners exist
// and can be tracked at every crop ratio once the crop is scaled to about 100
// pixels.
cv::Mat SmoothTexture(int rows, int cols) {
  cv::Mat coarse = zqbench::MakeTestImage(rows / 16, cols / 16, CV_8UC1);
  cv::GaussianBlur(coarse, coarse, cv::Size(0, 0), 1.0);
  cv::Mat out;
  cv::resize(coarse, out, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
  cv::Mat fine = zqbench::MakeTestImage(rows, cols, CV_8UC1, 99);
  cv::GaussianBlur(fine, fine, cv::Size(0, 0), 3.0);
  cv::addWeighted(out, 0.7, fine, 0.3, 0.0, out);
  cv::normalize(out, out, 0, 255, cv::NORM_MINMAX);
  return out;
}

// Arguments: reference width, reference height, crop ratio in percent.
void BM_MotionDetect(benchmark::State& state) {
  const cv::Size refSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const float ratio = static_cast<float>(state.range(2)) / 100.0f;
  const cv::Mat big = SmoothTexture(1080 + 16, 1920 + 16);
  const cv::Mat current = big(cv::Rect(4, 6, 1920, 1080)).clone();  // moved by a few pixels
  cv::Mat reference = big(cv::Rect(8, 8, 1920, 1080)).clone();
  if (refSize != reference.size()) {
    cv::resize(reference, reference, refSize, 0, 0, cv::INTER_LINEAR);
  }
  // The server limits OpenCV to one worker thread; measure under the same rule.
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  int result = -1;
  for (auto _ : state) {
    result = zq::ImgJudge::MotionDetect(current, reference, 100, ratio, 2.0f);
    benchmark::DoNotOptimize(result);
  }
  cv::setNumThreads(threads);
  state.counters["result"] = result;
}

}  // namespace

BENCHMARK(BM_MotionDetect)
    ->Name("MotionDetect/1920x1080/ours")
    ->ArgNames({"refW", "refH", "ratioPct"})
    ->Args({1920, 1080, 50})
    ->Args({1920, 1080, 100})
    ->Args({640, 360, 50})
    ->Args({640, 360, 100})
    ->Unit(benchmark::kMicrosecond);

ZQ_BENCH_MAIN();
