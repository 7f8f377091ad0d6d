// zq::PossionDofFilter: the OpenGL ES 3 depth-of-field blur of a luma plane
// by its CoC map, in an off-screen EGL pbuffer context of its own.
//
//   zq::PossionDofFilter filter;
//   filter.Init(lumaSize, cocSize, 1.0f / (2 * 0.6f), 8.0f);   // once
//   cv::Mat out(lumaSize, CV_8UC1);
//   int code = filter.RunDOFFilter(out, yuvFrame, coc);         // per frame
//
// A frame costs two uploads of the luma and one of the CoC map, four
// separable 3-tap Gaussian passes at the CoC size (the first down-samples
// the luma), one 9-tap Poisson-disc gather at full size that mixes the sharp
// and the blurred luma per tap by the tap's CoC, and one read-back through a
// pixel-pack buffer. The sizes, the radius scale (source pixels to CoC
// pixels) and the maximum CoC radius (source pixels) are fixed by Init.
//
// Codes (0 success): 1201 not initialised, 1205 empty input, 1210 CoC map
// not of the initialised small size, 1214 result or source not of the
// initialised size or not 8-bit single-channel, 1215 no context or a program
// that does not build, 1216 incomplete framebuffer, 1217 GL error (or a
// read-back that cannot be mapped).
//
// Ownership: the filter owns its EGL context and every GL object; Release
// (also run by the destructor) frees them. A failed Init frees what it made.
// Thread-safety: one caller at a time, from any thread: every operation
// makes the filter's context current on the calling thread for its duration
// and gives the thread its previous binding back, so the context is never
// left current anywhere between calls.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "engines/blur/gles/gles_context.h"

namespace zq {

namespace dof {

constexpr int kOk = 0;
constexpr int kNotInitialised = 1201;
constexpr int kInputEmpty = 1205;
constexpr int kCocSize = 1210;
constexpr int kImageMismatch = 1214;
constexpr int kProgramFailed = 1215;
constexpr int kFramebufferIncomplete = 1216;
constexpr int kGlError = 1217;

constexpr int kNumTaps = 9;

}  // namespace dof

// The GLSL sources the filter builds its two programs from.
struct DofProgramTexts {
  std::string quadVertex;
  std::string gaussFragment;
  std::string dofFragment;
};
// The library's own programs (engines/blur/gles/*.glsl).
DofProgramTexts BuiltinDofProgramTexts();

class PossionDofFilter {
 public:
  PossionDofFilter();
  // With other program texts (tests of the build failure path).
  explicit PossionDofFilter(DofProgramTexts programs);
  virtual ~PossionDofFilter();

  PossionDofFilter(const PossionDofFilter&) = delete;
  PossionDofFilter& operator=(const PossionDofFilter&) = delete;

  // Makes the context and every GL object for a luma plane of `srcSize` and
  // a CoC map of `smallSize`. An initialised filter is released first.
  int Init(const cv::Size& srcSize, const cv::Size& smallSize, float radiusScale,
           float maxCocRadius);

  // Blurs the luma plane of `src` (its first srcSize.height rows,
  // srcSize.width columns) by `coc` into `result` (8-bit single-channel of
  // the source size; may be a view into a larger image).
  int RunDOFFilter(cv::Mat& result, const cv::Mat& src, const cv::Mat& coc);

  // 0, 1201, 1205, 1210 or 1214 (logged), in that order of checks.
  int CheckInput(const cv::Mat& result, const cv::Mat& src, const cv::Mat& coc);

  // The four Gaussian passes of the luma of `src` into texture B.
  // 0, 1201 (not initialised), 1214 (not a luma of the source size), 1217.
  int RunGauss(const cv::Mat& src);

  // Frees every GL object and the EGL context; the filter is then not
  // initialised. Nothing but the log lines when it is not initialised.
  void Release();

  // A new 2-D texture (level 0, unsigned bytes, linear filtering, clamped
  // to the edge) of `data` (null: undefined contents). Needs the context
  // current.
  GLuint CreateTexture(const void* data, int width, int height, GLint internalFormat,
                       GLenum format);

  bool initialised() const { return initialised_; }
  // True while the filter holds an EGL context (only between a successful
  // Init and Release).
  bool hasContext() const { return context_ != nullptr; }
  cv::Size sourceSize() const { return cv::Size(src_width_, src_height_); }
  cv::Size smallSize() const { return cv::Size(small_width_, small_height_); }
  float radiusScale() const { return _radius_scale; }
  float maxCocRadius() const { return _max_coc_radius; }
  // The tap offsets and the Gauss weights the programs are given.
  static const float (&Taps())[dof::kNumTaps][2];
  static const float (&GaussWeights())[2];

 private:
  // Uploads the luma plane of `src` into the luma texture on unit 0.
  void UploadLuma(const cv::Mat& src);
  // True when `src` holds a luma plane of the source size.
  bool IsSourceLuma(const cv::Mat& src) const;
  // Frees whatever exists of the GL objects and the context, whatever the
  // state of the filter.
  void FreeAll();
  // The programs and GL objects of Init, with the new context current.
  int InitLocked();
  int RunGaussBound(const cv::Mat& src);

  DofProgramTexts programs_;
  float taps_[dof::kNumTaps][2];
  float quad_vertices_[20];
  uint16_t quad_indices_[6];
  GlesContext* context_ = nullptr;
  int32_t src_width_ = 0;
  int32_t src_height_ = 0;
  int32_t small_width_ = 0;
  int32_t small_height_ = 0;
  float _radius_scale = 0.0f;
  float _max_coc_radius = 0.0f;
  float doubled_radius_ = 0.0f;
  bool initialised_ = false;
  int32_t gauss_weight_count_ = 2;
  float gauss_weights_[2];
};

}  // namespace zq
