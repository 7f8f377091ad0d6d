// Records of the depth engine (zq::IDepthEngine): init, model information and
// per-frame parameters, input and output images. Plain structures built by
// the pipeline core; a record is used by one thread at a time.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

// Handed to zq::IDepthEngine::Init.
struct NNDepthInitParams {
  const char* model_dir = nullptr;  // model file directory, NUL-terminated; borrowed
  int32_t qcom_perf_level = 0;      // OpenCL performance level (preview key "qcom_perf_level")
  int32_t qcom_priority_level = 0;  // OpenCL priority level (preview key "qcom_priority_level")
};

// Filled by zq::IDepthEngine::GetModelInfo; -1 until the engine is initialised.
struct NNModelInfo {
  int32_t input_width = -1;
  int32_t input_height = -1;
  int32_t left_channels = -1;
  int32_t right_channels = -1;
};

// Per-frame parameters. The defaults below are the one place of the depth
// stages' and reloads' starting values; the preview keys of the same names
// override depth_erode_filter, mask_erode_filter, pow_ratio_ and
// mask_score_thresh.
struct NNDepthRuntimeParams {
  int32_t frame_num = 0;           // set by the depth stage before every run; dump names
  int32_t depth_erode_filter = 1;  // erosion size for the depth map
  int32_t mask_erode_filter = 3;   // erosion size for the subject mask
  int32_t input_num = 2;           // input images handed to the network (1 to 3)
  int32_t reserved = 1;            // set by the pipeline core
  float pow_ratio_ = 1.4f;         // exponent applied to the network output
  float mask_score_thresh = 0.45f;
};

// Five slots; the stages leave slots 1 and 3 empty.
struct NNDepthInputImgs {
  cv::Mat left_img;     // rectified main view
  cv::Mat extra_img1;   // unused
  cv::Mat right_img;    // rectified auxiliary view (dual camera only)
  cv::Mat extra_img3;   // unused
  cv::Mat remap_table;  // optional, applied to the finished depth map
};

struct NNDepthOutputImgs {
  cv::Mat raw_output;       // network output
  cv::Mat depth_img;        // depth map, 8-bit single channel (what the CoC stage consumes)
  cv::Mat mask_img;         // subject mask
  bool mask_valid = false;  // the mask is usable
};
