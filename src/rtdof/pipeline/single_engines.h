// The engine creation functions of the single-camera pipeline. Each answers a
// new engine owned by the caller (the stage it is installed in), or null when
// this build has none; the engines come from the generation's engine factory
// (zq::factory::KestrinEngineFactory), whose test seam reaches them too.
//
// Thread-safety: may be called from any thread.
#pragma once

#include "engines/i_depth_engine.h"
#include "engines/i_realtime_bokeh_engine.h"

namespace zq {
namespace singlert {

// The NN depth engine (zq::RTNNdepthEngine).
IDepthEngine* createDepthEngine();
// The CoC engine.
IRealtimeBokehEngine* createCocEngine();
// Logs "create blur engine, verison: %d"; a new engine: 1 the Poisson-sample
// blur, 2 the Poisson down-sample blur, any other version the CPU blur.
IRealtimeBokehEngine* createBlurEngine(int blurVersion);
// Format code of the YUV 4:2:0 resize of an image type: NV12, NV21, I420,
// YV12 give 21 to 24, every other type 22 (zq::YuvFormatCodeOf).
int toResizeFormat(int imageType);

}  // namespace singlert
}  // namespace zq
