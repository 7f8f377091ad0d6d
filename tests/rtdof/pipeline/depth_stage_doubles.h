// Test doubles and frame builders for the dual-camera depth stage: a depth
// engine and a rectification manager whose behaviour a test sets, synthetic
// NV21 frames, and the real-time configuration the stage reads per frame.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "config/mecp_helper.h"
#include "config/rt_config.h"
#include "engines/i_depth_engine.h"
#include "rectification/i_rectification_manager.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "support/mecp_writer.h"
#include "support/rectify_size_rule.h"

namespace zqtest {

// Depth engine: answers the configured codes; the depth map is the left
// view's grey image (or what `make_depth` gives), the mask optional. The
// counters may be read while the stage runs; the other fields only between
// frames.
class FakeDepthEngine : public zq::IDepthEngine {
 public:
  explicit FakeDepthEngine(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~FakeDepthEngine() override {
    if (destroyed_ != nullptr) destroyed_->fetch_add(1);
  }

  int Init(const NNDepthInitParams* params) override {
    init_calls.fetch_add(1);
    init_model_dir = params->model_dir != nullptr ? params->model_dir : "";
    return init_result;
  }

  int Run(NNDepthInputImgs* input, NNDepthRuntimeParams* params,
          NNDepthOutputImgs* output) override {
    run_calls.fetch_add(1);
    last_input = *input;
    last_params = *params;
    if (run_result != 0) return run_result;
    if (make_depth) {
      output->depth_img = make_depth(*input);
    } else if (input->left_img.channels() == 3) {
      cv::cvtColor(input->left_img, output->depth_img, cv::COLOR_BGR2GRAY);
    } else {
      output->depth_img = input->left_img.clone();
    }
    if (with_mask) {
      output->mask_img = cv::Mat(output->depth_img.size(), CV_8UC1, cv::Scalar(200));
      output->mask_valid = true;
    }
    return 0;
  }

  int GetModelInfo(NNModelInfo* info) override {
    *info = NNModelInfo{};
    return 0;
  }

  int init_result = 0;
  int run_result = 0;
  bool with_mask = false;
  std::function<cv::Mat(const NNDepthInputImgs&)> make_depth;

  std::atomic<int> init_calls{0};
  std::atomic<int> run_calls{0};
  std::string init_model_dir;
  NNDepthInputImgs last_input;
  NNDepthRuntimeParams last_params;

 private:
  std::atomic<int>* destroyed_;
};

// Rectification manager: identity remap tables of the main input's size, a
// fixed camera matrix and baseline, and the configured result codes. Views
// the library's manager refuses (support/rectify_size_rule.h) get its code.
class IdentityRectifier : public zq::IRectificationManager {
 public:
  int init(const zq::RectifyConfig* config) override {
    init_calls.fetch_add(1);
    last_config = *config;
    return init_result;
  }

  int run(const zq::RectifyInputImages* input, const zq::RectifyRunParams* params,
          zq::RectifyOutputParams* output) override {
    run_calls.fetch_add(1);
    last_input = *input;
    last_run_params = *params;
    if (run_result != 0) return run_result;
    const int sizeCode = RectifySizeCode(*input, *params, EffectiveModule(last_config));
    if (sizeCode != 0) return sizeCode;
    const cv::Mat map = IdentityMap(input->main_.size());
    if (!empty_main_map) output->map_table_.map_main_ = map;
    if (!empty_aux_map) output->map_table_.map_aux_ = map.clone();
    output->map_table_.inverse_map_main_ = map.clone();
    output->camera_params_.camera_main_ = camera_main.clone();
    output->baseline_ = baseline;
    return 0;
  }

  static cv::Mat IdentityMap(const cv::Size& size) {
    cv::Mat map(size, CV_32FC2);
    for (int y = 0; y < size.height; ++y) {
      auto* row = map.ptr<cv::Vec2f>(y);
      for (int x = 0; x < size.width; ++x) row[x] = cv::Vec2f(float(x), float(y));
    }
    return map;
  }

  int init_result = 0;
  int run_result = 0;
  bool empty_main_map = false;
  bool empty_aux_map = false;
  float baseline = 12.5f;
  cv::Mat camera_main = (cv::Mat_<float>(3, 3) << 500, 0, 160, 0, 500, 120, 0, 0, 1);

