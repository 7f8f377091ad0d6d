// The YUV 4:2:0 layout code (cvhpc::YuvFormatCode, the code of
// cvhpc::resizeYUV420) of a frame's zq::Image image type: the one table behind
// the rectification's and the single-camera pipeline's mappings.
//
// Reentrant.
#pragma once

namespace zq {

// NV12, NV21, I420 and YV12 give 21, 22, 23 and 24 (the image type plus 16);
// every other type gives 22 (NV21).
int YuvFormatCodeOf(int imageType);

}  // namespace zq
