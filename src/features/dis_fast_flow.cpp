/*
 * Computes dense optical flow between two 8-bit grey images from coarse to fine by dense inverse
 * search. Run checks the input, has PrepareBuffers build the image pyramids, and then on each
 * level sums the gradients per patch, searches one displacement per patch and blends the patches
 * into a flow for each pixel, which starts the next finer level. The level's size and patch counts
 * (w_, h_, ws_, hs_) and all buffers are members that these steps share, so they must run in this
 * order and one object can serve only one Run at a time. Within a step, parallel stripes write to
 * separate rows.
 */
#include "features/dis_fast_flow.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "features/dis_kernels.h"

namespace zq {

namespace {

using dis_internal::Bilinear;
using dis_internal::DescentSums;
using dis_internal::MakeBilinear;
using dis_internal::PatchData;

// Bounds 1 / det for patches whose gradients leave the 2 x 2 system singular or nearly so.
constexpr float kInverseDetLimit = 1e10f;
// Larger than the cost of an ordinary patch, so the first descent step isn't taken for a failure
// to improve.
constexpr float kInitialPrevCost = 1e10f;

// Raises the input error of Run with the condition text that failed.
[[noreturn]] void FailRun(const char* condition, int line) {
  // cv::error throws a cv::Exception, so execution doesn't come back to Run.
  cv::error(cv::Error::StsAssert, condition, "Run", __FILE__, line);
}

inline float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Inputs of one level's patch search, shared by the stripes.
struct SearchLevel {
  int stride;
  int ws;
  int border;
  int w;
  int h;
  int iterations;
  const cv::Mat* I0;
  // Float copy of the second image with a border on all sides; positions in it are image positions
  // plus `border`.
  const cv::Mat* I1ext;
  const cv::Mat* I0x;
  const cv::Mat* I0y;
  const cv::Mat* Ux;
  const cv::Mat* Uy;
  const cv::Mat* initUx;  // null without temporal candidates
  const cv::Mat* initUy;
  // The sums and Sx, Sy are packed arrays indexed by patch row * ws + patch column. They ignore
  // the width of the matrices that hold them, which are sized for the finest level.
  const float* sumXX;
  const float* sumYY;
  const float* sumXY;
  const float* sumX;
  const float* sumY;
  float* Sx;
  float* Sy;
};

// The forward sweep over patch rows [isStart, isEnd) of one stripe.
template <int P>
void SearchStripe(const SearchLevel& L, int isStart, int isEnd) {
  constexpr float kCount = static_cast<float>(P * P);
  // Limits for a patch's top left corner in the bordered image: at least one row and one column of
  // the patch stay over the real image. With P = 8 it can begin up to 7 pixels outside. The border
  // must therefore be at least P wide, counting the extra neighbour that bilinear reading needs.
  const float minY = static_cast<float>(L.border - P + 1);
  const float maxY = static_cast<float>(L.border + L.h - 1);
  const float minX = static_cast<float>(L.border - P + 1);
  const float maxX = static_cast<float>(L.border + L.w - 1);
  const float border = static_cast<float>(L.border);
  const float* I1 = L.I1ext->ptr<float>();
  const size_t step1 = L.I1ext->step[0] / sizeof(float);
  constexpr int W = dis_internal::kPadded<P>;
  PatchData<P> patch;
  // The fill loop below writes only the first P of the W columns. The padding keeps these zeros
  // for the whole stripe and is never read uninitialised.
  for (int n = 0; n < P * W; ++n) {
    patch.i0[n] = 0.0f;
    patch.ix[n] = 0.0f;
    patch.iy[n] = 0.0f;
  }

  for (int is = isStart; is < isEnd; ++is) {
    const int i = is * L.stride;
    for (int js = 0; js < L.ws; ++js) {
      const int j = js * L.stride;
      const int k = is * L.ws + js;
      for (int r = 0; r < P; ++r) {
        const uchar* a = L.I0->ptr<uchar>(i + r) + j;
        const short* gx = L.I0x->ptr<short>(i + r) + j;
        const short* gy = L.I0y->ptr<short>(i + r) + j;
        for (int c = 0; c < P; ++c) {
          patch.i0[r * W + c] = a[c];
          patch.ix[r * W + c] = gx[c];
          patch.iy[r * W + c] = gy[c];
        }
      }
      const float fi = static_cast<float>(i);
      const float fj = static_cast<float>(j);
      // Cost of matching this patch under flow (a, b). The position is clamped for reading only;
      // the flow candidate itself isn't changed.
      auto cost = [&](float a, float b) {
        const float y = Clamp(fi + b + border, minY, maxY);
        const float x = Clamp(fj + a + border, minX, maxX);
        return dis_internal::PatchCost_NEON<P>(I1, step1, MakeBilinear(x, y), patch);
      };

      // Candidates: the level's flow at the patch centre, the caller's initial
      // flow there, the patch to the left and the one above (same stripe).
      const int cy = i + P / 2;
      const int cx = j + P / 2;
      float sx = L.Ux->ptr<float>(cy)[cx];
      float sy = L.Uy->ptr<float>(cy)[cx];
      float best = cost(sx, sy);
      // The caller's flow is just one more candidate here and wins only with a strictly lower
      // cost, like the neighbours below.
      if (L.initUx != nullptr) {
        const float tx = L.initUx->ptr<float>(cy)[cx];
        const float ty = L.initUy->ptr<float>(cy)[cx];
        const float c = cost(tx, ty);
        if (c < best) {
          best = c;
          sx = tx;
          sy = ty;
        }
      }
      // Entry k - 1 is already final, as the sweep runs from left to right. This is how a good
      // displacement spreads along a row.
      if (js > 0) {
        const float lx = L.Sx[k - 1];
        const float ly = L.Sy[k - 1];
        const float c = cost(lx, ly);
        if (c < best) {
          best = c;
          sx = lx;
          sy = ly;
        }
      }
      // Compared with isStart and not with 0: the row above a stripe belongs to another stripe
      // that may still be running. Reading it would be a data race and would make the result
      // depend on timing.
      if (is > isStart) {
        const float ux = L.Sx[k - L.ws];
        const float uy = L.Sy[k - L.ws];
        const float c = cost(ux, uy);
        if (c < best) {
          best = c;
          sx = ux;
          sy = uy;
        }
      }

      // Inverse-compositional gradient descent from the chosen candidate.
      const float sumXX = L.sumXX[k];
      const float sumYY = L.sumYY[k];
      const float sumXY = L.sumXY[k];
      const float sumX = L.sumX[k];
      const float sumY = L.sumY[k];
      const float det = sumXX * sumYY - sumXY * sumXY;
      // A flat patch has all sums 0, so det is 0 and 1 / det infinite. Clamped to 1e10 and
      // multiplied by zero sums it gives zero steps, where infinity times zero would give NaN.
      const float inv = Clamp(1.0f / det, -kInverseDetLimit, kInverseDetLimit);
      const float h11 = sumYY * inv;
      const float h12 = -sumXY * inv;
      const float h22 = sumXX * inv;
      float u = sx;
      float v = sy;
      float prev = kInitialPrevCost;
      for (int t = 0; t < L.iterations; ++t) {
        const float y = Clamp(fi + v + border, minY, maxY);
        const float x = Clamp(fj + u + border, minX, maxX);
        DescentSums s =
            dis_internal::PatchDescentSums_NEON<P>(I1, step1, MakeBilinear(x, y), patch);
        // Takes the mean difference out of the gradient sums, so a uniform brightness change
        // between the images doesn't pull on the flow.
        s.gx -= sumX * s.sd / kCount;
        s.gy -= sumY * s.sd / kCount;
        // Squared differences about their mean. If all 64 pixels of an 8 x 8 patch differ by 5, sd
        // is 320 and sd2 is 1600, and the cost is 1600 - 102400 / 64 = 0.
        const float c = s.sd2 - s.sd * s.sd / kCount;
        // Gauss-Newton step with the inverse matrix computed once before the loop. It can stay
        // fixed because it rests on the first image's gradients, which don't move with u and v.
        u -= h11 * s.gx + h12 * s.gy;
        v -= h12 * s.gx + h22 * s.gy;
        // The test comes after the update, so the step computed at the position that brought no
        // gain is still applied before the loop ends.
        if (c >= prev) break;
        prev = c;
      }
      const double du = static_cast<double>(u) - sx;
      const double dv = static_cast<double>(v) - sy;
      // A descent that ends more than one patch size from its candidate is taken as diverged and
      // the candidate is kept. A NaN fails the comparison and falls back in the same way.
      if (std::sqrt(du * du + dv * dv) <= static_cast<double>(P)) {
        L.Sx[k] = u;
        L.Sy[k] = v;
      } else {
        L.Sx[k] = sx;
        L.Sy[k] = sy;
      }
    }
  }
}

}  // namespace

// ---- Loop bodies --------------------------------------------------------------

class DISFastFlow::PatchInverseSearch_ParBody : public cv::ParallelLoopBody {
 public:
  // Stores addresses only, so the arguments have to outlive the parallel loop. The stripe size is
  // rounded up so that the stripes cover all patch rows: 30 rows in 8 stripes give 4 each and 2
  // for the last.
  PatchInverseSearch_ParBody(DISFastFlow& dis, int nstripes, int hs, cv::Mat& dst_Sx,
                             cv::Mat& dst_Sy, const cv::Mat& src_Ux, const cv::Mat& src_Uy,
                             const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                             const cv::Mat& I0y, int num_iter, int pyr_level)
      : dis_(&dis),
        nstripes_(nstripes),
        stripe_sz_((hs + nstripes - 1) / nstripes),
        hs_(hs),
        Sx_(&dst_Sx),
        Sy_(&dst_Sy),
        Ux_(&src_Ux),
        Uy_(&src_Uy),
        I0_(&I0),
        I1_(&I1),
        I0x_(&I0x),
        I0y_(&I0y),
        num_iter_(num_iter),
        pyr_level_(pyr_level) {}

