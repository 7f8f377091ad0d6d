// The CoC engine per frame, next to the same OpenCV calls made directly:
//   CocMap        the CoC of a 640 x 480 depth map for a 1920 x 1080 output
//                 (histogram, table, box smoothing, running blend, resize);
//   DepthTransfer one depth transfer (corners on the quarter image, sub-pixel
//                 refinement, Lucas-Kanade tracking, 3-D lifting and motion
//                 RANSAC, homography, depth warp); the peer makes the same
//                 OpenCV calls with a plain homography over all tracked points;
//   TrackMotion   the feature-homography path, on a new depth map (corners,
//                 refinement, tracking, least-median homography, warp) and on
//                 a later frame (tracking, homography, warp).
// The scene is a textured plane moved by a small camera shift and rotation.
// OpenCV runs on one worker thread, as the server sets it.

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "bench_common.h"
#include "engines/coc/coc_test_support.h"
#include "engines/coc/depth_transfer.h"
#include "engines/coc/preview_calc_coc_nn.h"

namespace {

// Times three parts of the CoC engine against hand-written OpenCV sequences. Each pair of
// functions builds the same synthetic scene before its timing loop, so scene creation stays out of
// the measured time. Every benchmark first creates a OneCvThread, which holds OpenCV at one worker
// until the function returns and then puts the earlier count back. State that must outlive a
// frame, such as the last CoC map or the feature list, is declared outside the loop, and the
// registrations at the end pair both sides by name.
class OneCvThread {
 public:
  OneCvThread() : threads_(cv::getNumThreads()) { cv::setNumThreads(1); }
  ~OneCvThread() { cv::setNumThreads(threads_); }

