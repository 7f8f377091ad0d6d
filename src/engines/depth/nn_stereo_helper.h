// zq::NNStereoHelper: the binding of the imported segmentation library
// (engines/depth/zyr_segment_api.h), the system's only contact with it.
//
// Construction fetches the library's function table and creates a handle;
// Init hands the library the OpenCL hints and the three files of one model set
// and reads back the model's input size and channel counts; Run brings one,
// two or three images to the model's size and channels, runs the network and
// converts the maps it reports (mask, hole, hair, hand) and its two scores
// into an NNStereoOutput at the size the caller asks for. Every converted map
// is memory of the output record, never the library's.
//
// Messages go out under the tag "dc_nnstereo_helper". Codes: 2002 model path,
// 2004 no handle or no successful Init, 2005 the library's run failed, 2006 an
// input image empty, 2008 the OpenCL hints refused, 2009 an unusable model
// size or channel count, -1 an input count outside 1..3.
//
// Ownership: the binding owns its library handle (destroyed with it).
// Thread-safety: one binding is used by one thread at a time; the binding has
// no lock and no state shared with other bindings.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <opencv2/core.hpp>

#include "engines/depth/zyr_segment_api.h"
#include "engines/engine_params.h"

// Model sets of the library.
enum NNModelMode : int32_t {
  NN_MODEL_CAPTURE = 0,
  NN_MODEL_PREVIEW = 1,
  NN_MODEL_FUSION = 2,
  NN_MODEL_LDC_PRE = 3,
  NN_MODEL_LDC_CAP = 4,
  NN_MODEL_SEGMENT = 5,
};

// Images for the network: 8-bit, one or three channels (three-channel data is
// BGR). The guide is read by the three-image path only.
struct NNStereoInput {
  cv::Mat left;
  cv::Mat right;
  cv::Mat guide;
};

struct NNStereoParams {
  int32_t input_count = 2;     // 1 to 3: selects the path
  int32_t width = -1;          // output map width; -1 with height -1 keeps the model size
  int32_t height = -1;         // output map height
  int32_t rotation_angle = 0;  // rotation angle code handed to the library
};

// Converted maps are 32-bit float, single channel. Only the maps the library
// reports are written; the scores always. The *_ref fields share the data of
// the maps of the same name.
struct NNStereoOutput {
  cv::Mat mask;
  cv::Mat hole;
  cv::Mat hair;
  cv::Mat hand;
  float score = -1.0f;
  float saliency_score = -1.0f;
  cv::Mat mask_ref;
  cv::Mat hair_ref;
  cv::Mat hand_ref;
  cv::Mat hole_ref;
};

namespace zq {

class NNStereoHelper {
 public:
  // Never fails; a missing table or handle is logged and makes Init and Run
  // answer 2004.
  NNStereoHelper();
  // Destroys the library handle when the table was obtained.
  ~NNStereoHelper();

  NNStereoHelper(const NNStereoHelper&) = delete;
  NNStereoHelper& operator=(const NNStereoHelper&) = delete;

  // Loads the model set of *mode from params->model_dir (again only when the
  // directory text changed), applies the OpenCL hints when both lie in 0..2,
  // and on success writes the model description into `info` (may be null).
  // 0, 2002, 2004, 2008 or 2009.
  int32_t Init(const NNDepthInitParams& params, const int32_t* mode, NNModelInfo* info);
  // 0, 2004, 2005, 2006 or -1; `out` is unchanged on failure.
  int32_t Run(const NNStereoInput& in, const NNStereoParams& params, NNStereoOutput& out);

 private:
  int32_t SingleInput(const NNStereoInput& in, const NNStereoParams& params, NNStereoOutput& out);
  int32_t DoubleInput(const NNStereoInput& in, const NNStereoParams& params, NNStereoOutput& out);
  int32_t TripleInput(const NNStereoInput& in, const NNStereoParams& params, NNStereoOutput& out);
  // How the maps of a run come back to the orientation of the inputs.
  enum class TurnBack {
    kNone,            // as they are
    kQuarter,         // turned by 270 degrees (the inputs were turned by 90)
    kTriple,          // hole and hand turned by 360 - mask angle
    kTripleReshaped,  // as kTriple, mask and hair reinterpreted as model_w_ rows
  };
  // Runs the library on the prepared records, converts the maps it reports
  // and copies the scores into `out`; 0 or 2005 (`out` unchanged).
  int32_t RunLibrary(const ZyrSegmentRunParams& runParams, const ZyrSegmentImageList& list,
                     const NNStereoParams& params, TurnBack turnBack, int32_t maskAngle,
                     std::chrono::steady_clock::time_point start, ZyrSegmentOutput* output,
                     NNStereoOutput& out);
  // Converts `image` to `channels` (1 or 3) when it has the other count.
  static cv::Mat ToChannels(const cv::Mat& image, int channels);

  int16_t model_w_ = 0;  // written by Init (GetModelSize)
  int16_t model_h_ = 0;
  uint8_t left_ch_ = 1;
  uint8_t right_ch_ = 1;
  bool handle_valid_ = false;
  bool model_ready_ = false;  // the last Init that read the model description succeeded
  std::string model_dir_;     // directory (with "/" appended) of the loaded model set
  ZyrSegmentApis apis_{};
  void* handle_ = nullptr;
  std::map<NNModelMode, std::string> model_names_;
  std::map<NNModelMode, std::string> policy_names_;
  std::map<NNModelMode, std::string> cache_names_;
};

}  // namespace zq
