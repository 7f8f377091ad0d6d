// The library's own view of the exported image function table.
//
// zyr_image_get_apis_lite (declared in zq/yimage_api.h) fills a caller's table;
// GetImageApis fills one process-wide table on first use, which the function
// table of the pipeline and the handle conversions (image_handle.h) read
// handles through.
//
// Thread-safe: any thread may call GetImageApis; the first fill runs under a
// recursive mutex, later calls read a release/acquire flag and take no lock.
#pragma once

#include "zq/yimage_api.h"

namespace zq {

// The process-wide table, or null when it could not be filled (logged; the
// next call tries again).
const YImageApis* GetImageApis();

}  // namespace zq
