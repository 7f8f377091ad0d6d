// Image conversion utilities next to their outside peers, outputs allocated
// once:
//   toBGR (NV21, I420)            cv::cvtColor and libyuv (full-range JPEG matrix,
//                                 RGB24 = B, G, R in memory); 1, 4 and 8 threads
//                                 on every side (libyuv has none of its own)
//   yuvAlign (one matrix, crop)   ROI copyTo of the luma and chroma regions
//   yuvMerge (planes -> NV21)     libyuv I420ToNV21
//   yuvSplit (NV21 -> planes)     libyuv NV21ToI420
//   uvMerge / uvSplit (NV12)      libyuv MergeUVPlane / SplitUVPlane
// The last five have no threads: one thread everywhere.
//
// rotateI420Angle calls libyuv's I420Rotate itself, so it has no peer: its
// name says so, and it is in no comparison (its time is libyuv's plus the
// wrapper's).
#include <string>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "imagehelper/mat_utils.h"

namespace {

using zq::Image;
using zq::MatTransformUtils;
using zq::MatUtils;
using zqbench::BenchSize;

// Gives text such as "1920x1080", which the registrations put into benchmark names through
// zqbench::WithThreads.
std::string Dims(BenchSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Shared tail of the benchmarks here, called once after the timed loop, so nothing in it is timed.
// The callers pass the bytes of one iteration, not the sum over the run.
void Finish(benchmark::State& state, const cv::Mat& out, size_t bytes) {
  benchmark::DoNotOptimize(out.data);
  benchmark::ClobberMemory();
  zqbench::SetBytes(state, bytes);
}

// ---- toBGR ----------------------------------------------------------------

void ToBgrOurs(benchmark::State& state, int type, BenchSize s, int threads) {
  // Set before the source is made and the loop starts, so the timed calls run at the count that
  // the benchmark name states.
  zqbench::SetThreads(threads, zqbench::Side::kOurs);
  // One buffer holds the whole 4:2:0 frame: at 1920x1080 it has 1620 rows of 1920 bytes, 1080 of
  // luma and then 540 rows' worth of chroma.
  const cv::Mat src = zqbench::MakeTestImage(s.height * 3 / 2, s.width, CV_8UC1);
  // Starts empty and lives outside the loop, so the storage made in the first iteration can serve
  // the later ones.
  cv::Mat dst;
  for (auto _ : state) {
    MatUtils::toBGR(src, type, dst);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  Finish(state, dst, src.total());
}

void ToBgrOpenCV(benchmark::State& state, int type, BenchSize s, int threads) {
  zqbench::SetThreads(threads, zqbench::Side::kPeer);
  // Any type other than NV21 is taken as I420, so a new format needs its own branch here. These
  // OpenCV codes use the limited-range BT.601 matrix, so the pixel values differ from those of the
  // full-range sides; the times are compared, not the images.
  const int code = type == Image::NV21 ? cv::COLOR_YUV2BGR_NV21 : cv::COLOR_YUV2BGR_I420;
  const cv::Mat src = zqbench::MakeTestImage(s.height * 3 / 2, s.width, CV_8UC1);
  cv::Mat dst;
  for (auto _ : state) {
    cv::cvtColor(src, dst, code);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  Finish(state, dst, src.total());
}

// The same conversions (the full-range matrix of ours) into a destination
// allocated once, as toBGR keeps its destination.
void ToBgrLibyuv(benchmark::State& state, int type, BenchSize s, int threads) {
  zqbench::SetThreads(threads, zqbench::Side::kPeer);
  const cv::Mat src = zqbench::MakeTestImage(s.height * 3 / 2, s.width, CV_8UC1);
  cv::Mat dst(s.height, s.width, CV_8UC3);
  const uint8_t* y = src.data;
  // Chroma starts right after the luma. At 1920x1080 c1 is at byte 2073600 and c2 lies 960 * 540 =
  // 518400 bytes further, at 2592000. The offsets hold only for rows without padding and for even
  // sizes. For NV21, c1 is the interleaved VU plane and c2 is not read.
  const uint8_t* c1 = src.data + static_cast<size_t>(s.width) * s.height;
  const uint8_t* c2 = c1 + static_cast<size_t>(s.width / 2) * (s.height / 2);
  for (auto _ : state) {
    if (type == Image::NV21) {
      // The VU stride is the full width, because each of the width / 2 pairs takes two bytes. The
      // JPEG constants select the full-range matrix.
      libyuv::NV21ToRGB24Matrix(y, s.width, c1, s.width, dst.data, s.width * 3,
                                &libyuv::kYuvJPEGConstants, s.width, s.height);
    } else {
      // J420 is libyuv's name for the I420 layout with full-range values, so this branch matches
      // the matrix of the NV21 one. U comes first in memory, hence c1 before c2, each with a
      // stride of half the width.
      libyuv::J420ToRGB24(y, s.width, c1, s.width / 2, c2, s.width / 2, dst.data, s.width * 3,
                          s.width, s.height);
    }
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  Finish(state, dst, src.total());
}

// ---- yuvAlign: stored frame (width to 64, height to 16) to the real size ---

BenchSize Stored(BenchSize s) { return {(s.width + 63) / 64 * 64, (s.height + 15) / 16 * 16}; }

// Times the crop from the padded stored frame to the real size. Of the registered sizes only
// 1920x1080 gains padding, becoming 1920x1088; 640x480 and 1280x720 are already multiples of 64
// and 16, so there the source and destination have the same shape.
void AlignOurs(benchmark::State& state, BenchSize s) {
  const BenchSize st = Stored(s);
  const cv::Mat src = zqbench::MakeTestImage(st.height * 3 / 2, st.width, CV_8UC1);
  cv::Mat dst(s.height * 3 / 2, s.width, CV_8UC1);
  for (auto _ : state) {
    MatUtils::yuvAlign(src, Image::NV21, dst, Image::NV21, s.width, s.height);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  // Counts the cropped output, 1920 * 1620 bytes for the largest size, and not the 1632 stored
  // rows, so padding does not raise the throughput. AlignOpenCV counts the same.
  Finish(state, dst, dst.total());
}

void AlignOpenCV(benchmark::State& state, BenchSize s) {
  const BenchSize st = Stored(s);
  const cv::Mat src = zqbench::MakeTestImage(st.height * 3 / 2, st.width, CV_8UC1);
  cv::Mat dst(s.height * 3 / 2, s.width, CV_8UC1);
  // Both views share dst's storage. Their size and type match the regions copied below, so copyTo
  // writes into dst in place; with a mismatch it would allocate a new buffer and leave dst
  // unchanged.
  cv::Mat dstLuma = dst.rowRange(0, s.height);
  cv::Mat dstChroma = dst.rowRange(s.height, s.height * 3 / 2);
  for (auto _ : state) {
    src(cv::Rect(0, 0, s.width, s.height)).copyTo(dstLuma);
    // The source chroma begins after the stored luma rows, at row 1088 for a 1080-line frame,
    // while in dst it begins at row 1080. The region is s.width bytes wide because the VU pairs
    // are interleaved.
    src(cv::Rect(0, st.height, s.width, s.height / 2)).copyTo(dstChroma);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  Finish(state, dst, dst.total());
}

// ---- yuvMerge / yuvSplit --------------------------------------------------

struct Planes {
  // Separate 4:2:0 planes: u and v have half the width and half the height of y, so the three
  // together hold 1.5 bytes per pixel.
  cv::Mat y, u, v;
};

// The halving is exact only for even sizes. The last argument differs per plane.
Planes MakePlanes(BenchSize s) {
  return {zqbench::MakeTestImage(s.height, s.width, CV_8UC1, 1),
          zqbench::MakeTestImage(s.height / 2, s.width / 2, CV_8UC1, 2),
          zqbench::MakeTestImage(s.height / 2, s.width / 2, CV_8UC1, 3)};
}

// Interleaves two chroma planes below the luma. The planes are passed as Y, U, V although NV21
// stores V first; the format argument sets the order in the output.
void MergeOurs(benchmark::State& state, BenchSize s) {
  const Planes p = MakePlanes(s);
  cv::Mat dst(s.height * 3 / 2, s.width, CV_8UC1);
  for (auto _ : state) {
    MatUtils::yuvMerge(p.y, p.u, p.v, dst, Image::NV21);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  Finish(state, dst, dst.total());
}

void MergeLibyuv(benchmark::State& state, BenchSize s) {
  const Planes p = MakePlanes(s);
  cv::Mat dst(s.height * 3 / 2, s.width, CV_8UC1);
  for (auto _ : state) {
    // U is passed before V here too, and libyuv writes the pairs as V, U. dst.ptr(s.height) is the
    // first row after the luma, where the interleaved chroma goes.
    libyuv::I420ToNV21(p.y.data, s.width, p.u.data, s.width / 2, p.v.data, s.width / 2, dst.data,
                       s.width, dst.ptr(s.height), s.width, s.width, s.height);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  Finish(state, dst, dst.total());
}

// The reverse of MergeOurs. The three planes are allocated at their final sizes before the loop
// and handed over by pointer.
void SplitOurs(benchmark::State& state, BenchSize s) {
  const cv::Mat src = zqbench::MakeTestImage(s.height * 3 / 2, s.width, CV_8UC1);
  Planes p{cv::Mat(s.height, s.width, CV_8UC1), cv::Mat(s.height / 2, s.width / 2, CV_8UC1),
           cv::Mat(s.height / 2, s.width / 2, CV_8UC1)};
  for (auto _ : state) {
    MatUtils::yuvSplit(src, &p.y, &p.u, &p.v, Image::NV21);
    benchmark::DoNotOptimize(p.v.data);
    benchmark::ClobberMemory();
  }
  // The bytes are those of the whole input frame, which equal the sum of the three planes; p.y
  // only serves as the output to keep alive.
  Finish(state, p.y, src.total());
}

void SplitLibyuv(benchmark::State& state, BenchSize s) {
  const cv::Mat src = zqbench::MakeTestImage(s.height * 3 / 2, s.width, CV_8UC1);
  Planes p{cv::Mat(s.height, s.width, CV_8UC1), cv::Mat(s.height / 2, s.width / 2, CV_8UC1),
           cv::Mat(s.height / 2, s.width / 2, CV_8UC1)};
  for (auto _ : state) {
    // Source chroma has a stride of the full width, while each output chroma plane has half of it.
    // The last two arguments are the luma size, from which libyuv derives the chroma size.
    libyuv::NV21ToI420(src.data, s.width, src.ptr(s.height), s.width, p.y.data, s.width, p.u.data,
                       s.width / 2, p.v.data, s.width / 2, s.width, s.height);
    benchmark::DoNotOptimize(p.v.data);
    benchmark::ClobberMemory();
  }
  Finish(state, p.y, src.total());
}

// ---- uvMerge / uvSplit ----------------------------------------------------

void UvMergeOurs(benchmark::State& state, BenchSize s) {
  const Planes p = MakePlanes(s);
  // A single-channel matrix as wide as the luma: 960 UV pairs fill 1920 bytes per row at the
  // largest size.
  cv::Mat uv(s.height / 2, s.width, CV_8UC1);
  for (auto _ : state) {
    MatUtils::uvMerge(p.u, p.v, uv, Image::NV12);
    benchmark::DoNotOptimize(uv.data);
    benchmark::ClobberMemory();
  }
  Finish(state, uv, uv.total());
}

void UvMergeLibyuv(benchmark::State& state, BenchSize s) {
  const Planes p = MakePlanes(s);
  cv::Mat uv(s.height / 2, s.width, CV_8UC1);
  for (auto _ : state) {
    // The width and height here count UV pairs, not bytes or luma pixels, so both are halved while
    // the destination stride stays at the full width.
    libyuv::MergeUVPlane(p.u.data, s.width / 2, p.v.data, s.width / 2, uv.data, s.width,
                         s.width / 2, s.height / 2);
    benchmark::DoNotOptimize(uv.data);
    benchmark::ClobberMemory();
  }
  Finish(state, uv, uv.total());
}

// NV12 stores U first, so the even bytes of each row go to u and the odd ones to v, as in the
// libyuv case.
void UvSplitOurs(benchmark::State& state, BenchSize s) {
  const cv::Mat uv = zqbench::MakeTestImage(s.height / 2, s.width, CV_8UC1);
  cv::Mat u(s.height / 2, s.width / 2, CV_8UC1), v(s.height / 2, s.width / 2, CV_8UC1);
  for (auto _ : state) {
    MatUtils::uvSplit(uv, &u, &v, Image::NV12);
    benchmark::DoNotOptimize(v.data);
    benchmark::ClobberMemory();
  }
  Finish(state, u, uv.total());
}

void UvSplitLibyuv(benchmark::State& state, BenchSize s) {
  const cv::Mat uv = zqbench::MakeTestImage(s.height / 2, s.width, CV_8UC1);
  cv::Mat u(s.height / 2, s.width / 2, CV_8UC1), v(s.height / 2, s.width / 2, CV_8UC1);
  for (auto _ : state) {
    // As in the merge, the width counts pairs: 960 for a row of 1920 bytes.
    libyuv::SplitUVPlane(uv.data, s.width, u.data, s.width / 2, v.data, s.width / 2, s.width / 2,
                         s.height / 2);
    benchmark::DoNotOptimize(v.data);
    benchmark::ClobberMemory();
  }
  Finish(state, u, uv.total());
}

// ---- rotateI420Angle ------------------------------------------------------

void RotateOurs(benchmark::State& state, BenchSize s) {
  const Planes p = MakePlanes(s);
  // The outputs start empty and stay outside the loop. A turn by 90 degrees swaps the sides, so a
  // 1920x1080 luma plane becomes 1080x1920 and its chroma planes 540x960.
  Planes d;
  for (auto _ : state) {
    MatTransformUtils::rotateI420Angle(p.y, p.u, p.v, 90, d.y, d.u, d.v);
    benchmark::DoNotOptimize(d.y.data);
    benchmark::ClobberMemory();
  }
  // Luma plus the two quarter-size chroma planes: 2073600 * 3 / 2 = 3110400 bytes at 1920x1080.
  Finish(state, d.y, p.y.total() * 3 / 2);
}

bool RegisterAll() {
  // 4:2:0 frames need even sizes: the shared list without its odd entry.
  static const BenchSize sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
  // Wall time is used because CPU time of the calling thread would miss the work done on pool
  // threads.
  const auto reg = [](const std::string& name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(name.c_str(), fn, args...)->UseRealTime();
  };
  // toBGR: (NV21, I420) x size, three sides.
  zqbench::ForEachInSideOrder(6, 3, [&](int c, int threads, int side) {
    // The order must match fns below, since side indexes both arrays.
    static const char* const impls[] = {"ours", "opencv", "libyuv"};
    using Fn = void (*)(benchmark::State&, int, BenchSize, int);
    static const Fn fns[] = {ToBgrOurs, ToBgrOpenCV, ToBgrLibyuv};
    // c runs over the six pairs of size and format: c / 2 picks the size and c % 2 the format, so
    // c = 3 is 1280x720 in I420.
    const BenchSize s = sizes[c / 2];
    const int type = c % 2 == 0 ? static_cast<int>(Image::NV21) : static_cast<int>(Image::I420);
    const std::string name = std::string("toBGR/") + (c % 2 == 0 ? "NV21_" : "I420_") +
                             zqbench::WithThreads(Dims(s), threads) + "/" + impls[side];
    reg(name, fns[side], type, s, threads);
  });
  // The rest on one thread.
  const auto reg1 = [](const std::string& name, void (*fn)(benchmark::State&, BenchSize),
                       BenchSize s) {
    // fn and s are captured by value because the benchmark runs after this function has returned.
    // The thread count is set inside, at run time, since a toBGR case may have left the pools at 4
    // or 8.
    benchmark::RegisterBenchmark(name.c_str(), [fn, s](benchmark::State& state) {
      zqbench::SetThreads(1);
      fn(state, s);
    })->UseRealTime();
  };
  // Eleven cases per size; each pair differs only in the last part of its name, which tells the
  // sides apart.
  for (const BenchSize& s : sizes) {
    const std::string d = zqbench::WithThreads(Dims(s), 1);
    reg1("yuvAlign/NV21_" + d + "/ours", AlignOurs, s);
    reg1("yuvAlign/NV21_" + d + "/opencv", AlignOpenCV, s);
    reg1("yuvMerge/NV21_" + d + "/ours", MergeOurs, s);
    reg1("yuvMerge/NV21_" + d + "/libyuv", MergeLibyuv, s);
    reg1("yuvSplit/NV21_" + d + "/ours", SplitOurs, s);
    reg1("yuvSplit/NV21_" + d + "/libyuv", SplitLibyuv, s);
    reg1("uvMerge/NV12_" + d + "/ours", UvMergeOurs, s);
    reg1("uvMerge/NV12_" + d + "/libyuv", UvMergeLibyuv, s);
    reg1("uvSplit/NV12_" + d + "/ours", UvSplitOurs, s);
    reg1("uvSplit/NV12_" + d + "/libyuv", UvSplitLibyuv, s);
    reg1("rotateI420Angle_wrapsLibyuvI420Rotate/90_" + d + "/ours", RotateOurs, s);
  }
  return true;
}

// Initialising this constant registers the cases during static initialisation, before main runs
// them.
const bool kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
