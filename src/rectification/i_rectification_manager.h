// zq::IRectificationManager: the stereo rectification behind the dual-camera
// depth stage. The stage initialises it on every parameter reload and runs it
// once for every frame it rectifies.
//
// Thread-safety: none. One thread (the depth stage's) calls init and run, one
// call at a time.
#pragma once

#include "rectification/rectify_config.h"
#include "rectification/rectify_input_images.h"
#include "rectification/rectify_output_params.h"
#include "rectification/rectify_run_params.h"

namespace zq {

class IRectificationManager {
 public:
  virtual ~IRectificationManager() = default;

  // Takes over the module, golden and calibration records; 0 on success.
  virtual int init(const RectifyConfig* config) = 0;
  // Rectifies one pair; reads input and settings, writes the output record.
  // 0 on success, otherwise the code of the first failing step.
  virtual int run(const RectifyInputImages* input, const RectifyRunParams* params,
                  RectifyOutputParams* output) = 0;
};

}  // namespace zq
