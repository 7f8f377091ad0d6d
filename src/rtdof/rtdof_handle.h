// _YRTDofHandle: the object behind a handle of the exported function table
// (zq/yrtdof_api.h). It owns one zq::RTDofServer, made with the handle and
// deleted by its destructor.
//
// Thread-safety: the server's own rules apply; `users` is read and changed
// only with the handle list's mutex held (zq::RTDofHandleList).
#pragma once

#include <cstdint>
#include <memory>

#include "zq/yrtdof_api.h"

#include "rtdof/rtdof_server.h"

struct _YRTDofHandle {
 public:
  // The magic number of a live handle.
  static constexpr uint16_t kAliveMagic = 0xB178;

  explicit _YRTDofHandle(std::unique_ptr<zq::RTDofServer> owned);
  // Sets the magic number to 0, then deletes the server (which stops the
  // pipeline's threads).
  virtual ~_YRTDofHandle();

  _YRTDofHandle(const _YRTDofHandle&) = delete;
  _YRTDofHandle& operator=(const _YRTDofHandle&) = delete;

  uint16_t magic = kAliveMagic;
  std::unique_ptr<zq::RTDofServer> server;
  // Calls inside the handle that hold no serialising lock (onFocused,
  // getDetectStatus); a release waits until it is 0. Guarded by the list's
  // mutex.
  int users = 0;
};
