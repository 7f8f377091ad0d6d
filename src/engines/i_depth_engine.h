// Interface of the depth engine. The stage that holds an engine owns it and
// deletes it through the virtual destructor.
//
// Thread-safety: an engine is used by one thread at a time (its stage).
#pragma once

#include "base/ref_counter.h"
#include "engines/engine_params.h"

namespace zq {

class IDepthEngine : public RefCounter {
 public:
  ~IDepthEngine() override = default;

  // Loads the model and prepares the engine; 0 on success.
  virtual int Init(const NNDepthInitParams* params) = 0;
  // Runs one frame; 0 on success, otherwise an error code (1001: a required
  // input is empty).
  virtual int Run(NNDepthInputImgs* input, NNDepthRuntimeParams* params,
                  NNDepthOutputImgs* output) = 0;
  // Copies the model description; four times -1 before a successful Init.
  virtual int GetModelInfo(NNModelInfo* info) = 0;
};

}  // namespace zq
