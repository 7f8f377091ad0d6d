// Result codes of the blur engines: the input checks of Run (12xx), the luma
// blur failure of the Poisson-sample engine and the record type check of the
// engine shells.
#pragma once

namespace zq {
namespace blur {

constexpr int kOk = 0;
constexpr int kFrameEmpty = 1205;   // input frame empty or not 8-bit single channel
constexpr int kCocEmpty = 1206;     // CoC map empty or not 8-bit single channel
constexpr int kBadLayout = 1207;    // image layout code 99
constexpr int kOutputEmpty = 1208;  // output frame empty, or not of the input's size and type
constexpr int kRoiOutside = 1209;   // valid_roi_y outside the luma plane
constexpr int kRoiCocSize = 1210;   // valid_roi_y does not match the CoC map size
constexpr int kBadFNumber = 1211;   // f-number outside [1, 16]
// The GPU luma blur failed (no OpenCL set-up, a failed transfer or launch):
// the output holds the sharp luma and the processed chroma.
constexpr int kLumaBlurFailed = 1212;
constexpr int kRecordType = 1218;  // a record of the wrong type (engine shell)

// Layout code that the engines refuse.
constexpr int kLayoutRefused = 99;

}  // namespace blur
}  // namespace zq