  void operator()(const cv::Range& range) const override {
    // Splits a range of several stripes into single ones. Otherwise the upper neighbour would be
    // used across stripe limits wherever the thread pool happened to join them, and results would
    // vary with the number of threads.
    if (dis_->use_spatial_propagation_ && range.end - range.start > 1) {
      for (int n = range.start; n < range.end; ++n) (*this)(cv::Range(n, n + 1));
      return;
    }
    const DISFastFlow& d = *dis_;
    // PrepareBuffers fills these vectors only for a run with an initial flow and clears them
    // otherwise, so being empty is the flag.
    const bool temporal = !d.initial_Ux_.empty();
    SearchLevel L;
    L.stride = d.patch_stride_;
    L.ws = d.ws_;
    L.border = d.border_size_;
    L.w = d.w_;
    L.h = d.h_;
    // Shares the descent steps among the sweeps. Run asks for one sweep, which therefore gets all
    // of them.
    L.iterations = d.grad_descent_iter_ / num_iter_;
    L.I0 = I0_;
    L.I1ext = I1_;
    L.I0x = I0x_;
    L.I0y = I0y_;
    L.Ux = Ux_;
    L.Uy = Uy_;
    L.initUx = temporal ? &d.initial_Ux_[pyr_level_] : nullptr;
    L.initUy = temporal ? &d.initial_Uy_[pyr_level_] : nullptr;
    L.sumXX = d.I0xx_buf_.ptr<float>();
    L.sumYY = d.I0yy_buf_.ptr<float>();
    L.sumXY = d.I0xy_buf_.ptr<float>();
    L.sumX = d.I0x_buf_.ptr<float>();
    L.sumY = d.I0y_buf_.ptr<float>();
    L.Sx = Sx_->ptr<float>();
    L.Sy = Sy_->ptr<float>();

    // Rounding up the stripe size can put the last stripes past the end; the limit makes them
    // short or empty.
    const int isStart = std::min(range.start * stripe_sz_, hs_);
    const int isEnd = std::min(range.end * stripe_sz_, hs_);
    // The patch size is a template argument, so each supported size has its own instance. A new
    // size in SetPreset needs a case here as well.
    switch (d.patch_size_) {
      case 6:
        SearchStripe<6>(L, isStart, isEnd);
        break;
      case 8:
        SearchStripe<8>(L, isStart, isEnd);
        break;
      case 9:
        SearchStripe<9>(L, isStart, isEnd);
        break;
      default:
        CV_Error(cv::Error::StsNotImplemented, "unsupported patch size");
    }
  }

