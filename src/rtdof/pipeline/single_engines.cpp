#include "rtdof/pipeline/single_engines.h"

#include "dc_base/image.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"

namespace zq {
namespace singlert {

IDepthEngine* createDepthEngine() { return factory::KestrinEngineFactory().createDepthEngine(); }

IRealtimeBokehEngine* createCocEngine() {
  return factory::KestrinEngineFactory().createCocEngine();
}

IRealtimeBokehEngine* createBlurEngine(int blurVersion) {
  return factory::KestrinEngineFactory().createBlurEngine(&blurVersion);
}

int toResizeFormat(int imageType) {
  switch (imageType) {
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
      return imageType + 16;
    default:
      return 22;
  }
}

}  // namespace singlert
}  // namespace zq
