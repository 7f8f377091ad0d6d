// DofProxy: the process-wide holder of the one zq::RTDofServer shared by all
// zq::RTDof objects, and of the run token.
//
// make() creates the proxy and its server on the first call and counts one
// reference per call; release() drops one, and the call that drops the last
// deletes the proxy and the server. The count counts implementation records
// of zq::RTDof, not their copies.
//
// The run token is the id of the thread that owns the current setImages-run
// pair: takeToken() returns once the calling thread holds it (waiting while
// another thread does), returnToken() frees it.
//
// Thread-safety: make and release change the count and create or delete the
// proxy under one mutex (the proxy mutex), so a make that overlaps the final
// release either keeps the proxy alive or builds a new one, never hands out
// one being deleted. The server's construction and destruction run on the
// calling thread with that mutex held. The token is atomic; only its first
// taking goes through the proxy mutex. No exception leaves make.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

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

  // Returns when the calling thread holds the run token. A thread that
  // already holds it keeps it.
  void takeToken();
  // Frees the token, whichever thread holds it.
  void returnToken();

 private:
  std::unique_ptr<zq::RTDofServer> server_;
  std::atomic<pthread_t> token_{0};  // 0: free
};
