// zq::factory::IEngineFactory: makes the engines of one algorithm generation
// (depth engine, rectification manager, CoC engine, blur engine of a blur
// version). Every result is a new object that the caller owns; null when the
// generation has no such engine.
//
// Thread-safety: a factory holds no state; its operations may be called from
// any thread.
#pragma once

#include <memory>

namespace zq {

class IDepthEngine;
class IRealtimeBokehEngine;
class IRectificationManager;

namespace factory {

class IEngineFactory {
 public:
  virtual ~IEngineFactory() = default;

  virtual IDepthEngine* createDepthEngine() = 0;
  // A new heap holder of a shared pointer to a new rectification manager;
  // the depth stage takes the holder over.
  virtual std::shared_ptr<IRectificationManager>* createRectifyManager() = 0;
  virtual IRealtimeBokehEngine* createCocEngine() = 0;
  // 1 Poisson-sample blur, 2 Poisson down-sample blur, any other value the
  // CPU blur.
  virtual IRealtimeBokehEngine* createBlurEngine(const int* blurVersion) = 0;
};

}  // namespace factory
}  // namespace zq
