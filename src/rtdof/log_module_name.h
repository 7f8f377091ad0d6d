// Sets the process-wide log module name to "rt" for the library's entries
// (the exported class's constructors and the function table's create).
//
// Thread-safe: the writes of all entries are serialised by one mutex, so two
// first calls on different threads never write the name at the same time.
#pragma once

namespace zq {

void SetRtLogModuleName();

}  // namespace zq
