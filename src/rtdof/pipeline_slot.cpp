/*
 * Keeps one process-wide flag per pipeline kind; a slot claims a kind by turning its flag from
 * false to true and remembers it in kind_, so a refused slot has nothing to clear.
 */
#include "rtdof/pipeline_slot.h"

#include <atomic>

namespace zq {

namespace {

constexpr int kKinds = 2;

// One flag per kind: true while a slot holds it.
std::atomic<bool> g_held[kKinds] = {};

bool IsKnownKind(int kind) { return kind >= 0 && kind < kKinds; }

}  // namespace

PipelineSlot::~PipelineSlot() { release(); }

bool PipelineSlot::acquire(int kind) {
  release();
  if (!IsKnownKind(kind)) return false;
  bool expected = false;
  // Test and set are one atomic step, so of two racing slots only one succeeds.
  if (!g_held[kind].compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return false;
  }
  kind_ = kind;
  return true;
}

void PipelineSlot::release() {
  if (kind_ < 0) return;
  g_held[kind_].store(false, std::memory_order_release);
  kind_ = -1;
}

bool PipelineSlot::IsHeld(int kind) {
  return IsKnownKind(kind) && g_held[kind].load(std::memory_order_acquire);
}

}  // namespace zq
