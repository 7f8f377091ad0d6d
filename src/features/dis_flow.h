// zq::DisFlow: sparse point pairs between the main and the auxiliary view from
// two dense flows. The forward flow (main to auxiliary, fine preset) and the
// backward flow (auxiliary to main, coarse preset) are computed side by side by
// zq::DISFastFlow; a pixel whose flows agree gets a small round-trip error, and
// every cell of a regular grid contributes the pixel where they agree best. The
// pairs come out as matched points (features/matched_points.h) with ids 0, 1,
// 2 ... in sampling order, at most kMaxPairs of them.
//
// Holds no state; the operations are reentrant. MatchPoints runs the two flows
// on an OpenMP team of exactly two threads (one direction each; one after the
// other when only one thread is granted), each with its own zq::DISFastFlow;
// everything else runs on the caller's thread. Input that the flow computation
// would reject is refused before the team starts.
//
// Ownership: the caller owns the images, the two flows (kept between calls to
// seed the next one) and the point matrices. The exposure balance brightens a
// CV_8UC1 auxiliary image in place: the caller's pixels change.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

class DisFlow {
 public:
  // Results of MatchPoints and CalcDisOpticalFlow.
  enum Result : int {
    kOk = 0,
    kLeftward = -1,  // pairs found, and more than kMaxLeftward of them move left
    kInputError = 1,
    kNoPoints = 2,
  };
  // Largest pair set MatchPoints hands out.
  static constexpr int kMaxPairs = 399;
  // Leftward pairs (forward flow x below -5 pixels) tolerated before kLeftward.
  static constexpr int kMaxLeftward = 10;
  // Sampling thresholds: round-trip error (squared pixels) and squared flow length.
  static constexpr float kMaxRoundTripError = 0.5625f;
  static constexpr float kMaxSquaredFlow = 9000.0f;
  // Error map value of a pixel whose round trip was not measured.
  static constexpr float kUnmeasuredError = 10.0f;

  DisFlow() = default;
  ~DisFlow() = default;

  // Pairs between `main` and `aux` (8-bit, CV_8UC1 or BGR, same size) into
  // mainPoints / auxPoints (N x 3 CV_64F: x, y, id). The flows are read as
  // initial estimates when useInitialFlow is set and always written. `count`
  // is the wanted pair count: it sets the grid step round(sqrt(rows cols /
  // count)). Refused with kInputError, nothing changed: empty images, sizes
  // that differ, types other than CV_8UC1 and CV_8UC3, count <= 0, a grid step
  // below 1, images too small for the flow, one matrix (or one buffer) for both
  // flows, and with useInitialFlow flows that are not CV_32FC2 of the image size.
  // kNoPoints when no pair was found (point matrices empty).
  int MatchPoints(const cv::Mat& main, const cv::Mat& aux, cv::Mat& forwardFlow,
                  cv::Mat& backwardFlow, cv::Mat& mainPoints, cv::Mat& auxPoints, int count,
                  int level, bool useInitialFlow);

  // Steps 2 .. 7 of MatchPoints on grey images: brightness gate (kNoPoints
  // when either mean is below 6 or above 249), exposure balance, the two flows,
  // the error map and the grid sampling (kOk or kLeftward). kInputError for the
  // input MatchPoints refuses apart from empty or differing images.
  int CalcDisOpticalFlow(const cv::Mat& mainGray, const cv::Mat& auxGray, cv::Mat& forwardFlow,
                         cv::Mat& backwardFlow, cv::Mat& mainPoints, cv::Mat& auxPoints, int count,
                         int level, bool useInitialFlow);

  // Round-trip error map (CV_32F, image size): for pixels at least 3 from the
  // border with grey value in [4, 251] whose forward target lies in the image,
  // the squared distance between the pixel and forward-then-backward; else
  // kUnmeasuredError. The flows must be CV_32FC2 of the image's size. Returns 0.
  static int CalcFlowError(const cv::Mat& mainGray, const cv::Mat& forwardFlow,
                           const cv::Mat& backwardFlow, cv::Mat& errorMap);

  // One pair per grid cell of side `step` (cells that fit wholly inside the
  // map, the window inset by 5 % of the step): the pixel of least error when it
  // is at most kMaxRoundTripError and its flow is not longer than
  // sqrt(kMaxSquaredFlow). Appends to the point matrices. kLeftward when more
  // than kMaxLeftward pairs outside the first two rows and columns of cells
  // move left by more than 5 pixels, else kOk; kInputError (nothing appended)
  // for a step below 1. The flow must be CV_32FC2 of the map's size.
  static int SampleGridPoints(const cv::Mat& errorMap, const cv::Mat& forwardFlow, int step,
                              cv::Mat& mainPoints, cv::Mat& auxPoints);

  // One dense flow from `first` to `second` (CV_8UC1, same size, continuous)
  // with the preset and level of zq::DISFastFlow::SetPreset. Returns 0; input
  // errors of the flow raise cv::Exception.
  static int CalcFlow(const cv::Mat& first, const cv::Mat& second, cv::Mat& flow, int preset,
                      int level, bool useInitialFlow);

  // The grid step of `count` pairs on a rows x cols image: lrintf(sqrtf(rows x
  // cols / count)) in single precision; 0 for a count of 0 or below.
  static long GridStep(int rows, int cols, int count);
};

}  // namespace zq
