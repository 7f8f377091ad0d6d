/*
 * Turns two dense flows between a pair of grey images into a sparse list of matched points.
 * MatchPoints checks the input, converts to grey and empties the point matrices;
 * CalcDisOpticalFlow then balances exposure, runs both flows in parallel, and passes them through
 * CalcFlowError and SampleGridPoints. The order matters: the error map needs both finished flows,
 * and sampling reads the map together with the forward flow. No state is kept between calls, so a
 * caller who wants a warm start passes the previous flows back in.
 */
#include "features/dis_flow.h"

#include <cmath>
#include <exception>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "features/dis_fast_flow.h"
#include "features/matched_points.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";

// Brightness gate of the two grey means, and the exposure-balance ratio.
constexpr double kMinMean = 6.0;
// Both limits are inclusive: means of exactly 6 and 249 still pass.
constexpr double kMaxMean = 249.0;
constexpr double kBalanceRatio = 0.9;
// Round-trip error: pixels nearer the border, or darker / brighter than these
// grey values, are not measured.
constexpr int kErrorMargin = 3;
constexpr int kMinGrey = 4;
constexpr int kMaxGrey = 251;
// Forward flow x below which a pair moves left.
constexpr float kLeftwardFlow = -5.0f;

// Whether the flows, count and size of a pair of rows x cols grey images can be
// handed to the two flow computations (whose own input errors would surface
// inside the OpenMP team). The two flows are written at the same time, so they
// must not be one matrix.
bool AcceptsFlowInput(int rows, int cols, const cv::Mat& forwardFlow, const cv::Mat& backwardFlow,
                      int count, int level, bool useInitialFlow) {
  // A count of 0 or below gives step 0 and stops here. So does a count of four or more times the
  // pixel number, since a root of 0.5 or less rounds to 0.
  if (DisFlow::GridStep(rows, cols, count) < 1) return false;
  // Two unallocated matrices both have null data, so the pointer test applies only once a buffer
  // exists; otherwise a first call with fresh flows would be refused.
  if (&forwardFlow == &backwardFlow ||
      (forwardFlow.data != nullptr && forwardFlow.data == backwardFlow.data)) {
    return false;
  }
  const cv::Size size(cols, rows);
  // These two objects only answer Fits and never run. Both presets are asked because finest scale
  // and patch size differ between them, so an image may suit one and not the other.
  DISFastFlow fine;
  fine.SetPreset(DIS_PRESET_FINE, level);
  DISFastFlow coarse;
  coarse.SetPreset(DIS_PRESET_COARSE, level);
  if (!fine.Fits(size, useInitialFlow) || !coarse.Fits(size, useInitialFlow)) return false;
  if (useInitialFlow) {
    for (const cv::Mat* flow : {&forwardFlow, &backwardFlow}) {
      if (flow->type() != CV_32FC2 || flow->size() != size) return false;
    }
  }
  return true;
}

}  // namespace

// Example: 480 x 640 with count 300 gives 307200 / 300 = 1024, hence a step of 32.
long DisFlow::GridStep(int rows, int cols, int count) {
  if (count <= 0) return 0;
  const float area = static_cast<float>(rows) * static_cast<float>(cols);
  return lrintf(sqrtf(area / static_cast<float>(count)));
}

int DisFlow::MatchPoints(const cv::Mat& main, const cv::Mat& aux, cv::Mat& forwardFlow,
                         cv::Mat& backwardFlow, cv::Mat& mainPoints, cv::Mat& auxPoints, int count,
                         int level, bool useInitialFlow) {
  auto accepted = [](const cv::Mat& m) { return m.type() == CV_8UC1 || m.type() == CV_8UC3; };
  if (main.empty() || aux.empty() || main.rows != aux.rows || main.cols != aux.cols ||
      !accepted(main) || !accepted(aux) ||
      !AcceptsFlowInput(main.rows, main.cols, forwardFlow, backwardFlow, count, level,
                        useInitialFlow)) {
    ZQ_LOGE(kTag, "[%d] module feature2 input error.\n", __LINE__);
    return kInputError;
  }

  cv::Mat mainGray = main;
  // The conversion allocates a new buffer because the type differs, so a BGR input keeps its
  // pixels; a CV_8UC1 input is shared with the caller.
  if (main.type() != CV_8UC1) cv::cvtColor(main, mainGray, cv::COLOR_BGR2GRAY);
  cv::Mat auxGray = aux;
  if (aux.type() != CV_8UC1) cv::cvtColor(aux, auxGray, cv::COLOR_BGR2GRAY);

  // Sampling appends, so pairs left from an earlier call would otherwise mix with the new ones.
  mainPoints.release();
  auxPoints.release();
  const int result = CalcDisOpticalFlow(mainGray, auxGray, forwardFlow, backwardFlow, mainPoints,
                                        auxPoints, count, level, useInitialFlow);
  // Sampling reports kOk even when it accepts no cell, so emptiness is tested here and overrides
  // the result.
  if (mainPoints.empty()) {
    ZQ_LOGE(kTag, "[%d] module feature2 do not find points.\n", __LINE__);
    return kNoPoints;
  }
  // Pairs are in row-major cell order, so the cut drops those lowest in the image. The leftward
  // verdict was already formed over all pairs.
  if (mainPoints.rows > kMaxPairs) {
    mainPoints = mainPoints.rowRange(0, kMaxPairs).clone();
    auxPoints = auxPoints.rowRange(0, kMaxPairs).clone();
  }
  return result;
}

