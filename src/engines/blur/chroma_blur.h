// The chroma blur and the CoC blend shared by the blur engines that blur the
// chroma on the CPU (the Poisson-sample engine and the CPU blur engine).
//
//   zq::blur::MergeBlur(sharp, coc, blurred, "RTBLUR_PS");   // blurred <- blend
//   zq::blur::DoBlurUV(chroma, coc, layout, 3, outChroma, odd, even, "RTBLUR_PS",
//                      zq::blur::ExitLog::kOpt);
//
// MergeBlur blends in place, eight pixels per step in 16-bit lanes (NEON, or
// SIMDe's portable form of it elsewhere):
//   blocks of 8: b <- ((255 - w) * s + w * b + 128) >> 8
//   the rest:    b <- ((255 - w) * s + w * b) >> 8
// over the size of the weight image, as one row when all three images are
// stored without gaps, else row by row (so the last cols % 8 pixels of every
// row take the second form).
//
// Ownership: the caller's images; DoBlurUV keeps its semi-planar work planes
// in the caller's two matrices (reallocated when the chroma size changes).
// Thread-safety: plain functions; concurrent calls need distinct outputs and
// work planes.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zq {
namespace blur {

// Blends `sharp` and `blurred` by `weight` (0 sharp .. 255 blurred) into
// `blurred`. All three must be 8-bit single-channel images of the weight's
// size; otherwise nothing is written (logged at error severity under `tag`).
// Logs "[enter %s opt]" and "[exit %s opt]" with "MergeBlur".
void MergeBlur(const cv::Mat& sharp, const cv::Mat& weight, cv::Mat& blurred, const char* tag);

// Blurs the chroma part `src` of a YUV 4:2:0 frame (half the luma rows, the
// luma width) into `dst` (same size): every chroma plane is blended between
// itself and its Gaussian blur (blurSize x blurSize, sigma blurSize / 3) by
// the CoC map resized to the plane. Layout codes 0 and 1 (NV12, NV21) split
// the interleaved pairs into `uvEven` and `uvOdd`; other codes treat the four
// quarters of the part as planes (I420, YV12). Layout 99 or a blur size of 1
// copies src unchanged ("didn't blur uv!"). The odd last row or column of an
// odd-sized part is left as it was in dst. src and dst must be 8-bit
// single-channel images of one size (else nothing is written). Ends with the log text
// "[exit %s opt]" (ExitLog::kOpt) or "[exit %s]" (ExitLog::kPlain) with
// "DoBlurUV".
enum class ExitLog { kOpt, kPlain };
void DoBlurUV(const cv::Mat& src, const cv::Mat& coc, int32_t layout, int32_t blurSize,
              cv::Mat& dst, cv::Mat& uvOdd, cv::Mat& uvEven, const char* tag, ExitLog exitLog);

}  // namespace blur
}  // namespace zq
