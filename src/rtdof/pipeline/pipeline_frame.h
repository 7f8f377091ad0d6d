// Frame rules shared by the pivot managers and the single-camera server: the
// image layouts a pipeline carries as one matrix, the owned one-matrix copy
// of a frame that goes into a frame record, and the geometry an "OUTPUT"
// frame must have before it is written into the caller's image.
//
// Stateless free functions, callable from any thread; messages go out under
// the caller's `tag`.
#pragma once

#include <opencv2/core.hpp>

#include "dc_base/image.h"

namespace zq {
namespace internal {

// True for 8-bit NV12, NV21, I420 and YV12: the YUV 4:2:0 layouts carried as
// one matrix (luma rows, then chroma).
bool IsPipelineFrame(const Image& image);

// Logs the refusal of a frame outside those layouts: "unsupported image type:
// main(type/data type), main image returned.", with ", aux(type/data type)"
// after the main image's pair when `aux` is given.
void LogUnsupportedFrame(const char* tag, const Image& main, const Image* aux);

// The frame as one 8-bit matrix of (real height x 3 / 2) rows and real-width
// columns that owns its pixels (never a view of the image's planes). False,
// with *mat untouched, when the conversion gives anything else.
bool FrameToOwnedMat(const Image& image, cv::Mat* mat);

// Whether an output frame has the geometry of `main`'s real size (8-bit,
// single channel, real-width columns, real height x 3 / 2 rows); otherwise
// "output size(%d, %d) differs from the frame(%d, %d)." (warning) and false.
bool OutputFitsFrame(const char* tag, const cv::Mat& frame, const Image& main);

}  // namespace internal
}  // namespace zq
