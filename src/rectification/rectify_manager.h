// Making the rectification manager, and the null-safe calls through the
// shared pointer with which the depth stage holds it.
//
// Reentrant; the calls have the thread rules of the manager they reach.
#pragma once

#include <memory>

#include "rectification/i_rectification_manager.h"

namespace zq {

// The only place a rectification manager is made: a new
// zq::RectifyJacobianManager.
std::shared_ptr<IRectificationManager> MakeRectifyJacobianManager();

// manager->init(config), or 1 when the pointer is empty.
int RectifyManagerInit(const std::shared_ptr<IRectificationManager>& manager,
                       const RectifyConfig* config);
// manager->run(input, params, output), or 1 when the pointer is empty.
int RectifyManagerRun(const std::shared_ptr<IRectificationManager>& manager,
                      const RectifyInputImages* input, const RectifyRunParams* params,
                      RectifyOutputParams* output);

}  // namespace zq
