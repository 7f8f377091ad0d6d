/*
 * Hands the fixed name "rt" to the logging service.
 */
#include "rtdof/log_module_name.h"

#include "base/logging.h"

namespace zq {

void SetRtLogModuleName() {
  logging::SetLogModuleName("rt");
}

}  // namespace zq
