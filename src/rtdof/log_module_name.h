// Sets the process-wide log module name to "rt" for the library's entries
// (the exported class's constructors and the function table's create).
//
// Thread-safe: the logging service guards the name.
#pragma once

namespace zq {

void SetRtLogModuleName();

}  // namespace zq
