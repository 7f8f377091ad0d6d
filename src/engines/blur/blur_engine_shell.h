// zq::internal::BlurEngineShell: the shell shared by the blur engines. It
// holds one implementation object (made with the shell, living exactly as
// long), checks the run-time type of the records it is handed and forwards
// Init to Impl::setRefocusParams and Run to Impl::Run, passing their codes
// through unchanged; a null or foreign record answers blur::kRecordType
// (1218) with "init_params type error!" or "input data type error!" under
// "RTBLUR", without reaching the implementation. Entry and exit of the
// constructor, the destructor, Init and Run are logged at debug severity
// under "RTBLUR" as "[<ClassName>] [enter %s]" and "[<ClassName>] [exit %s]";
// the exit of Init and Run only on the path that reached the implementation.
//
//   inline constexpr char kMyEngineName[] = "MyEngine";
//   class MyEngine final : public internal::BlurEngineShell<MyBlur, kMyEngineName> {};
//
// Impl needs int setRefocusParams(const KRTBokehInitParams&) and
// int Run(KRTBokehInputImgs&, KRTBokehRuntimeParams&, KRTBokehOutputImgs&).
//
// Ownership: the stage that installs the engine owns it and deletes it
// through the interface. The records are borrowed for the call.
// Thread-safety: driven by one stage thread at a time; no lock.
#pragma once

#include <memory>
#include <string>

#include "base/logging.h"
#include "engines/blur/blur_codes.h"
#include "engines/i_realtime_bokeh_engine.h"

namespace zq {
namespace internal {

template <typename Impl, const char* kClassName>
class BlurEngineShell : public IRealtimeBokehEngine {
 public:
  BlurEngineShell() {
    ZQ_LOGD(kShellTag, "[%s] [enter %s]", kClassName, kClassName);
    impl_ = std::make_shared<Impl>();
    ZQ_LOGD(kShellTag, "[%s] [exit %s]", kClassName, kClassName);
  }
  ~BlurEngineShell() override {
    const std::string name = std::string("~") + kClassName;
    ZQ_LOGD(kShellTag, "[%s] [enter %s]", kClassName, name.c_str());
    ZQ_LOGD(kShellTag, "[%s] [exit %s]", kClassName, name.c_str());
    impl_.reset();
  }

  BlurEngineShell(const BlurEngineShell&) = delete;
  BlurEngineShell& operator=(const BlurEngineShell&) = delete;

  int Init(RTBokehInitParams* params) override {
    ZQ_LOGD(kShellTag, "[%s] [enter %s]", kClassName, "Init");
    auto* init = dynamic_cast<KRTBokehInitParams*>(params);
    if (init == nullptr) {
      ZQ_LOGE(kShellTag, "init_params type error!");
      return blur::kRecordType;
    }
    const int code = impl_->setRefocusParams(*init);
    ZQ_LOGD(kShellTag, "[%s] [exit %s]", kClassName, "Init");
    return code;
  }

  int Run(RTBokehInputImgs* input, RTBokehRuntimeParams* params,
          RTBokehOutputImgs* output) override {
    ZQ_LOGD(kShellTag, "[%s] [enter %s]", kClassName, "Run");
    auto* in = dynamic_cast<KRTBokehInputImgs*>(input);
    auto* rt = dynamic_cast<KRTBokehRuntimeParams*>(params);
    auto* out = dynamic_cast<KRTBokehOutputImgs*>(output);
    if (in == nullptr || rt == nullptr || out == nullptr) {
      ZQ_LOGE(kShellTag, "input data type error!");
      return blur::kRecordType;
    }
    const int code = impl_->Run(*in, *rt, *out);
    ZQ_LOGD(kShellTag, "[%s] [exit %s]", kClassName, "Run");
    return code;
  }

  // The implementation object (tests).
  const Impl& impl() const { return *impl_; }

 private:
  static constexpr const char* kShellTag = "RTBLUR";
  std::shared_ptr<Impl> impl_;
};

}  // namespace internal
}  // namespace zq
