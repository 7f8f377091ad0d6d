// zq::DISFastFlow: dense optical flow between two 8-bit grey images of one
// size by dense inverse search. Square patches laid every `stride` pixels on
// the first image are matched into the second by inverse-compositional
// gradient descent, coarse to fine over an area-resized pyramid; at every level
// the patch flows are blended into a dense field weighted by their photometric
// fit. There is no variational refinement.
//
// Two presets of its own (SetPreset): DIS_PRESET_COARSE and DIS_PRESET_FINE,
// chosen together with a flow-level number. An initial flow declared by the
// caller fixes the coarsest level at 2 and enters every patch as a candidate.
//
// Threading: one object belongs to one thread at a time. Run splits the patch
// search and the densification of every level into exactly 8 stripes over
// cv::parallel_for_; a stripe writes only its own rows and propagates flow only
// inside itself, so the result is bit for bit the same for any number of
// OpenCV threads. Two objects share nothing.
//
// Ownership: the object owns its pyramids and buffers; they live until Release
// or destruction and are reused without reallocation by a later Run on images
// of the same size. Input errors raise cv::Exception (function "Run").
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zq {

// Presets of SetPreset. Any other value selects DIS_PRESET_FINE.
enum DisPreset : int {
  DIS_PRESET_COARSE = 0,  // finest scale 2, patch 6, stride 4, 13 iterations
  DIS_PRESET_FINE = 2,    // finest scale 1, patch 9, stride 5, 21 iterations
};

class DISFastFlow {
 public:
  // Border added to every side of the bordered second-image pyramid; the patch
  // size never exceeds it.
  static constexpr int kBorderSize = 16;
  // Stripes of the patch search and of the densification.
  static constexpr int kStripes = 8;

  // Finest scale 2, patch 8, stride 4, 16 iterations, coarsest scale 5.
  DISFastFlow();
  ~DISFastFlow();
  DISFastFlow(const DISFastFlow&) = delete;
  DISFastFlow& operator=(const DISFastFlow&) = delete;

  // The effective preset is DIS_PRESET_FINE when `preset` is neither 0 nor 2
  // or when level % 10 == 1 (1, 11, 21 ..., not -9); otherwise `preset`. Sets
  // the finest scale, patch size, stride and iterations from it; a level
  // outside -9..9 then caps the iterations at 5.
  void SetPreset(int preset, int level);

  // The flow from I0 to I1 (CV_8UC1, same size, continuous) into `flow`
  // (CV_32FC2 of their size, in full-resolution pixels). With useInitialFlow
  // `flow` must already hold such a field; it seeds every patch and the
  // coarsest level is 2. Images too small for the patch size at the coarsest
  // level (see Fits) are refused like the other input errors.
  void Run(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow, bool useInitialFlow);

  // Empties the pyramids and the main buffers (not the initial-flow pyramid and
  // not the sums of Ix and Iy); the next Run allocates them again.
  void Release();

  // The coarsest scale Run would use for images of `size`: 2 with an initial
  // flow, else min((int)log2(min side / psz), (int)(log2(max side / (4 psz)) + 0.5)),
  // the first quotient in integers; INT_MIN when min side / psz is 0.
  int CoarsestScaleFor(cv::Size size, bool useInitialFlow) const;
  // Whether Run accepts images of `size`: the coarsest scale is not below the
  // finest one and its level holds at least one patch in both directions.
  bool Fits(cv::Size size, bool useInitialFlow) const;

  int finestScale() const { return finest_scale_; }
  // The value of the last Run (5 before the first).
  int coarsestScale() const { return coarsest_scale_; }
  int patchSize() const { return patch_size_; }
  int patchStride() const { return patch_stride_; }
  int gradientDescentIterations() const { return grad_descent_iter_; }

 private:
  class PatchInverseSearch_ParBody;
  class Densification_ParBody;

  void PrepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                      bool useInitialFlow);
  void PrecomputeStructureTensor(cv::Mat& dst_I0xx, cv::Mat& dst_I0yy, cv::Mat& dst_I0xy,
                                 cv::Mat& dst_I0x, cv::Mat& dst_I0y, const cv::Mat& I0x,
                                 const cv::Mat& I0y);

  // Parameters.
  int finest_scale_;
  int coarsest_scale_;
  int patch_size_;
  int patch_stride_;
  int grad_descent_iter_;
  bool use_spatial_propagation_;
  int border_size_;

  // Working sizes of the current level.
  int w_ = 0;
  int h_ = 0;
  int ws_ = 0;
  int hs_ = 0;

  // Pyramids, one entry per level 0 .. coarsest; levels below the finest
  // scale stay empty.
  std::vector<cv::Mat> I0s_;  // first image, CV_8UC1
  std::vector<cv::Mat> I1s_;  // second image, CV_8UC1
  // Second image with kBorderSize replicated pixels per side, as CV_32FC1 (the
  // search kernels read floats).
  std::vector<cv::Mat> I1s_ext_;
  std::vector<cv::Mat> I0xs_;  // x gradient of the first image, CV_16SC1
  std::vector<cv::Mat> I0ys_;  // y gradient of the first image, CV_16SC1
  std::vector<cv::Mat> Ux_;    // dense flow of the level, CV_32FC1
  std::vector<cv::Mat> Uy_;
  std::vector<cv::Mat>
      initial_Ux_;  // caller's flow at each level; filled with an initial flow only
  std::vector<cv::Mat> initial_Uy_;

  cv::Mat border8u_;  // 8-bit bordered level before its conversion

  // Buffers made at the finest level and reused above it (hs x ws entries,
  // ws per row).
  cv::Mat U_;   // merged result at the finest level, CV_32FC2
  cv::Mat Sx_;  // patch flows
  cv::Mat Sy_;
  cv::Mat I0xx_buf_;  // per-patch sums of Ix^2, Iy^2, Ix*Iy, Ix, Iy
  cv::Mat I0yy_buf_;
  cv::Mat I0xy_buf_;
  cv::Mat I0x_buf_;
  cv::Mat I0y_buf_;
  cv::Mat I0xx_buf_aux_;  // horizontal partial sums of the same (rows x cols / stride)
  cv::Mat I0yy_buf_aux_;
  cv::Mat I0xy_buf_aux_;
  cv::Mat I0x_buf_aux_;
  cv::Mat I0y_buf_aux_;
};

}  // namespace zq
