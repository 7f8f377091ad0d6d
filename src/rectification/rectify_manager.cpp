/*
 * Keeps the concrete manager class out of its callers' sight: it is made behind the interface, and
 * the forwarding calls answer 1 for an empty pointer, a value outside the manager's listed run
 * codes.
 */
#include "rectification/rectify_manager.h"

#include "rectification/rectify_jacobian_manager.h"

namespace zq {

std::shared_ptr<IRectificationManager> MakeRectifyJacobianManager() {
  return std::make_shared<RectifyJacobianManager>();
}

int RectifyManagerInit(const std::shared_ptr<IRectificationManager>& manager,
                       const RectifyConfig* config) {
  if (!manager) return 1;
  return manager->init(config);
}

int RectifyManagerRun(const std::shared_ptr<IRectificationManager>& manager,
                      const RectifyInputImages* input, const RectifyRunParams* params,
                      RectifyOutputParams* output) {
  if (!manager) return 1;
  return manager->run(input, params, output);
}

}  // namespace zq