 private:
  DISFastFlow* dis_;
  int nstripes_;
  int stripe_sz_;
  int hs_;
  cv::Mat* Sx_;
  cv::Mat* Sy_;
  const cv::Mat* Ux_;
  const cv::Mat* Uy_;
  const cv::Mat* I0_;
  const cv::Mat* I1_;
  const cv::Mat* I0x_;
  const cv::Mat* I0y_;
  int num_iter_;
  int pyr_level_;
};

class DISFastFlow::Densification_ParBody : public cv::ParallelLoopBody {
 public:
  // Works on pixel rows where the search works on patch rows; the stripe size is rounded up in the
  // same way. Just addresses are kept.
  Densification_ParBody(DISFastFlow& dis, int nstripes, int h, cv::Mat& dst_Ux, cv::Mat& dst_Uy,
                        const cv::Mat& src_Sx, const cv::Mat& src_Sy, const cv::Mat& I0,
                        const cv::Mat& I1ext)
      : dis_(&dis),
        nstripes_(nstripes),
        stripe_sz_((h + nstripes - 1) / nstripes),
        h_(h),
        Ux_(&dst_Ux),
        Uy_(&dst_Uy),
        Sx_(&src_Sx),
        Sy_(&src_Sy),
        I0_(&I0),
        I1ext_(&I1ext) {}

