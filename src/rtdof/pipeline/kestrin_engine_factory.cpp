/*
 * Creates the pipeline's engines, letting an installed maker replace the built-in choice for each
 * kind. Each create call first takes a copy of the process-wide makers under the mutex, then works
 * on that copy without the lock.
 */
#include "rtdof/pipeline/kestrin_engine_factory.h"

#include <mutex>
#include <utility>

#include "base/logging.h"
#include "engines/blur/kpreview_blur_base_engine.h"
#include "engines/blur/kpreview_blur_pds_engine.h"
#include "engines/blur/kpreview_blur_ps_engine.h"
#include "engines/coc/preview_compute_coc_nn_engine.h"
#include "engines/depth/rt_nn_depth_engine.h"
#include "engines/i_depth_engine.h"
#include "engines/i_realtime_bokeh_engine.h"
#include "rectification/rectify_manager.h"

namespace zq {
namespace factory {
namespace {

std::mutex g_makersMutex;
KestrinEngineFactory::Makers g_makers;  // guarded by g_makersMutex

}  // namespace

KestrinEngineFactory::Makers KestrinEngineFactory::CurrentMakers() {
  // The copy keeps the functions alive for the running call even if another thread replaces them
  // meanwhile. The mutex is not recursive, so a maker run under it could not call back into the
  // factory.
  std::lock_guard<std::mutex> lock(g_makersMutex);
  return g_makers;
}

KestrinEngineFactory::Makers KestrinEngineFactory::SetMakersForTesting(Makers makers) {
  std::lock_guard<std::mutex> lock(g_makersMutex);
  Makers previous = std::move(g_makers);
  g_makers = std::move(makers);
  return previous;
}

IDepthEngine* KestrinEngineFactory::createDepthEngine() {
  const Makers makers = CurrentMakers();
  if (makers.depth) return makers.depth();
  return new RTNNdepthEngine();
}

std::shared_ptr<IRectificationManager>* KestrinEngineFactory::createRectifyManager() {
  const Makers makers = CurrentMakers();
  // The holder is a separate heap object that the caller deletes; the manager itself lives as long
  // as some shared pointer refers to it.
  if (makers.rectify) return new std::shared_ptr<IRectificationManager>(makers.rectify());
  return new std::shared_ptr<IRectificationManager>(MakeRectifyJacobianManager());
}

IRealtimeBokehEngine* KestrinEngineFactory::createCocEngine() {
  const Makers makers = CurrentMakers();
  if (makers.coc) return makers.coc();
  return new PreviewComputeCocNNEngine();
}

IRealtimeBokehEngine* KestrinEngineFactory::createBlurEngine(const int* blurVersion) {
  // Tested before the makers are consulted, because both the log line and an injected blur maker
  // read the value.
  if (blurVersion == nullptr) {
    ZQ_LOGE("", "create blur engine failed, null version.");
    return nullptr;
  }
  ZQ_LOGD("", "create blur engine, verison: %d", *blurVersion);
  const Makers makers = CurrentMakers();
  if (makers.blur) return makers.blur(*blurVersion);
  switch (*blurVersion) {
    case 1:
      return new KPreviewBlurPSEngine();
    case 2:
      return new KPreviewBlurPDSEngine();
    default:
      return new KPreviewBlurBaseEngine();
  }
}

}  // namespace factory
}  // namespace zq
