// Debug image dumps: intermediate images of the pipeline written to files in
// the dump directory for inspection on the device. DumpMat writes a JPEG
// picture, DumpImage the raw planes of a zq::Image. Whether a feature's dumps
// are on, the file-name prefixes and the directory come from the dump
// switches (base/debug_dump.h). Caller-given name texts never leave that
// directory: a "/" in them becomes "_".
//
// Messages go through the library log under the tag "DUMP".
//
// Thread-safety: both writers may be called from any thread. The file-name
// time stamp, shared by all dumps, has a mutex of its own, never held with
// those of the switches.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "dc_base/image.h"

namespace zq {

// Writes `mat` as "<dir>/<prefix><stamp>_r<rotation>[_<suffix>][_f<frame>].jpg".
// `imageType` (zq::Image::ImageType) and `dataType` (zq::Image::DataType)
// describe the matrix: GRAY of 32-bit float or 16-bit data is min-max
// normalised to 8 bits, RGB/RGBA and the YUV layouts (4:2:0 as rows x 3/2 rows
// of one channel, 4:2:2 as two channels, P010 16-bit) are converted to BGR.
// `refreshTime` takes a new time stamp first; the frame tag is added when
// `withFrame` is set and `frameIndex` is not 0. Answers the JPEG writer's
// result; false, with a message, for a feature switched off, an empty matrix,
// an unsupported type, a missing directory or a name longer than 511
// characters (false without a message when the security test refuses).
bool DumpMat(const cv::Mat& mat, int featureId, const char* suffix, bool refreshTime, int rotation,
             int imageType, int dataType = 0, bool withFrame = false, size_t frameIndex = 0);

// Writes the planes of `image` raw as
// "<dir>/<prefix><stamp>_<realW>x<realH>_<W>x<H>_r<rotation>_[<suffix>][_f<exif time>].<TYPE>",
// the extension naming the image type (".NV21", ..., ".data" for an unknown
// one). Planes are written one after the other, for YV12 in store mode 2 as
// Y, V, U. A GRAY image in store mode 1 or 2 writes its first plane alone;
// any other type without chroma planes in store mode 1 or 2 leaves an empty
// file and answers true. Answers false, with a message, for a refused dump,
// an empty image, a file that cannot be opened or a short write.
bool DumpImage(const Image& image, int featureId, const char* suffix, bool refreshTime,
               bool withFrame);

}  // namespace zq
