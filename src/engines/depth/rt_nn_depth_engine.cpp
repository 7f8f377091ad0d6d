/*
 * Passes each call on to the one manager made in the constructor; Init and Run dereference their
 * pointers on the way, so null is not allowed there, while GetModelInfo hands its pointer on as it
 * is.
 */
#include "engines/depth/rt_nn_depth_engine.h"

namespace zq {
namespace {

constexpr int kNoImplementation = 1;

}  // namespace

RTNNdepthEngine::RTNNdepthEngine() : impl_(nullptr) { impl_ = std::make_shared<NNDepthManager>(); }

RTNNdepthEngine::~RTNNdepthEngine() { impl_.reset(); }

int RTNNdepthEngine::Init(const NNDepthInitParams* params) {
  if (!impl_) return kNoImplementation;
  return impl_->Init(*params);
}

int RTNNdepthEngine::Run(NNDepthInputImgs* input, NNDepthRuntimeParams* params,
                         NNDepthOutputImgs* output) {
  if (!impl_) return kNoImplementation;
  return impl_->Run(*input, *params, *output);
}

int RTNNdepthEngine::GetModelInfo(NNModelInfo* info) {
  if (!impl_) return kNoImplementation;
  return impl_->GetModelInfo(info);
}

}  // namespace zq
