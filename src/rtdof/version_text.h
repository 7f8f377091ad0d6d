// The version texts of the library, built from a server's version parts;
// shared by zq::RTDof and the exported function table.
//
// Thread-safety: reentrant.
#pragma once

#include <string>

#include "rtdof/base_version.h"

namespace zq {

// "<name>.<code>.<tag><sub code>+r<build stamp>.<commit>", e.g.
// "2.0.0.0000.A0000+r21062314.70f67d0e".
std::string BuildVersionText(const BaseVersion& version);

// The version text followed by the edition, the build stamp, the customer
// line and a closing line, one per line.
std::string BuildFullVersionText(const BaseVersion& version);

}  // namespace zq
