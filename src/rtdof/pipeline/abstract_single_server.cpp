/*
 * Clears the output through the shared RTDofData subject and passes its answer back.
 */
#include "rtdof/pipeline/abstract_single_server.h"

#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/single_rtdof_data.h"

namespace zq {
namespace singlert {

bool AbstractSingleServer::reset() { return StageSubject<RTDofData>::instance().clear_output(); }

}  // namespace singlert
}  // namespace zq
