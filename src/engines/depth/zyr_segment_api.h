// Binary interface of the imported segmentation library (libzyr_segment.so):
// a separate shared library that the system links and does not contain.
//
// The library exports one unmangled function,
//   bool zyr_segment_get_apis_lite(ZyrSegmentApis* table, int tableSize, const char* version);
// which fills the eleven entries of a ZyrSegmentApis when tableSize is 88 and
// version is "0.5.2". Every entry takes the address of the caller's handle
// slot first; CreateHandle fills the slot and DestroyHandle empties it.
// Results are int32 codes, 0 meaning success (CreateHandle answers a bool).
//
// The records below are plain structures whose byte layout is fixed
// (little-endian, 64-bit pointers); bytes marked "not used" are neither read
// nor written by the system. Images and maps are continuous rows of
// width x channels elements. Output maps are 32-bit float, owned by the
// library and readable until the next Run or DestroyHandle on that handle.
//
// Thread-safety: the library's matter per handle; the system never calls one
// handle from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One image or map (24 bytes).
struct ZyrSegmentImage {
  int16_t width;   // pixels
  int16_t height;  // pixels
  int32_t format;  // inputs: 1 three-channel (BGR), 0 one channel; outputs 0
  int32_t type;    // inputs: 0 a stereo view, 2 a single image; outputs 2 (32-bit float)
  int32_t unused;  // not used
  void* data;      // pixels; for outputs filled by the library
};

// The input images of a run (16 bytes).
struct ZyrSegmentImageList {
  uint8_t count;      // images in `images`
  uint8_t unused[7];  // not used
  ZyrSegmentImage* images;
};

// Settings of a run (12 bytes).
struct ZyrSegmentRunParams {
  int32_t channels;   // 3 when the first image has three channels, else 1
  uint8_t stereo;     // 1 for a stereo pair (two or three images), 0 for one image
  uint8_t unused[3];  // not used
  int32_t rotation;   // rotation angle code; 10000 and above: the inputs were
                      // turned a quarter turn clockwise to fit the model
};

// What a run produces (152 bytes).
struct ZyrSegmentOutput {
  ZyrSegmentImage mask;  // depth-like map: larger is nearer, >= 0
  ZyrSegmentImage hair;
  ZyrSegmentImage hole;  // subject probability in [0, 1]
  ZyrSegmentImage hand;
  ZyrSegmentImage extra;  // prepared by single-image runs only, never read back
  uint8_t unused[24];     // not used
  float score;            // near fraction of the image centre; -1 for a single image
  float saliency_score;
};

// Output flags filled by GetOutputFlag: one byte each, non-zero when the
// output of the last run is valid.
enum ZyrSegmentOutputFlag {
  kZyrSegmentFlagMask = 0,
  kZyrSegmentFlagHair = 1,
  kZyrSegmentFlagHole = 2,
  kZyrSegmentFlagHand = 3,
  kZyrSegmentFlagCount = 4,
};

// The function table (88 bytes). Slots 3, 6 and 10 are never called by the
// system.
struct ZyrSegmentApis {
  bool (*CreateHandle)(void** handle);
  int32_t (*DestroyHandle)(void** handle);
  int32_t (*SetModelPath)(void** handle, const char* modelPath, const char* cachePath,
                          const char* policyPath);
  int32_t (*Reserved3)(void** handle);
  int32_t (*SetOpenclPerformanceOnQcom)(void** handle, const int32_t* perfLevel,
                                        const int32_t* priorityLevel);
  int32_t (*Run)(void** handle, const ZyrSegmentRunParams* params,
                 const ZyrSegmentImageList* inputs, ZyrSegmentOutput* output);
  int32_t (*Reserved6)(void** handle);
  int32_t (*GetOutputFlag)(void** handle, uint8_t* flags);
  int32_t (*GetModelSize)(void** handle, int16_t* width, int16_t* height);
  int32_t (*GetModelChannels)(void** handle, uint8_t* leftChannels, uint8_t* rightChannels);
  int32_t (*Reserved10)(void** handle);
};

// Fills `table` when `tableSize` and `version` name a table this library
// serves; false otherwise.
bool zyr_segment_get_apis_lite(ZyrSegmentApis* table, int tableSize, const char* version);

}  // extern "C"

namespace zq {

constexpr int kZyrSegmentTableSize = 88;
constexpr char kZyrSegmentVersion[] = "0.5.2";
// Rotation codes from this value on mark inputs turned to fit the model.
constexpr int32_t kZyrSegmentTurnedCode = 10000;

}  // namespace zq

static_assert(sizeof(void*) != 8 || sizeof(ZyrSegmentImage) == 24, "ZyrSegmentImage: 24 bytes");
static_assert(offsetof(ZyrSegmentImage, width) == 0 && offsetof(ZyrSegmentImage, height) == 2 &&
                  offsetof(ZyrSegmentImage, format) == 4 && offsetof(ZyrSegmentImage, type) == 8 &&
                  offsetof(ZyrSegmentImage, unused) == 12,
              "ZyrSegmentImage field offsets");
static_assert(sizeof(void*) != 8 || offsetof(ZyrSegmentImage, data) == 16,
              "ZyrSegmentImage data at 16");

static_assert(sizeof(void*) != 8 || sizeof(ZyrSegmentImageList) == 16,
              "ZyrSegmentImageList: 16 bytes");
static_assert(offsetof(ZyrSegmentImageList, count) == 0 &&
                  offsetof(ZyrSegmentImageList, unused) == 1,
              "ZyrSegmentImageList count at 0");
static_assert(sizeof(void*) != 8 || offsetof(ZyrSegmentImageList, images) == 8,
              "ZyrSegmentImageList images at 8");

static_assert(sizeof(ZyrSegmentRunParams) == 12, "ZyrSegmentRunParams: 12 bytes");
static_assert(offsetof(ZyrSegmentRunParams, channels) == 0 &&
                  offsetof(ZyrSegmentRunParams, stereo) == 4 &&
                  offsetof(ZyrSegmentRunParams, unused) == 5 &&
                  offsetof(ZyrSegmentRunParams, rotation) == 8,
              "ZyrSegmentRunParams field offsets");

static_assert(sizeof(void*) != 8 || sizeof(ZyrSegmentOutput) == 152, "ZyrSegmentOutput: 152 bytes");
static_assert(sizeof(void*) != 8 || (offsetof(ZyrSegmentOutput, mask) == 0 &&
                                     offsetof(ZyrSegmentOutput, hair) == 24 &&
                                     offsetof(ZyrSegmentOutput, hole) == 48 &&
                                     offsetof(ZyrSegmentOutput, hand) == 72 &&
                                     offsetof(ZyrSegmentOutput, extra) == 96 &&
                                     offsetof(ZyrSegmentOutput, unused) == 120 &&
                                     offsetof(ZyrSegmentOutput, score) == 144 &&
                                     offsetof(ZyrSegmentOutput, saliency_score) == 148),
              "ZyrSegmentOutput field offsets");

static_assert(sizeof(void*) != 8 || sizeof(ZyrSegmentApis) == zq::kZyrSegmentTableSize,
              "ZyrSegmentApis: eleven entries");