  void operator()(const cv::Range& range) const override {
    const DISFastFlow& d = *dis_;
    const int psz = d.patch_size_;
    const int stride = d.patch_stride_;
    const int w = d.w_;
    const int h = h_;
    const int ws = d.ws_;
    const int rStart = std::min(range.start * stripe_sz_, h);
    const int rEnd = std::min(range.end * stripe_sz_, h);
    // Stripes left empty by the rounding stop here, before anything is allocated.
    if (rStart >= rEnd) return;

    // One allocation cut into four arrays: two with an entry per pixel column, two with an entry
    // per patch column. Their lengths must add up to the size given here.
    std::vector<int> bands(2 * static_cast<size_t>(w) + 2 * static_cast<size_t>(ws));
    int* colLo = bands.data();
    int* colHi = colLo + w;
    int* colFirst = colHi + w;
    int* colEnd = colFirst + ws;
    dis_internal::BuildColumnBands(w, psz, stride, ws, colLo, colHi, colFirst, colEnd);
    // Scratch space of this call alone, so parallel stripes don't share it.
    std::vector<float> sums(3 * static_cast<size_t>(w));

    dis_internal::DensifyRow row;
    row.Sx = Sx_->ptr<float>();
    row.Sy = Sy_->ptr<float>();
    row.ws = ws;
    row.colLo = colLo;
    row.colHi = colHi;
    row.colFirst = colFirst;
    row.colEnd = colEnd;
    // Points at the image's own pixel (0, 0) behind the border. Offsets down to -border_size_ in
    // either direction stay within the buffer.
    row.I1 = I1ext_->ptr<float>(d.border_size_) + d.border_size_;
    row.stride = I1ext_->step[0] / sizeof(float);
    row.w = w;
    row.h = h;
    // Patch rows of the pixel rows, stepped from row 0 as the columns are.
    int lo = 0;
    int hi = -1;
    // Starts at row 0 even for later stripes, because lo and hi are built up step by step. Rows
    // before rStart only advance them.
    for (int r = 0; r < rEnd; ++r) {
      // lo and hi are the first and last patch row covering pixel row r. With patch size 9, stride
      // 5 and height 20, patches start at rows 0, 5 and 10; row 12 gets lo = 1 and hi = 2, that is
      // rows 5 to 13 and 10 to 18.
      if (r % stride == 0 && r + psz <= h) ++hi;
      // `lo < hi` keeps at least one patch row. In the same example row 19 lies below every patch
      // and still uses the last one.
      if (r - psz >= 0 && (r - psz) % stride == 0 && lo < hi) ++lo;
      if (r < rStart) continue;
      row.lo = lo;
      row.hi = hi;
      row.i0 = I0_->ptr<uchar>(r);
      row.r = r;
      row.ux = Ux_->ptr<float>(r);
      row.uy = Uy_->ptr<float>(r);
      dis_internal::DensifyRow_NEON(row, sums.data());
    }
  }

