// zq::RTNNdepthEngine: the NN depth engine, a thin shell over one
// zq::NNDepthManager that forwards Init, Run and GetModelInfo to it. The
// shell checks nothing and logs nothing; the manager's codes pass through
// unchanged (1 when the shell holds no manager).
//
// Ownership: the stage that installs the engine owns it and deletes it through
// the interface; the manager lives exactly as long as the shell. The record
// pointers are borrowed for the call and must not be null.
// Thread-safety: driven by one stage thread at a time; no lock.
#pragma once

#include <memory>

#include "engines/depth/nn_depth_manager.h"
#include "engines/i_depth_engine.h"

namespace zq {

class RTNNdepthEngine : public IDepthEngine {
 public:
  RTNNdepthEngine();
  ~RTNNdepthEngine() override;

  int Init(const NNDepthInitParams* params) override;
  int Run(NNDepthInputImgs* input, NNDepthRuntimeParams* params,
          NNDepthOutputImgs* output) override;
  int GetModelInfo(NNModelInfo* info) override;

 private:
  std::shared_ptr<NNDepthManager> impl_;
};

}  // namespace zq
