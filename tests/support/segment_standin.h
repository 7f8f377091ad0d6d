// Test helpers over the stand-in segmentation library
// (platform/zyr_segment): model sets written into a directory, and a scope
// that installs failure and output hooks and reads back what the library's
// entries were called with.
//
//   zqtest::TempDir dir;
//   ASSERT_TRUE(zqtest::WriteSegmentModel(dir.path(), zqtest::SegmentSpec(160, 120)));
//   zqtest::ScopedSegmentHooks hooks;
//   hooks.hooks.run_result = 7;
//   hooks.Apply();                      // the library's Run now answers 7
//   EXPECT_EQ(hooks.Record().run_calls, 1);
//
// Header-only. The hooks are process-wide: one scope at a time.
#pragma once

#include <string>

#include <zyr_segment/zyr_segment_standin.h>

namespace zqtest {

// A model set of the given size; disparity range 0..numDisparities.
inline ZyrSegmentModelSpec SegmentSpec(int width, int height, int leftChannels = 3,
                                       int rightChannels = 1, int numDisparities = 32,
                                       int blockSize = 5) {
  return ZyrSegmentModelSpec{width, height,         leftChannels, rightChannels,
                             0,     numDisparities, blockSize};
}

// Writes "<dir>/<set>_model", "_cache" and "_policy".
inline bool WriteSegmentModel(const std::string& dir, const ZyrSegmentModelSpec& spec,
                              const char* set = "preview") {
  return zyr_segment_write_model(dir.c_str(), set, &spec) == 0;
}

// Resets the library's hooks and counts on entry and on exit.
class ScopedSegmentHooks {
 public:
  ScopedSegmentHooks() {
    zyr_segment_standin_reset();
    zyr_segment_standin_default_hooks(&hooks);
  }
  ~ScopedSegmentHooks() { zyr_segment_standin_reset(); }
  ScopedSegmentHooks(const ScopedSegmentHooks&) = delete;
  ScopedSegmentHooks& operator=(const ScopedSegmentHooks&) = delete;

  // Installs `hooks` as they are now.
  void Apply() const { zyr_segment_standin_set_hooks(&hooks); }
  // Back to the defaults (the counts stay).
  void Clear() {
    zyr_segment_standin_default_hooks(&hooks);
    Apply();
  }
  ZyrSegmentStandinRecord Record() const {
    ZyrSegmentStandinRecord r;
    zyr_segment_standin_get_record(&r);
    return r;
  }

  ZyrSegmentStandinHooks hooks;
};

}  // namespace zqtest