  std::atomic<int> init_calls{0};
  std::atomic<int> run_calls{0};
  zq::RectifyConfig last_config;
  zq::RectifyInputImages last_input;
  zq::RectifyRunParams last_run_params;
};

// Smooth random luma with large blobs (corners survive the motion judge's
// reduction to about 100 pixels), deterministic for a seed.
inline cv::Mat BlobTexture(int rows, int cols, uint64_t seed) {
  cv::Mat small(rows / 24 + 2, cols / 24 + 2, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(small, cv::RNG::UNIFORM, 0, 256);
  cv::Mat big;
  cv::resize(small, big, cv::Size(cols + 48, rows + 48), 0, 0, cv::INTER_CUBIC);
  return big(cv::Rect(24, 24, cols, rows)).clone();
}

// Fine random luma for block matching: noise smoothed over a few pixels.
inline cv::Mat FineTexture(int rows, int cols, uint64_t seed) {
  cv::Mat noise(rows, cols, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.2);
  cv::Mat out;
  cv::normalize(noise, out, 0, 255, cv::NORM_MINMAX);
  return out;
}

// `image` moved left by `shift` columns (the last columns repeat): what the
// right camera sees of a plane `shift` pixels of disparity away.
inline cv::Mat ShiftLeft(const cv::Mat& image, int shift) {
  cv::Mat out;
  cv::copyMakeBorder(image, out, 0, 0, 0, shift, cv::BORDER_REPLICATE);
  return out(cv::Rect(shift, 0, image.cols, image.rows)).clone();
}

// One NV21 frame of the luma with neutral chroma: rows * 3 / 2 rows.
inline cv::Mat Nv21Frame(const cv::Mat& luma) {
  cv::Mat frame(luma.rows * 3 / 2, luma.cols, CV_8UC1, cv::Scalar(128));
  luma.copyTo(frame(cv::Rect(0, 0, luma.cols, luma.rows)));
  return frame;
}

// An input record of the two lumas as NV21 frames, rectification size
// rectW x rectH.
inline zq::RTDofData InputRecord(int frameCount, const cv::Mat& mainLuma, const cv::Mat& auxLuma,
                                 int rectW, int rectH, int rotation = 0) {
  zq::RTDofData r;
  r.frame_count = frameCount;
  r.rotation = rotation;
  r.f_number = 2.0f;
  r.focus_x = mainLuma.cols / 2;
  r.focus_y = mainLuma.rows / 2;
  r.main_stride_w = r.main_real_w = r.out_real_w = r.out_stride_w = mainLuma.cols;
  r.main_stride_h = r.main_real_h = r.out_real_h = r.out_stride_h = mainLuma.rows;
  r.aux_real_w = auxLuma.cols;
  r.aux_real_h = auxLuma.rows;
  r.rect_w = rectW;
  r.rect_h = rectH;
  r.main_type = 6;  // NV21
  r.aux_type = 6;
  r.images = {Nv21Frame(mainLuma), Nv21Frame(auxLuma)};
  return r;
}

// The settings of the real-time document that the depth stage reads.
struct StageSettings {
  int detect_mode = 0;
  int kframe_start = 0;
  int kframe_wait = 0;
  int kframe_small = 5;
  int kframe_features = 100;
  double kframe_ratio = 0.6;
  double kframe_move = 2.0;
  double dist_far = 3.0;
  double dist_near = 0.3;
};

// Hands a packed buffer with these settings to the configuration front; the
// stage's next frame reads them.
inline void ApplySettings(const StageSettings& s) {
  const std::string doc =
      "{\"Product\": \"P\", \"id\": \"t\", \"version\": \"1.0\", \"VUR_CONFIG\": {"
      "\"RTDOF_VERSION\": 1, \"KESTRIN_STAGE_RUN_MODE\": 1, \"DETECT_MODE\": " +
      std::to_string(s.detect_mode) +
      "}, \"ALGO_CONFIG\": {\"BLUR_VERSION\": 1, \"DIST_FAR_TIP\": " + std::to_string(s.dist_far) +
      ", \"DIST_NEAR_TIP\": " + std::to_string(s.dist_near) +
      ", \"KFRAME_START_FRAME\": " + std::to_string(s.kframe_start) +
      ", \"KFRAME_WAIT_FRAME\": " + std::to_string(s.kframe_wait) +
      ", \"KFRAME_SMALL_FRAME\": " + std::to_string(s.kframe_small) +
      ", \"KFRAME_FEATURES_COUNT\": " + std::to_string(s.kframe_features) +
      ", \"KFRAME_IMAGE_RATIO\": " + std::to_string(s.kframe_ratio) +
      ", \"KFRAME_MOVE_DISTANCE\": " + std::to_string(s.kframe_move) + "}}";
  static std::vector<uint8_t> bytes;  // the front keeps reading the buffer it decoded
  bytes = MecpWithEntry(6, "rt_vur_config", doc);
  const MecpBuffer buffer{bytes.data(), static_cast<int32_t>(bytes.size())};
  MecpHelper::Instance().SetData(&buffer);
  VurConfig vur;
  RtConfig::Instance().GetVurConfig(&vur, "default");
}

// Back to the built-in document.
inline void ResetSettings() {
  MecpHelper::Instance().Reset();
  RtConfig::Instance().Reset();
}

}  // namespace zqtest
