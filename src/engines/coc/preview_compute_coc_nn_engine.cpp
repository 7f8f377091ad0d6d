/*
 * Adapts the generic engine interface to the CoC calculator: each call narrows its base-class
 * record pointers and only then passes them on as references. The constructor creates the
 * calculator, so Init and Run can use impl_ without testing it. A failed cast returns early with
 * coc::kRecordType.
 */
#include "engines/coc/preview_compute_coc_nn_engine.h"

#include "base/logging.h"
#include "engines/coc/coc_codes.h"

namespace zq {
namespace {

// Entry and exit traces use this tag while record type errors use kErrorTag, so a log filter on
// one of them misses the other.
constexpr const char* kTag = "RTCOC";
constexpr const char* kErrorTag = "RTBLUR";

}  // namespace

PreviewComputeCocNNEngine::PreviewComputeCocNNEngine() : impl_(nullptr) {
  ZQ_LOGD(kTag, "[PreviewComputeCocNNEngine] [enter %s]", "PreviewComputeCocNNEngine");
  impl_ = std::make_shared<PreviewCalcCocNN>();
  ZQ_LOGD(kTag, "[PreviewComputeCocNNEngine] [exit %s]", "PreviewComputeCocNNEngine");
}

PreviewComputeCocNNEngine::~PreviewComputeCocNNEngine() {
  ZQ_LOGD(kTag, "[PreviewComputeCocNNEngine] [enter %s]", "~PreviewComputeCocNNEngine");
  ZQ_LOGD(kTag, "[PreviewComputeCocNNEngine] [exit %s]", "~PreviewComputeCocNNEngine");
  impl_.reset();
}

int PreviewComputeCocNNEngine::Init(RTBokehInitParams* params) {
  ZQ_LOGD(kTag, "[RefocusComputeCocEngine] [enter %s]", "Init");
  // dynamic_cast yields null for a null pointer as well as for a record of another type, so one
  // test covers both.
  auto* init = dynamic_cast<KRTBokehInitParams*>(params);
  if (init == nullptr) {
    ZQ_LOGE(kErrorTag, "init_params type error!");
    return coc::kRecordType;
  }
  const int code = impl_->Init(*init);
  ZQ_LOGD(kTag, "[RefocusComputeCocEngine] [exit %s]", "Init");
  return code;
}

int PreviewComputeCocNNEngine::Run(RTBokehInputImgs* input, RTBokehRuntimeParams* params,
                                   RTBokehOutputImgs* output) {
  ZQ_LOGD(kTag, "[RefocusComputeCocEngine] [enter %s]", "Run");
  auto* in = dynamic_cast<KRTBokehInputImgs*>(input);
  auto* rt = dynamic_cast<KRTBokehRuntimeParams*>(params);
  auto* out = dynamic_cast<KRTBokehOutputImgs*>(output);
  // All three results are tested before any is dereferenced, since Run receives them as
  // references.
  if (in == nullptr || rt == nullptr || out == nullptr) {
    ZQ_LOGE(kErrorTag, "input data type error!");
    return coc::kRecordType;
  }
  const int code = impl_->Run(*in, *rt, *out);
  ZQ_LOGD(kTag, "[RefocusComputeCocEngine] [exit %s]", "Run");
  return code;
}

}  // namespace zq
