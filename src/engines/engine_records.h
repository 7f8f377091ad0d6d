// Records passed to the CoC and blur engines through zq::IRealtimeBokehEngine:
// four polymorphic bases without fields, and the four records of the current
// generation derived from them. The engines check the dynamic type of every
// record they are handed.
//
// Plain value objects: fields are set and read directly. Image fields are
// cv::Mat headers that share pixel buffers (reference counted); filling a
// record copies no pixels. A record is used by one thread at a time.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zq {

class RTBokehInitParams {
 public:
  virtual ~RTBokehInitParams() = default;
};

class RTBokehInputImgs {
 public:
  virtual ~RTBokehInputImgs() = default;
};

class RTBokehRuntimeParams {
 public:
  virtual ~RTBokehRuntimeParams() = default;
};

class RTBokehOutputImgs {
 public:
  virtual ~RTBokehOutputImgs() = default;
};

// Init record of the CoC and blur engines, filled from the preview parameters
// (sections "Coc" and "Refocus") at every parameter reload. Every field comes
// from the configuration; the zeros below only keep an unfilled record
// defined.
class KRTBokehInitParams : public RTBokehInitParams {
 public:
  ~KRTBokehInitParams() override = default;

  int32_t max_blur_size = 0;     // CoC engine
  int32_t edge_filter_size = 0;  // CoC engine: box filter size over the CoC map
  int32_t track_motion = 0;      // CoC engine: >= 1 follows camera motion between depth updates
  float bg_cut_ratio = 0.0f;     // CoC engine
  float bg_pow_ratio = 0.0f;     // CoC engine
  float last_coc_ratio = 0.0f;   // CoC engine
  float max_weight = 0.0f;       // CoC engine
  bool b_smooth_coc = false;     // CoC engine
  bool b_blur_fg = false;        // CoC engine
  int32_t blur_level = 0;        // blur engines (modulo 3; the CPU engine modulo 6)
  int32_t downsample_ratio = 0;  // blur engines; the CoC engine's down-sampling scale
  int32_t sample_num = 0;        // Poisson-sample engine
  bool b_blur_uv = false;        // blur engines: blur the chroma planes too
  bool erode_fg = false;         // CPU blur engine
  int32_t blur_version = 0;      // CPU blur engine
};

// Per-frame images. A default record holds seven empty images.
class KRTBokehInputImgs : public RTBokehInputImgs {
 public:
  ~KRTBokehInputImgs() override = default;

  cv::Mat src_img;         // main frame: 8-bit YUV 4:2:0, 3/2 real height rows (blur engines)
  cv::Mat coc_img;         // CoC map to blur by, 8-bit single channel (blur engines)
  cv::Mat depth_img;       // depth map (CoC engine)
  cv::Mat cur_main_img;    // current luma resized to depth_img's size (CoC engine)
  cv::Mat depth_main_img;  // luma of the frame the depth map was computed on (CoC engine)
  cv::Mat main_k;          // main camera matrix, empty when none is available (CoC engine)
  cv::Mat mask_img;        // subject mask, carried on by the dual-camera CoC stage
};

// Per-frame scalars. A default record holds tpos (0, 0) and an empty
// valid_roi_y; the stages set every other field their engine reads before each
// run (zero until then).
class KRTBokehRuntimeParams : public RTBokehRuntimeParams {
 public:
  ~KRTBokehRuntimeParams() override = default;

  int32_t frame_idx = 0;        // frame number of the current input frame
  int32_t depth_frame_idx = 0;  // frame number the depth map was computed on
  float f_number = 0.0f;        // blur engines
  float baseline = 0.0f;        // CoC engine
  cv::Point tpos{0, 0};         // focus point scaled into the depth map
  int32_t yuv_format = 0;       // main image type minus 5: NV12 0, NV21 1, I420 2, YV12 3
  cv::Rect valid_roi_y;         // real region of the luma plane
  bool disp_update = false;     // the depth map is new since the CoC engine's last run
  bool is_human = false;        // mask-valid flag of the depth record (reported only)
};

// Per-frame outputs.
class KRTBokehOutputImgs : public RTBokehOutputImgs {
 public:
  ~KRTBokehOutputImgs() override = default;

  cv::Mat dst_img;  // blurred frame, same layout and size as src_img
  cv::Mat coc_img;  // CoC map, 8-bit single channel, real height x real width
};

}  // namespace zq
