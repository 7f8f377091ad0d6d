// DofProxy: the process-wide holder of the one zq::RTDofServer shared by all
// zq::RTDof objects, and of the run token.
//
// make() creates the proxy and its server on the first call and counts one
// reference per call; release() drops one, and the call that drops the last
// deletes the proxy and the server. The count counts implementation records
// of zq::RTDof, not their copies.
//
// The run token is the id of the thread that owns the current setImages-run
// pair: takeToken() returns once the calling thread holds it (sleeping while
// another thread does), returnToken() frees it. A holder that stays outside
// setImages and run for kTokenTakeoverTimeout after its setImages returned
// (a thread that never calls run) loses the token to a waiting thread, with
// a warning; a holder inside one of the two calls is never taken over.
//
// Thread-safety: make and release change the count and create or delete the
// proxy under one mutex (the proxy mutex), so a make that overlaps the final
// release either keeps the proxy alive or builds a new one, never hands out
// one being deleted. The server's construction and destruction run on the
// calling thread with that mutex held. The token and its holder's state are
// guarded by a mutex of their own, held only inside the token operations
// (never together with the proxy mutex or the API lock of zq::RTDof). No
// exception leaves make.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <zq/rtdof.h>

#include "rtdof/rtdof_server.h"

class DofProxy {
 public:
  // The proxy, created with its server on the first call; null (after a
  // logged reason) when the server could not be built or runs no pipeline
  // because another server of the process holds it (zq::PipelineSlot).
  static DofProxy* make();
  // Drops one reference; the last one deletes the proxy and the server.
  static void release();

  // Builds the server; token free.
  DofProxy();
  // Logs "dtor" and deletes the server (stopping the pipeline's threads).
  ~DofProxy();

  DofProxy(const DofProxy&) = delete;
  DofProxy& operator=(const DofProxy&) = delete;

  zq::RTDofServer* getServer() const { return server_.get(); }

  // How long a holder may stay outside setImages and run before a waiting
  // thread takes the token over.
  static constexpr std::chrono::milliseconds kTokenTakeoverTimeout{zq::RTDof::kRunTokenTimeoutMs};

  // Returns when the calling thread holds the run token (sleeping while
  // another thread does, at most until that holder has stayed outside a call
  // for kTokenTakeoverTimeout). A thread that already holds it keeps it. The
  // holder counts as inside a call until markHolderIdle.
  void takeToken();
  // The calling thread's setImages has returned: when it holds the token,
  // the holder's idle time starts.
  void markHolderIdle();
  // The calling thread's run begins: when it holds the token, the holder
  // counts as inside a call again.
  void markHolderBusy();
  // Frees the token, whichever thread calls it, unless another thread holds
  // it and is inside setImages or run (a late run of a thread whose token was
  // taken over).
  void returnToken();

 private:
  std::unique_ptr<zq::RTDofServer> server_;

  std::mutex token_mutex_;
  std::condition_variable token_cv_;                  // signalled when the holder's state changes
  pthread_t token_ = 0;                               // guarded by token_mutex_; 0: free
  bool holder_in_call_ = false;                       // guarded by token_mutex_
  std::chrono::steady_clock::time_point idle_since_;  // guarded by token_mutex_
};
