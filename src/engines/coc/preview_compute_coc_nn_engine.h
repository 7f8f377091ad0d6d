// zq::PreviewComputeCocNNEngine: the CoC engine, a thin shell over one
// zq::PreviewCalcCocNN. It checks the run-time type of the records it is
// handed, forwards Init and Run to the calculator and passes its codes
// through unchanged; a null or foreign record answers 1115 ("init_params type
// error!" or "input data type error!" under the tag "RTBLUR") without
// reaching the calculator. Entry and exit are logged at debug severity under
// "RTCOC".
//
// Ownership: the stage that installs the engine owns it and deletes it
// through the interface; the calculator lives exactly as long as the shell.
// The records are borrowed for the call. Thread-safety: driven by one stage
// thread at a time; no lock.
#pragma once

#include <memory>

#include "engines/coc/preview_calc_coc_nn.h"
#include "engines/i_realtime_bokeh_engine.h"

namespace zq {

class PreviewComputeCocNNEngine : public IRealtimeBokehEngine {
 public:
  PreviewComputeCocNNEngine();
  ~PreviewComputeCocNNEngine() override;

  int Init(RTBokehInitParams* params) override;
  int Run(RTBokehInputImgs* input, RTBokehRuntimeParams* params,
          RTBokehOutputImgs* output) override;

 private:
  std::shared_ptr<PreviewCalcCocNN> impl_;
};

}  // namespace zq