int DisFlow::CalcDisOpticalFlow(const cv::Mat& mainGray, const cv::Mat& auxGray,
                                cv::Mat& forwardFlow, cv::Mat& backwardFlow, cv::Mat& mainPoints,
                                cv::Mat& auxPoints, int count, int level, bool useInitialFlow) {
  if (mainGray.empty() || auxGray.empty() || mainGray.type() != CV_8UC1 ||
      auxGray.type() != CV_8UC1 || mainGray.size() != auxGray.size() ||
      !AcceptsFlowInput(mainGray.rows, mainGray.cols, forwardFlow, backwardFlow, count, level,
                        useInitialFlow)) {
    ZQ_LOGE(kTag, "[%d] module feature2 input error.\n", __LINE__);
    return kInputError;
  }

  // The gate precedes the balance, so a refused pair leaves the auxiliary pixels and both flows
  // untouched.
  const double m = cv::mean(mainGray)[0];
  const double a = cv::mean(auxGray)[0];
  if (a > kMaxMean || m > kMaxMean || m < kMinMean || a < kMinMean) return kNoPoints;

  // Exposure balance, in place: a CV_8UC1 auxiliary view of the caller is
  // brightened for every later user too.
  if (a < kBalanceRatio * m) {
    // This header shares auxGray's pixels, so the addition writes through the const reference.
    // With means 100 and 80 every pixel gains 20, saturating at 255; with 100 and 95 nothing
    // changes.
    cv::Mat balanced = auxGray;
    cv::add(balanced, cv::Scalar(m - a), balanced);
  }

  // The flows need continuous images; a view into a larger image is copied.
  const cv::Mat I0 = mainGray.isContinuous() ? mainGray : mainGray.clone();
  const cv::Mat I1 = auxGray.isContinuous() ? auxGray : auxGray.clone();

  std::exception_ptr failure;
#pragma omp parallel for num_threads(2) schedule(static)
  // Each task writes its own flow and only reads the shared images, so the flows need no lock.
  for (int task = 0; task < 2; ++task) {
    try {
      DISFastFlow dis;
      if (task == 0) {
        dis.SetPreset(DIS_PRESET_FINE, level);
        dis.Run(I0, I1, forwardFlow, useInitialFlow);
      } else {
        dis.SetPreset(DIS_PRESET_COARSE, level);
        dis.Run(I1, I0, backwardFlow, useInitialFlow);
      }
    } catch (...) {
      // An exception must not leave the team; the first one is raised after it.
#pragma omp critical(zq_dis_flow_failure)
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);

  cv::Mat errorMap;
  CalcFlowError(I0, forwardFlow, backwardFlow, errorMap);
  const long step = GridStep(mainGray.rows, mainGray.cols, count);
  return SampleGridPoints(errorMap, forwardFlow, static_cast<int>(step), mainPoints, auxPoints);
}

int DisFlow::CalcFlowError(const cv::Mat& mainGray, const cv::Mat& forwardFlow,
                           const cv::Mat& backwardFlow, cv::Mat& errorMap) {
  CV_Assert(mainGray.type() == CV_8UC1);
  CV_Assert(forwardFlow.type() == CV_32FC2 && forwardFlow.size() == mainGray.size());
  CV_Assert(backwardFlow.type() == CV_32FC2 && backwardFlow.size() == mainGray.size());
  const int rows = mainGray.rows;
  const int cols = mainGray.cols;
  errorMap.create(rows, cols, CV_32FC1);
  // The fill value 10 lies above kMaxRoundTripError, so a skipped pixel can never become a pair.
  errorMap.setTo(kUnmeasuredError);
  if (rows - kErrorMargin <= kErrorMargin || cols - kErrorMargin <= kErrorMargin) return 0;

  for (int y = kErrorMargin; y < rows - kErrorMargin; ++y) {
    const uchar* g = mainGray.ptr<uchar>(y);
    const cv::Vec2f* f = forwardFlow.ptr<cv::Vec2f>(y);
    float* e = errorMap.ptr<float>(y);
    for (int x = kErrorMargin; x < cols - kErrorMargin; ++x) {
      if (g[x] < kMinGrey || g[x] > kMaxGrey) continue;
      const float tx = static_cast<float>(x) + f[x][0];
      const float ty = static_cast<float>(y) + f[x][1];
      // Adding 0.5 before truncation picks the nearest pixel. For x = 10 and flow 2.4, rx is 12.9
      // and xt is 12; a backward x flow of -2.1 there returns to 9.9, leaving ex = 0.1.
      const double rx = static_cast<double>(tx) + 0.5;
      const double ry = static_cast<double>(ty) + 0.5;
      // Targets far outside the image cannot be represented as int; they are
      // outside either way.
      if (!(rx > -1.0 && rx < cols && ry > -1.0 && ry < rows)) continue;
      const int xt = static_cast<int>(rx);  // toward zero: 0 .. cols - 1 here
      const int yt = static_cast<int>(ry);
      const cv::Vec2f b = backwardFlow.ptr<cv::Vec2f>(yt)[xt];
      const float ex = static_cast<float>(x) - (static_cast<float>(xt) + b[0]);
      const float ey = static_cast<float>(y) - (static_cast<float>(yt) + b[1]);
      e[x] = ex * ex + ey * ey;
    }
  }
  return 0;
}

int DisFlow::SampleGridPoints(const cv::Mat& errorMap, const cv::Mat& forwardFlow, int step,
                              cv::Mat& mainPoints, cv::Mat& auxPoints) {
  if (step < 1) return kInputError;
  CV_Assert(errorMap.type() == CV_32FC1);
  CV_Assert(forwardFlow.type() == CV_32FC2 && forwardFlow.size() == errorMap.size());
  // Step 32 gives margin 1 and window 30, so pixels chosen in neighbouring cells are at least 3
  // apart.
  const int margin = static_cast<int>(step * 0.05);
  const int window = step - 2 * margin;
  const int rows = errorMap.rows;
  const int cols = errorMap.cols;
  int id = 0;
  int leftward = 0;
  // The strict bound also leaves out a cell ending exactly on the image edge: 480 rows with step
  // 32 yield 14 rows of cells, not 15.
  for (int y0 = 0; y0 < rows - step; y0 += step) {
    for (int x0 = 0; x0 < cols - step; x0 += step) {
      // First position (row-major) of the least error in the window.
      float best = std::numeric_limits<float>::infinity();
      int bestX = -1;
      int bestY = -1;
      for (int wy = 0; wy < window; ++wy) {
        const float* e = errorMap.ptr<float>(y0 + margin + wy) + x0 + margin;
        for (int wx = 0; wx < window; ++wx) {
          if (e[wx] < best) {
            best = e[wx];
            bestX = wx;
            bestY = wy;
          }
        }
      }
      // bestX stays -1 only if no error in the window compares below infinity.
      if (bestX < 0 || !(best <= kMaxRoundTripError)) continue;
      const int px = x0 + margin + bestX;
      const int py = y0 + margin + bestY;
      const cv::Vec2f f = forwardFlow.ptr<cv::Vec2f>(py)[px];
      // The limit corresponds to a displacement of about 94.9 pixels.
      if (f[0] * f[0] + f[1] * f[1] > kMaxSquaredFlow) continue;
      AppendMatchedPair(mainPoints, auxPoints, px, py, static_cast<float>(px) + f[0],
                        static_cast<float>(py) + f[1], id);
      // Ids advance only for accepted pairs, so rejected cells leave no gaps.
      ++id;
      if (f[0] < kLeftwardFlow && x0 > step && y0 > step) ++leftward;
    }
  }
  return leftward > kMaxLeftward ? kLeftward : kOk;
}

// Nothing is checked beforehand here, unlike in MatchPoints, so an exception from Run reaches the
// caller directly.
int DisFlow::CalcFlow(const cv::Mat& first, const cv::Mat& second, cv::Mat& flow, int preset,
                      int level, bool useInitialFlow) {
  DISFastFlow dis;
  dis.SetPreset(preset, level);
  dis.Run(first, second, flow, useInitialFlow);
  return 0;
}

}  // namespace zq
