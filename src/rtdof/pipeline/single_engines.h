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
// Logs "create blur engine, verison: %d"; 1 a new Poisson-sample blur
// engine; the Poisson down-sample blur (2) and the CPU blur (any other
// version) are not part of this build (null).
IRealtimeBokehEngine* createBlurEngine(int blurVersion);
// Format code of the YUV 4:2:0 resize of an image type: NV12, NV21, I420,
// YV12 give 21 to 24, every other type 22 (zq::YuvFormatCodeOf).
int toResizeFormat(int imageType);

}  // namespace singlert
}  // namespace zq
