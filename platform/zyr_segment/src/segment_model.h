// Model set files of the stand-in segmentation library: reading the three
// text files into a ModelSpec and writing them (format in
// zyr_segment/zyr_segment_standin.h).
//
// Reentrant; no state.
#pragma once

#include <string>

#include "zyr_segment/zyr_segment_standin.h"

namespace zyrseg {

// Whether every field of `spec` lies in its range.
bool IsValidSpec(const ZyrSegmentModelSpec& spec);

// Reads the model, cache and policy files; false (with `error` saying why)
// when a file is missing, longer than 4096 bytes, malformed, out of range or
// when the cache was made for another model size.
bool ReadModelSet(const char* modelPath, const char* cachePath, const char* policyPath,
                  ZyrSegmentModelSpec* spec, std::string* error);

// Writes the three files; false when `spec` is out of range or a file cannot
// be written.
bool WriteModelSet(const std::string& modelPath, const std::string& cachePath,
                   const std::string& policyPath, const ZyrSegmentModelSpec& spec);

}  // namespace zyrseg
