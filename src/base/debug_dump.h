// Debug dumps: intermediate images of the pipeline written to files for
// inspection on the device.
//
// A dump is named by a 32-bit feature id. Bits 4 to 30 name the feature and
// choose the file-name prefix ("RTDOF_" for 0x200, "DEPTH_" for 0x20, ...);
// bits 0 to 3 mark a sensitive dump that also needs the security property
// ("debug.zq.dump.security" set to "off"). A feature is switched on when every
// bit of its id is set in "persist.zq.dump" OR "debug.zq.dump" (decimal).
//
// From zq::EnableDebugCache on (called by every server construction) the
// decisions are cached per id until the next EnableDebugCache, so property
// changes are seen from the next server onwards.
//
// Files go to GetDumpPath(): "<base>/zqDump", where the base is the property
// "debug.zq.dump.path" or else the storage directory. DumpMat writes a JPEG
// picture, DumpImage the raw planes of a zq::Image. Caller-given name texts
// never leave that directory: a "/" in them becomes "_".
//
// Messages go through the library log under the tag "DUMP".
//
// Thread-safety: every operation may be called from any thread. The switch
// and security caches have a mutex each (taken in that order); the dump path
// and the file-name time stamp share a third one, never held with the others.
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

#include "dc_base/image.h"

namespace zq {

// Freezes the logging settings and starts caching, with empty caches.
void EnableDebugCache();
// Unfreezes the logging settings, empties the caches and stops caching.
void DisableDebugCache();

// The dump directory without a trailing "/", or "" when there is none. The
// text is a copy owned by the calling thread, valid until its next call.
const char* GetDumpPath();

// Whether the feature's dumps are switched on (security test included).
bool IsDumpEnabled(int featureId);
// Whether the security property lets the feature's dumps through: always for
// an id whose low four bits are 0.
bool IsDumpAllowed(int featureId);

// The file-name prefix of a feature id already masked with 0x7FFFFFF0 (exact
// match; "DUMP_" for an id without one).
std::string GetDumpPrefix(int maskedFeatureId);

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

// Whether the property (default "0") reads as the decimal number 1.
bool GetPropertySwitch(const char* name);

}  // namespace zq
