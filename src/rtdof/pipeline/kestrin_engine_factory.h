// zq::factory::KestrinEngineFactory: the engine factory of the current
// generation, the only place where the pipeline's engines are made.
//
// The depth engine is zq::RTNNdepthEngine over the segmentation library and
// the CoC engine zq::PreviewComputeCocNNEngine; each call makes a new one.
// Blur version 1 makes zq::KPreviewBlurPSEngine (Poisson sample, luma on
// OpenCL), 2 zq::KPreviewBlurPDSEngine (Poisson down-sample, luma on OpenGL
// ES 3) and every other version zq::KPreviewBlurBaseEngine (CPU blur). The
// rectification manager comes from zq::MakeRectifyJacobianManager.
//
// Test seam: SetMakersForTesting installs makers that take the place of the
// library's own for the operations they are given (an empty function keeps
// the library's); tests use it to inject test doubles of the engines.
//
// Thread-safety: the factory holds no state; the makers are guarded by a
// process-wide mutex and may be replaced from any thread (the maker itself
// runs outside the mutex).
#pragma once

#include <functional>
#include <memory>

#include "rtdof/pipeline/i_engine_factory.h"

namespace zq {
namespace factory {

class KestrinEngineFactory : public IEngineFactory {
 public:
  struct Makers {
    std::function<IDepthEngine*()> depth;
    std::function<std::shared_ptr<IRectificationManager>()> rectify;
    std::function<IRealtimeBokehEngine*()> coc;
    std::function<IRealtimeBokehEngine*(int blurVersion)> blur;
  };

  KestrinEngineFactory() = default;
  ~KestrinEngineFactory() override = default;

  IDepthEngine* createDepthEngine() override;
  std::shared_ptr<IRectificationManager>* createRectifyManager() override;
  IRealtimeBokehEngine* createCocEngine() override;
  // Logs "create blur engine, verison: %d"; a new engine of that version,
  // null for a null pointer.
  IRealtimeBokehEngine* createBlurEngine(const int* blurVersion) override;

  // Installs `makers` for every factory of the process; answers the makers
  // installed before. Makers{} restores the library's engines.
  static Makers SetMakersForTesting(Makers makers);

 private:
  static Makers CurrentMakers();
};

}  // namespace factory
}  // namespace zq
