// Debug dump switches: whether intermediate images of the pipeline are
// written to files for inspection on the device, and where. The writers
// themselves (DumpMat, DumpImage) are in imagehelper/image_dump.h.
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
// "debug.zq.dump.path" or else the storage directory.
//
// Messages go through the library log under the tag "DUMP".
//
// Thread-safety: every operation may be called from any thread. The switch
// and security caches have a mutex each (taken in that order); the dump path
// has a third one, never held with the others.
#pragma once

#include <string>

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

// Whether the property (default "0") reads as the decimal number 1.
bool GetPropertySwitch(const char* name);

}  // namespace zq