 private:
  DISFastFlow* dis_;
  int nstripes_;
  int stripe_sz_;
  int h_;
  cv::Mat* Ux_;
  cv::Mat* Uy_;
  const cv::Mat* Sx_;
  const cv::Mat* Sy_;
  const cv::Mat* I0_;
  const cv::Mat* I1ext_;  // second image with its border
};

// ---- DISFastFlow ----------------------------------------------------------------

DISFastFlow::DISFastFlow()
    : finest_scale_(2),
      coarsest_scale_(5),
      patch_size_(8),
      patch_stride_(4),
      grad_descent_iter_(16),
      use_spatial_propagation_(true),
      border_size_(kBorderSize) {}

DISFastFlow::~DISFastFlow() = default;

// A preset other than the two known ones, or a level whose last digit is 1, selects the fine
// settings. Levels beyond +-9 then cut the descent to 5 steps under either preset: COARSE with
// level 11 runs with patch size 9, stride 5 and 5 steps.
void DISFastFlow::SetPreset(int preset, int level) {
  int effective = preset;
  if ((preset != DIS_PRESET_COARSE && preset != DIS_PRESET_FINE) || level % 10 == 1) {
    effective = DIS_PRESET_FINE;
  }
  if (effective == DIS_PRESET_COARSE) {
    finest_scale_ = 2;
    patch_size_ = 6;
    patch_stride_ = 4;
    grad_descent_iter_ = 13;
  } else {
    finest_scale_ = 1;
    patch_size_ = 9;
    patch_stride_ = 5;
    grad_descent_iter_ = 21;
  }
  if (level < -9 || level > 9) grad_descent_iter_ = 5;
}

// The first limit keeps a patch within the short side, the second stops where the long side is
// near four patches. For 640 x 480 and patch size 9: 480 / 9 = 53 gives 5, log2(640 / 36) + 0.5 =
// 4.65 gives 4, so the result is 4 and that level measures 40 x 30.
int DISFastFlow::CoarsestScaleFor(cv::Size size, bool useInitialFlow) const {
  if (useInitialFlow) return 2;
  const int minSide = std::min(size.width, size.height);
  const int maxSide = std::max(size.width, size.height);
  const int quotient = minSide / patch_size_;
  // An image smaller than a patch would lead to log2(0). INT_MIN is below any finest scale, so
  // Fits turns the size down.
  if (quotient <= 0) return INT_MIN;
  const int a = static_cast<int>(std::log2(static_cast<double>(quotient)));
  const int b = static_cast<int>(std::log2(maxSide / (4.0 * patch_size_)) + 0.5);
  return std::min(a, b);
}

bool DISFastFlow::Fits(cv::Size size, bool useInitialFlow) const {
  if (size.width <= 0 || size.height <= 0) return false;
  const int coarsest = CoarsestScaleFor(size, useInitialFlow);
  // Without this the level loop of Run would not execute even once and no flow would be computed.
  if (coarsest < finest_scale_) return false;
  // Level sizes halve in integers, so the coarsest one is size >> coarsest.
  return (size.width >> coarsest) >= patch_size_ && (size.height >> coarsest) >= patch_size_;
}

void DISFastFlow::Run(cv::InputArray I0_in, cv::InputArray I1_in, cv::InputOutputArray flow_io,
                      bool useInitialFlow) {
  if (!(!I0_in.empty() && I0_in.depth() == CV_8U && I0_in.channels() == 1)) {
    FailRun("!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1", __LINE__);
  }
  if (!(!I1_in.empty() && I1_in.depth() == CV_8U && I1_in.channels() == 1)) {
    FailRun("!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1", __LINE__);
  }
  if (!I0_in.sameSize(I1_in)) FailRun("I0.sameSize(I1)", __LINE__);
  if (!(I0_in.isContinuous() && I1_in.isContinuous())) {
    FailRun("I0.isContinuous() && I1.isContinuous()", __LINE__);
  }
  if (useInitialFlow) {
    if (!(!flow_io.empty() && I0_in.sameSize(flow_io))) {
      FailRun("!flow.empty() && I0.sameSize(flow)", __LINE__);
    }
    if (!(flow_io.depth() == CV_32F && flow_io.channels() == 2)) {
      FailRun("flow.depth() == CV_32F && flow.channels() == 2", __LINE__);
    }
  }
  const cv::Size size = I0_in.size();
  // Checked before the flow is allocated or a member changed, so a rejected size leaves both as
  // they were.
  if (!Fits(size, useInitialFlow)) {
    FailRun("the images hold no patch at the coarsest scale", __LINE__);
  }
  // An initial flow must keep its content, since it is read as input before the result overwrites
  // it.
  if (!useInitialFlow) flow_io.create(I1_in.size(), CV_32FC2);

  const cv::Mat I0 = I0_in.getMat();
  const cv::Mat I1 = I1_in.getMat();
  cv::Mat flow = flow_io.getMat();

  // Has to be set before PrepareBuffers, which takes the number of levels from it.
  coarsest_scale_ = CoarsestScaleFor(size, useInitialFlow);
  PrepareBuffers(I0, I1, flow, useInitialFlow);
  // The coarsest level starts from zero flow even if the caller gave one; that flow enters through
  // the extra candidate of the patch search.
  Ux_[coarsest_scale_].setTo(0.0f);
  Uy_[coarsest_scale_].setTo(0.0f);

  for (int i = coarsest_scale_; i >= finest_scale_; --i) {
    // The steps below read these members, so they must hold the level's values before any of them
    // runs.
    w_ = I0s_[i].cols;
    h_ = I0s_[i].rows;
    // Number of whole patches that fit: 40 columns with patch size 9 and stride 5 give 1 + 31 / 5
    // = 7, starting at 0, 5, ... 30.
    ws_ = 1 + (w_ - patch_size_) / patch_stride_;
    hs_ = 1 + (h_ - patch_size_) / patch_stride_;

    PrecomputeStructureTensor(I0xx_buf_, I0yy_buf_, I0xy_buf_, I0x_buf_, I0y_buf_, I0xs_[i],
                              I0ys_[i]);
    // The call returns only when all stripes are done, so the blending that follows finds Sx_ and
    // Sy_ complete.
    cv::parallel_for_(cv::Range(0, kStripes),
                      PatchInverseSearch_ParBody(*this, kStripes, hs_, Sx_, Sy_, Ux_[i], Uy_[i],
                                                 I0s_[i], I1s_ext_[i], I0xs_[i], I0ys_[i], 1, i));
    cv::parallel_for_(
        cv::Range(0, kStripes),
        Densification_ParBody(*this, kStripes, h_, Ux_[i], Uy_[i], Sx_, Sy_, I0s_[i], I1s_ext_[i]));
    if (i > finest_scale_) {
      cv::resize(Ux_[i], Ux_[i - 1], Ux_[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      cv::resize(Uy_[i], Uy_[i - 1], Uy_[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      // Resizing interpolates the values but doesn't scale them, and one pixel here spans two on
      // the next finer level.
      Ux_[i - 1] *= 2;
      Uy_[i - 1] *= 2;
    }
  }

  const cv::Mat planes[] = {Ux_[finest_scale_], Uy_[finest_scale_]};
  cv::merge(planes, 2, U_);
  // `flow` already has this size and type, so the result goes straight into the caller's matrix.
  // The product below turns displacements of the finest level into full-size pixels, a factor of 2
  // for scale 1.
  cv::resize(U_, flow, flow.size(), 0, 0, cv::INTER_LINEAR);
  flow *= static_cast<double>(1 << finest_scale_);
}

void DISFastFlow::PrepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                                 bool useInitialFlow) {
  // The vectors are indexed by the scale itself; entries below the finest scale exist but stay
  // unfilled.
  const int levels = coarsest_scale_ + 1;
  I0s_.resize(levels);
  I1s_.resize(levels);
  I1s_ext_.resize(levels);
  I0xs_.resize(levels);
  I0ys_.resize(levels);
  Ux_.resize(levels);
  Uy_.resize(levels);

  cv::Mat flowPlanes[2];
  if (useInitialFlow) {
    cv::split(flow, flowPlanes);
    initial_Ux_.resize(levels);
    initial_Uy_.resize(levels);
  } else {
    // A flow of an earlier run must not act as a candidate of this one.
    initial_Ux_.clear();
    initial_Uy_.clear();
  }

  int rows = 0;
  int cols = 0;
  for (int i = 0; i <= coarsest_scale_; ++i) {
    const int fraction = 1 << i;
    // The finest level is reduced directly from the full images and each coarser one from the
    // level before it. This branch must therefore come first, as it also sets rows and cols for
    // the halving.
    if (i == finest_scale_) {
      rows = I0.rows / fraction;
      cols = I0.cols / fraction;
      cv::resize(I0, I0s_[i], cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
      cv::resize(I1, I1s_[i], cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
      // Enough for all patches as long as the patch size isn't below the stride: 40 columns at
      // stride 5 give 8 places for the 7 patches of size 9. Coarser levels need fewer and reuse
      // the same buffers.
      const int sr = rows / patch_stride_;
      const int sc = cols / patch_stride_;
      Sx_.create(sr, sc, CV_32FC1);
      Sy_.create(sr, sc, CV_32FC1);
      I0xx_buf_.create(sr, sc, CV_32FC1);
      I0yy_buf_.create(sr, sc, CV_32FC1);
      I0xy_buf_.create(sr, sc, CV_32FC1);
      I0x_buf_.create(sr, sc, CV_32FC1);
      I0y_buf_.create(sr, sc, CV_32FC1);
      // One row per pixel row, because these hold the horizontal sums before they are added up
      // vertically.
      I0xx_buf_aux_.create(rows, sc, CV_32FC1);
      I0yy_buf_aux_.create(rows, sc, CV_32FC1);
      I0xy_buf_aux_.create(rows, sc, CV_32FC1);
      I0x_buf_aux_.create(rows, sc, CV_32FC1);
      I0y_buf_aux_.create(rows, sc, CV_32FC1);
      U_.create(rows, cols, CV_32FC2);
    } else if (i > finest_scale_) {
      rows /= 2;
      cols /= 2;
      cv::resize(I0s_[i - 1], I0s_[i], cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
      cv::resize(I1s_[i - 1], I1s_[i], cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
    } else {
      continue;
    }
    // Repeats the edge pixels outwards, so a patch moved partly out of the image still reads
    // plausible values.
    cv::copyMakeBorder(I1s_[i], border8u_, border_size_, border_size_, border_size_, border_size_,
                       cv::BORDER_REPLICATE);
    border8u_.convertTo(I1s_ext_[i], CV_32F);
    // Gives 16-bit signed gradients, which the readers access as short.
    cv::spatialGradient(I0s_[i], I0xs_[i], I0ys_[i], 3, cv::BORDER_REFLECT_101);
    Ux_[i].create(rows, cols, CV_32FC1);
    Uy_[i].create(rows, cols, CV_32FC1);
    if (useInitialFlow) {
      cv::resize(flowPlanes[0], initial_Ux_[i], cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
      cv::resize(flowPlanes[1], initial_Uy_[i], cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
      // Displacements shrink with the image: 8 pixels at full size are 2 on level 2.
      initial_Ux_[i] /= fraction;
      initial_Uy_[i] /= fraction;
    }
  }
}

// Sums the gradients and their products over every patch with sliding windows, first along rows
// and then down columns, so the work per pixel doesn't grow with the patch size. The level's sizes
// must be set beforehand.
void DISFastFlow::PrecomputeStructureTensor(cv::Mat& dst_I0xx, cv::Mat& dst_I0yy, cv::Mat& dst_I0xy,
                                            cv::Mat& dst_I0x, cv::Mat& dst_I0y, const cv::Mat& I0x,
                                            const cv::Mat& I0y) {
  const int psz = patch_size_;
  const int stride = patch_stride_;
  const int w = w_;
  const int h = h_;
  const int ws = ws_;
  float* auxXX = I0xx_buf_aux_.ptr<float>();
  float* auxYY = I0yy_buf_aux_.ptr<float>();
  float* auxXY = I0xy_buf_aux_.ptr<float>();
  float* auxX = I0x_buf_aux_.ptr<float>();
  float* auxY = I0y_buf_aux_.ptr<float>();

  // Horizontal running sums over psz columns, kept every stride-th position.
  for (int r = 0; r < h; ++r) {
    const short* gx = I0x.ptr<short>(r);
    const short* gy = I0y.ptr<short>(r);
    float sXX = 0.0f, sYY = 0.0f, sXY = 0.0f, sX = 0.0f, sY = 0.0f;
    for (int c = 0; c < psz; ++c) {
      const int x = gx[c];
      const int y = gy[c];
      sXX += static_cast<float>(x * x);
      sYY += static_cast<float>(y * y);
      sXY += static_cast<float>(x * y);
      sX += static_cast<float>(x);
      sY += static_cast<float>(y);
    }
    // Rows are packed at ws entries and not at the matrix width; the vertical pass relies on the
    // same layout.
    int idx = r * ws;
    auxXX[idx] = sXX;
    auxYY[idx] = sYY;
    auxXY[idx] = sXY;
    auxX[idx] = sX;
    auxY[idx] = sY;
    ++idx;
    for (int c = psz; c < w; ++c) {
      const int x = gx[c];
      const int y = gy[c];
      const int ox = gx[c - psz];
      const int oy = gy[c - psz];
      sXX += static_cast<float>(x * x);
      sXX -= static_cast<float>(ox * ox);
      sYY += static_cast<float>(y * y);
      sYY -= static_cast<float>(oy * oy);
      sXY += static_cast<float>(x * y);
      sXY -= static_cast<float>(ox * oy);
      sX += static_cast<float>(x);
      sX -= static_cast<float>(ox);
      sY += static_cast<float>(y);
      sY -= static_cast<float>(oy);
      // c - psz + 1 is the window's left edge, and only edges on the patch grid are kept. With
      // size 9 and stride 5 the window ending at column 13 starts at 5 and is stored.
      if ((c - psz + 1) % stride == 0) {
        auxXX[idx] = sXX;
        auxYY[idx] = sYY;
        auxXY[idx] = sXY;
        auxX[idx] = sX;
        auxY[idx] = sY;
        ++idx;
      }
    }
  }

  // Vertical running sums of the partial sums over psz rows, every stride-th
  // row; all entry columns advance together.
  float* outXX = dst_I0xx.ptr<float>();
  float* outYY = dst_I0yy.ptr<float>();
  float* outXY = dst_I0xy.ptr<float>();
  float* outX = dst_I0x.ptr<float>();
  float* outY = dst_I0y.ptr<float>();
  // Five running sums of ws entries each in one block, in the order of the pointers below.
  std::vector<float> run(5 * static_cast<size_t>(ws), 0.0f);
  float* rXX = run.data();
  float* rYY = rXX + ws;
  float* rXY = rYY + ws;
  float* rX = rXY + ws;
  float* rY = rX + ws;
  // Fills the first window with rows 0 to psz - 1; store() then writes it as patch row 0.
  for (int r = 0; r < psz; ++r) {
    const int base = r * ws;
    for (int e = 0; e < ws; ++e) {
      rXX[e] += auxXX[base + e];
      rYY[e] += auxYY[base + e];
      rXY[e] += auxXY[base + e];
      rX[e] += auxX[base + e];
      rY[e] += auxY[base + e];
    }
  }
  int row = 0;
  auto store = [&]() {
    const int base = row * ws;
    for (int e = 0; e < ws; ++e) {
      outXX[base + e] = rXX[e];
      outYY[base + e] = rYY[e];
      outXY[base + e] = rXY[e];
      outX[base + e] = rX[e];
      outY[base + e] = rY[e];
    }
    ++row;
  };
  store();
  for (int r = psz; r < h; ++r) {
    const int add = r * ws;
    // The row that leaves the window as row r enters it.
    const int sub = (r - psz) * ws;
    for (int e = 0; e < ws; ++e) {
      rXX[e] += auxXX[add + e];
      rXX[e] -= auxXX[sub + e];
      rYY[e] += auxYY[add + e];
      rYY[e] -= auxYY[sub + e];
      rXY[e] += auxXY[add + e];
      rXY[e] -= auxXY[sub + e];
      rX[e] += auxX[add + e];
      rX[e] -= auxX[sub + e];
      rY[e] += auxY[add + e];
      rY[e] -= auxY[sub + e];
    }
    // Keeps windows whose top row lies on the patch grid. For height 30, size 9 and stride 5 those
    // start at 0, 5, 10, 15 and 20, which matches hs_ = 1 + 21 / 5 = 5.
    if ((r - psz + 1) % stride == 0) store();
  }
}

// Run can be called again afterwards, because PrepareBuffers sizes and creates the buffers anew.
void DISFastFlow::Release() {
  I0s_.clear();
  I1s_.clear();
  I1s_ext_.clear();
  I0xs_.clear();
  I0ys_.clear();
  Ux_.clear();
  Uy_.clear();
  U_.release();
  Sx_.release();
  Sy_.release();
  I0xx_buf_.release();
  I0yy_buf_.release();
  I0xy_buf_.release();
  I0xx_buf_aux_.release();
  I0yy_buf_aux_.release();
  I0xy_buf_aux_.release();
}

}  // namespace zq
