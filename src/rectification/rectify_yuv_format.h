// The YUV 4:2:0 layout code of the frame resizer (cvhpc::resizeYUV420) for the
// image type of the main frame.
//
// Reentrant.
#pragma once

namespace zq {

// zq::Image::ImageType NV12 (5), NV21 (6), I420 (7), YV12 (8) give 21, 22, 23,
// 24; every other type gives 22 (NV21). The table is zq::YuvFormatCodeOf
// (imagehelper/yuv_format_code.h).
int ToRectifyYuvFormat(int imageType);

}  // namespace zq
