/*
 * Ties a server's lifetime to its handle, ending with the server's deletion.
 */
#include "rtdof/rtdof_handle.h"

#include <utility>

_YRTDofHandle::_YRTDofHandle(std::unique_ptr<zq::RTDofServer> owned) : server(std::move(owned)) {}

_YRTDofHandle::~_YRTDofHandle() {
  magic = 0;
  server.reset();
}