 private:
  int threads_;
};

// The focal length is 0.78 of the width on both axes and the principal point is the image centre:
// 640 x 480 gives fu = fv = 499.2 and a centre of (320, 240). The view therefore scales with the
// benchmark size.
coctest::Camera CameraOf(int width, int height) {
  coctest::Camera c;
  c.width = width;
  c.height = height;
  c.fu = c.fv = 0.78f * static_cast<float>(width);
  c.cx = 0.5f * static_cast<float>(width);
  c.cy = 0.5f * static_cast<float>(height);
  return c;
}

coctest::PlaneScene MovedScene(int width, int height) {
  coctest::PlaneScene s = coctest::MakePlaneScene(CameraOf(width, height));
  s.Move({0.0f, 0.0f, 0.01f, 0.25f, -0.1f, 0.0f});
  return s;
}

// The CoC peer repeats these settings as constants: the 5 x 5 blur, the power 0.5, the cap 1.0 and
// the blend weight 0.75. Change both places together, or the two sides no longer do the same work.
zq::KRTBokehInitParams CocInit(int trackMotion) {
  zq::KRTBokehInitParams p;
  p.max_blur_size = 255;
  p.edge_filter_size = 5;
  p.track_motion = trackMotion;
  p.bg_cut_ratio = 0.88f;
  p.bg_pow_ratio = 0.5f;
  p.last_coc_ratio = 0.75f;
  p.max_weight = 1.0f;
  p.b_smooth_coc = true;
  p.downsample_ratio = 2;
  return p;
}

// --- CoC map ---------------------------------------------------------------------

void BM_CocMap_Ours(benchmark::State& state) {
  OneCvThread one;
  const coctest::PlaneScene s = MovedScene(640, 480);
  zq::PreviewCalcCocNN calc;
  calc.Init(CocInit(0));
  zq::KRTBokehInputImgs in;
  in.depth_img = s.disparity;
  zq::KRTBokehRuntimeParams rt;
  // The middle of the 640 x 480 depth map; the peer averages a 10 x 10 window around the same
  // point.
  rt.tpos = cv::Point(320, 240);
  rt.valid_roi_y = cv::Rect(0, 0, 1920, 1080);
  zq::KRTBokehOutputImgs out;
  out.coc_img = cv::Mat::zeros(1080, 1920, CV_8UC1);
  for (auto _ : state) {
    calc.Run(in, rt, out);
    benchmark::DoNotOptimize(out.coc_img.data);
  }
}

void BM_CocMap_OpenCv(benchmark::State& state) {
  OneCvThread one;
  const coctest::PlaneScene s = MovedScene(640, 480);
  const cv::Mat& depth = s.disparity;
  // Outlives the iterations: empty in the first one, which skips the blend, and the previous map
  // in all later ones.
  cv::Mat last;
  cv::Mat out;
  for (auto _ : state) {
    // Focus value, 16-bin histogram and its peak.
    const int focus = static_cast<int>(cv::mean(depth(cv::Rect(315, 235, 10, 10)))[0]);
    cv::Mat hist;
    const int channels[] = {0};
    const int bins[] = {16};
    // The upper bound is exclusive, so a depth of 255 is not counted, and each bin is 255 / 16,
    // about 15.9 levels, wide.
    const float range[] = {0.0f, 255.0f};
    const float* ranges[] = {range};
    cv::calcHist(&depth, 1, channels, cv::Mat(), hist, 1, bins, ranges);
    // The histogram is a 16 x 1 column, so the bin index of the peak is in y, not x.
    cv::Point peakAt;
    cv::minMaxLoc(hist, nullptr, nullptr, nullptr, &peakAt);
    // With focus 160 and the peak in bin 3 this is 160 - 10 + 3 - 14 = 139. Depths from g upwards
    // stay sharp.
    const int g = focus - focus / 16 + peakAt.y - 14;
    cv::Mat table(1, 256, CV_8UC1);
    // For g = 100, depth 0 maps to 255, depth 75 to 127 (255 x sqrt(0.25), truncated) and 100 or
    // more to 0. When g is zero or negative no j is below it, so the division is never reached and
    // the table is all zero.
    for (int j = 0; j < 256; ++j) {
      table.at<uint8_t>(j) =
          j < g ? cv::saturate_cast<uint8_t>(
                      std::trunc(255.0f * std::min(std::pow(float(g - j) / float(g), 0.5f), 1.0f)))
                : 0;
    }
    cv::Mat coc;
    cv::LUT(depth, table, coc);
    cv::blur(coc, coc, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    if (!last.empty()) cv::addWeighted(coc, 0.25, last, 0.75, 0.0, coc);
    // Keeps the blended map at depth size, before the resize, so each older frame's share shrinks
    // by 0.75 per iteration.
    last = coc.clone();
    cv::resize(coc, out, cv::Size(1920, 1080), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}

// --- Depth transfer ------------------------------------------------------------------

void BM_DepthTransfer_Ours(benchmark::State& state) {
  OneCvThread one;
  const coctest::PlaneScene s =
      MovedScene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  zq::DepthTransferInput in;
  in.camera_matrix = s.camera.K();
  in.ref_img = s.reference;
  in.pre_depth = s.disparity;
  in.fg_mask = cv::Mat(s.reference.size(), CV_8UC1, cv::Scalar(255));
  in.cur_img = s.current;
  in.baseline = s.baseline;
  zq::DepthTransfer transfer(20, 1u);
  zq::DepthTransferOutput out;
  int code = -1;
  for (auto _ : state) {
    code = transfer.Run(in, &out);
    benchmark::DoNotOptimize(out.depth.data);
  }
  // The return code of the last iteration, shown beside the time so that a change in outcome is
  // not mistaken for a change in speed.
  state.counters["code"] = code;
}

void BM_DepthTransfer_OpenCv(benchmark::State& state) {
  OneCvThread one;
  const coctest::PlaneScene s =
      MovedScene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const cv::Mat mask(s.reference.size(), CV_8UC1, cv::Scalar(255));
  const cv::Size quarter(s.reference.cols / 4, s.reference.rows / 4);
  cv::Mat out;
  for (auto _ : state) {
    cv::Mat smallImg, smallMask;
    cv::resize(s.reference, smallImg, quarter, 0, 0, cv::INTER_LINEAR);
    cv::resize(mask, smallMask, quarter, 0, 0, cv::INTER_LINEAR);
    std::vector<cv::Point2f> corners;
    // The minimum distance of 3 is in quarter-size pixels, so corners lie at least 12 pixels apart
    // in the full image before refinement.
    cv::goodFeaturesToTrack(smallImg, corners, 100, 0.05, 3.0, smallMask, 5, false, 0.04);
    // Back to full-size coordinates: (10, 7) becomes (40, 28). That is only as fine as the quarter
    // grid, hence the sub-pixel refinement on the full image that follows.
    for (cv::Point2f& c : corners) c *= 4.0f;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03);
    cv::cornerSubPix(s.reference, corners, cv::Size(5, 5), cv::Size(-1, -1), criteria);
    std::vector<cv::Point2f> tracked;
    std::vector<uchar> status;
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(s.reference, s.current, corners, tracked, status, errors,
                             cv::Size(21, 21), 3, criteria, 0, 1e-4);
    // Method 0 is a least-squares fit over all pairs, whatever their tracking status; the
    // threshold, iteration count and confidence matter only to the robust methods.
    const cv::Mat h = cv::findHomography(corners, tracked, 0, 3.0, cv::noArray(), 2000, 0.995);
    // h maps reference to current, and warpPerspective inverts it itself. Nearest sampling keeps
    // the original disparities instead of mixing values across depth edges.
    cv::warpPerspective(s.disparity, out, h, s.disparity.size(), cv::INTER_NEAREST,
                        cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}

// --- Feature-homography tracking --------------------------------------------------------

// Argument 2: 1 a new depth map (corners detected), 0 a later frame.
void BM_TrackMotion_Ours(benchmark::State& state) {
  OneCvThread one;
  const coctest::PlaneScene s =
      MovedScene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool newDepth = state.range(2) != 0;
  zq::PreviewCalcCocNN calc;
  calc.Init(CocInit(2));
  zq::KRTBokehInputImgs in;
  in.depth_img = s.disparity;
  in.depth_main_img = s.reference;
  in.cur_main_img = s.current;
  const cv::Rect window = zq::PreviewCalcCocNN::GetFocusRect(
      cv::Point(s.reference.cols / 2, s.reference.rows / 2), s.reference.cols, s.reference.rows);
  cv::Mat transferred;
  // Runs once before timing with the new-depth flag set, so that the later-frame case already has
  // features to track.
  int code = calc.TrackMotion(in, true, window, transferred);  // the feature list
  for (auto _ : state) {
    code = calc.TrackMotion(in, newDepth, window, transferred);
    benchmark::DoNotOptimize(transferred.data);
  }
  state.counters["code"] = code;
}

void BM_TrackMotion_OpenCv(benchmark::State& state) {
  OneCvThread one;
  const coctest::PlaneScene s =
      MovedScene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool newDepth = state.range(2) != 0;
  const cv::Rect window(s.reference.cols / 2 - 5, s.reference.rows / 2 - 5, 10, 10);
  std::vector<cv::Point2f> features;
  cv::Mat out;
  bool first = true;
  for (auto _ : state) {
    // The later-frame case detects in its first iteration only, because features is still empty
    // then, and reuses the list afterwards.
    if (newDepth || first) {
      double minValue = 0.0;
      cv::minMaxLoc(s.disparity(window), &minValue);
      cv::Mat mask;
      // Restricts corners to disparities above 85 % of the smallest one in the focus window: a
      // minimum of 100 admits values above 85.
      cv::threshold(s.disparity, mask, 0.85 * minValue, 255, cv::THRESH_BINARY);
      cv::goodFeaturesToTrack(s.reference, features, 100, 0.05, 3.0, mask, 5, false, 0.04);
      cv::cornerSubPix(s.reference, features, cv::Size(5, 5), cv::Size(-1, -1),
                       cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.01));
      first = false;
    }
    std::vector<cv::Point2f> tracked;
    std::vector<uchar> status;
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(
        s.reference, s.current, features, tracked, status, errors, cv::Size(21, 21), 3,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
    // Least median tolerates outliers in up to half of the pairs, so points that tracked badly may
    // stay in the lists. It does not use the threshold 3.0.
    const cv::Mat h =
        cv::findHomography(features, tracked, cv::LMEDS, 3.0, cv::noArray(), 2000, 0.995);
    cv::warpPerspective(s.disparity, out, h, s.disparity.size(), cv::INTER_LINEAR,
                        cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}

void DepthSizes(benchmark::internal::Benchmark* b) {
  b->Args({320, 240});
  b->Args({640, 480});
}

// The third argument reaches the benchmarks as range(2); both sizes run with fresh corners first,
// then with reused ones.
void TrackCases(benchmark::internal::Benchmark* b) {
  for (int fresh : {1, 0}) {
    b->Args({320, 240, fresh});
    b->Args({640, 480, fresh});
  }
}

}  // namespace

BENCHMARK(BM_CocMap_Ours)->Name("CocMap/640x480_to_1920x1080/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CocMap_OpenCv)
    ->Name("CocMap/640x480_to_1920x1080/opencv")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DepthTransfer_Ours)
    ->Name("DepthTransfer/frame/ours")
    ->Apply(DepthSizes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DepthTransfer_OpenCv)
    ->Name("DepthTransfer/frame/opencv")
    ->Apply(DepthSizes)
    ->Unit(benchmark::kMicrosecond);
// The argument names become part of the key by which the ratio table pairs runs, so both sides
// need the same names, sizes and leading name parts.
BENCHMARK(BM_TrackMotion_Ours)
    ->Name("TrackMotion/frame/ours")
    ->ArgNames({"w", "h", "newDepth"})
    ->Apply(TrackCases)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackMotion_OpenCv)
    ->Name("TrackMotion/frame/opencv")
    ->ArgNames({"w", "h", "newDepth"})
    ->Apply(TrackCases)
    ->Unit(benchmark::kMicrosecond);

ZQ_BENCH_MAIN();
