// zq::PipelineSlot: a server's claim on the pipeline of one kind (1 the
// dual-camera, 0 the single-camera pipeline).
//
// The channel sets of a pipeline kind are process-wide, and so is the
// configuration they read: two live pipelines of one kind (two handles of the
// function table, or the exported class and a handle) would publish into the
// same channels and take each other's frames. At most one slot per kind is
// held at a time; a server whose slot is refused builds no pipeline.
//
// Thread-safety: acquire and release may be called from any thread on
// different slots; one slot object is used by one thread at a time (its
// owner serialises them). IsHeld may be asked from any thread.
#pragma once

namespace zq {

class PipelineSlot {
 public:
  PipelineSlot() = default;
  // Releases the kind held.
  ~PipelineSlot();

  PipelineSlot(const PipelineSlot&) = delete;
  PipelineSlot& operator=(const PipelineSlot&) = delete;

  // Takes the kind (after releasing the kind held, if any). False when another
  // slot holds it or the kind is not 0 or 1; the slot then holds nothing.
  bool acquire(int kind);
  // Lets the kind go; nothing when none is held.
  void release();
  bool held() const { return kind_ >= 0; }

  // Whether some slot of the process holds the kind.
  static bool IsHeld(int kind);

 private:
  int kind_ = -1;  // -1: nothing held
};

}  // namespace zq
