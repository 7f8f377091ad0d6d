// zq::RTDofHandleList: the process-wide ordered list of the live handles of
// the exported function table.
//
// A handle is valid when it is listed and its magic number is that of a live
// handle (a null handle is the caller's test). Entries that work on a handle
// without the table's call lock (onFocused, getDetectStatus) pin it for the
// call; remove waits until no pinned call is inside before it answers, so a
// handle is never destroyed under a running call.
//
// Thread-safe: every operation takes the list's mutex; remove waits on it.
// Destroyed at unload: handles still listed are neither released nor freed.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "rtdof/rtdof_handle.h"

namespace zq {

class RTDofHandleList {
 public:
  static RTDofHandleList& Instance();

  // Listed, with the live magic number.
  bool isValid(const _YRTDofHandle* handle);
  // Appends a new handle.
  void add(_YRTDofHandle* handle);
  // Takes a valid handle out of the list, then waits until no pinned call is
  // inside it. False, with nothing changed, for a handle that is not valid.
  bool remove(_YRTDofHandle* handle);
  // Pins a valid handle for one call; false for a handle that is not valid.
  bool pin(_YRTDofHandle* handle);
  // Ends the call pin() began.
  void unpin(_YRTDofHandle* handle);

 private:
  RTDofHandleList() = default;

  // With mutex_ held.
  bool isValidLocked(const _YRTDofHandle* handle) const;

  std::mutex mutex_;
  std::condition_variable idle_;         // a handle's users fell to 0
  std::vector<_YRTDofHandle*> handles_;  // guarded by mutex_, in creation order
};

}  // namespace zq
