/*
 * Keeps handle removal and calls made without the table's lock apart, using one mutex, a list and
 * a user count per handle. Such a call is bracketed by pin and unpin, while remove unlists the
 * handle and then sleeps until its count drains.
 */
#include "rtdof/rtdof_handle_list.h"

#include <algorithm>

namespace zq {

RTDofHandleList& RTDofHandleList::Instance() {
  static RTDofHandleList list;
  return list;
}

bool RTDofHandleList::isValidLocked(const _YRTDofHandle* handle) const {
  // The pointer is compared first: nothing is read through a handle that is
  // not listed.
  return std::find(handles_.begin(), handles_.end(), handle) != handles_.end() &&
         handle->magic == _YRTDofHandle::kAliveMagic;
}

bool RTDofHandleList::isValid(const _YRTDofHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return isValidLocked(handle);
}

void RTDofHandleList::add(_YRTDofHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  handles_.push_back(handle);
}

bool RTDofHandleList::remove(_YRTDofHandle* handle) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!isValidLocked(handle)) return false;
  handles_.erase(std::find(handles_.begin(), handles_.end(), handle));
  // Already unlisted, the handle refuses new pins, so its count can only fall. The wait gives up
  // the mutex, which unpin needs.
  idle_.wait(lock, [handle] { return handle->users == 0; });
  return true;
}

bool RTDofHandleList::pin(_YRTDofHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isValidLocked(handle)) return false;
  ++handle->users;
  return true;
}

void RTDofHandleList::unpin(_YRTDofHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removers of different handles share idle_, so all wake and recheck their own count.
  if (--handle->users == 0) idle_.notify_all();
}

}  // namespace zq
