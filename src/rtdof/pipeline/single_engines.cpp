/*
 * Forwards each engine request to a temporary factory and image types to the shared format code
 * table.
 */
#include "rtdof/pipeline/single_engines.h"

#include "imagehelper/yuv_format_code.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"

namespace zq {
namespace singlert {

IDepthEngine* createDepthEngine() { return factory::KestrinEngineFactory().createDepthEngine(); }

IRealtimeBokehEngine* createCocEngine() {
  return factory::KestrinEngineFactory().createCocEngine();
}

// The factory gets the address of this by-value copy, so the caller's variable stays untouched.
IRealtimeBokehEngine* createBlurEngine(int blurVersion) {
  return factory::KestrinEngineFactory().createBlurEngine(&blurVersion);
}

int toResizeFormat(int imageType) { return YuvFormatCodeOf(imageType); }

}  // namespace singlert
}  // namespace zq
