// kernel_hashes: runs every cvhpc kernel on a fixed set of inputs (odd and
// even sizes, row strides, sub-matrices) and prints one line per case, its
// name and a 64-bit FNV-1a hash of everything the kernel wrote.
//
// Built for the host and for arm64 (make test-arm64); the two runs must print
// the same text, which shows that the SIMDe build tested on x86 and the native
// NEON build give the same bytes. Destinations are sized generously and
// pre-filled with a sentinel, and the whole buffer is hashed, so a write
// outside the documented area changes the hash too. Inputs come from
// std::mt19937 and integer arithmetic only (no OpenCV random generator, whose
// float path may round differently per architecture).
//
//   kernel_hashes [--threads N]   N workers for OpenMP, the kernel team and
//                                 OpenCV (default 4)
//
// Single-threaded driver; the kernels themselves run on N workers.

#include <omp.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cvhpc/hpc_parallel.h"
#include "cvhpc/hpc_utils.h"
#include "cvhpc/rgb2yuv_neon.h"
#include "cvhpc/yuv2rgb_neon.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"

namespace {

using zqtest::kSentinel;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Hashing.

class Hash {
 public:
  // Each byte is xored in before the multiplication, and the product wraps modulo 2^64, which is
  // defined for unsigned types. The state carries over between calls, so two calls hash like one
  // call on the joined bytes; lengths have to be added separately where boundaries matter.
  void Add(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
      h_ ^= p[i];
      h_ *= 1099511628211ull;
    }
  }
  template <typename T>
  void Value(T v) {
    // Hashes the object's bytes as they lie in memory. T therefore needs the same width and byte
    // order on both architectures and no padding, which is why the callers below name fixed-width
    // types for sizes and shapes.
    Add(&v, sizeof v);
  }
  void Buffer(const Bytes& b) {
    // Putting the length first keeps two consecutive buffers apart from the same bytes divided at
    // another point.
    Value<uint64_t>(b.size());
    Add(b.data(), b.size());
  }
  // Shape, type and the bytes of every row (not the padding between rows).
  void Mat(const cv::Mat& m) {
    Value<int32_t>(m.rows);
    Value<int32_t>(m.cols);
    Value<int32_t>(m.type());
    const size_t rowBytes = static_cast<size_t>(m.cols) * m.elemSize();
    // Going row by row makes a region with a wide step hash the same as a continuous copy of it,
    // and never touches padding bytes whose content is not defined.
    for (int y = 0; y < m.rows; ++y) Add(m.ptr(y), rowBytes);
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 14695981039346656037ull;
};

// ---------------------------------------------------------------------------
// Inputs.

Bytes RandomBytes(size_t n, uint32_t seed) { return zqtest::RandomBytes(n, seed); }

// Bytes of any depth: 8- and 16-bit samples straight from the generator,
// floats as k / 16 - 1000 for integer k (exact in single precision).
cv::Mat RandomMat(int rows, int cols, int type, uint32_t seed) {
  // A newly created matrix is continuous, so a single index can run over all samples, channels
  // included.
  cv::Mat m(rows, cols, type);
  std::mt19937 rng(seed);
  const size_t samples = m.total() * m.channels();
  switch (m.depth()) {
    case CV_8U:
      for (size_t i = 0; i < samples; ++i) m.data[i] = static_cast<uint8_t>(rng() >> 24);
      break;
    case CV_16U:
      for (size_t i = 0; i < samples; ++i) m.ptr<uint16_t>()[i] = static_cast<uint16_t>(rng());
      break;
    case CV_32F:
      for (size_t i = 0; i < samples; ++i) {
        // The values run from -1000 for k 0 to 999.9375 for k 31999. The remainder is converted to
        // int first, and the division by 16 is exact, so both architectures get identical inputs.
        m.ptr<float>()[i] = static_cast<float>(static_cast<int>(rng() % 32000)) / 16.0f - 1000.0f;
      }
      break;
    default:
      // Stops at once for a depth without a generator; returning the matrix would hash
      // uninitialised memory and the listing could differ from run to run.
      std::abort();
  }
  return m;
}

// A sub-matrix of a sentinel-filled parent with 3 more rows and 5 more columns
// (its row pitch exceeds its width), holding a copy of `m`.
zqtest::Framed FramedCopy(const cv::Mat& m) {
  zqtest::Framed f = zqtest::MakeFramed(m.rows, m.cols, m.type());
  // The region already has the size and type of m, so copyTo writes into the parent's memory and
  // does not allocate a new matrix.
  m.copyTo(f.roi);
  return f;
}

std::string Type(int type) {
  // The order follows OpenCV's depth codes 0 to 7, so the code serves directly as the index:
  // CV_8UC3 becomes "8UC3".
  static const char* kDepth[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
  return std::string(kDepth[CV_MAT_DEPTH(type)]) + "C" + std::to_string(CV_MAT_CN(type));
}

std::string Size(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// ---------------------------------------------------------------------------
// The case list.

class Cases {
 public:
  // The stream is borrowed: main opens it, writes the closing line after the last case and closes
  // it.
  explicit Cases(FILE* out) : out_(out) {}

  // Runs `fill` on a fresh hash and prints "<name> <hash>"; a cv::Exception
  // prints its code instead (a refusal is a result like any other).
  void Run(const std::string& name, const std::function<void(Hash&)>& fill) {
    // fill is called before Run returns, which is what lets the lambdas below capture loop
    // variables and temporaries of the loop by reference.
    Hash h;
    try {
      fill(h);
      std::fprintf(out_, "%s %016" PRIx64 "\n", name.c_str(), h.value());
    } catch (const cv::Exception& e) {
      // What was hashed before the throw is dropped, so a case with two kernel calls shows only
      // the code even if the first one succeeded.
      std::fprintf(out_, "%s exception %d\n", name.c_str(), e.code);
    }
    // Refused cases count as well, so the total printed at the end equals the number of case
    // lines.
    ++count_;
  }
  int count() const { return count_; }

 private:
  FILE* out_;
  int count_ = 0;
};

// Sizes of the image kernels: 1 to a few vectors plus one, odd and even.
const cv::Size kSizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {7, 5}, {16, 8}, {33, 17}, {67, 35}};

// Sizes, strides and slice heights of the raw converters (0: the width or height).
struct Geometry {
  int width;
  int height;
  int stride;
  int slice;
};

// With strides, a size yields up to four layouts: 7x5 gives stride and slice 0 and 0, then 10 and
// 7, then 5 and 0, then 0 and 4. Values below the width or height are included on purpose, so
// their handling is part of the listing.
std::vector<Geometry> Geometries(bool withStride) {
  std::vector<Geometry> g;
  for (const cv::Size& s : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(3, 5), cv::Size(7, 5),
                            cv::Size(16, 8), cv::Size(17, 9), cv::Size(33, 17), cv::Size(67, 35)}) {
    g.push_back({s.width, s.height, 0, 0});
    if (!withStride) continue;
    g.push_back({s.width, s.height, s.width + 3, s.height + 2});
    // At width 2 this stride would be 0, which already stands for the width, and at width 1 it
    // would be negative.
    if (s.width > 2) g.push_back({s.width, s.height, s.width - 2, 0});
    if (s.height > 2) g.push_back({s.width, s.height, 0, s.height - 1});
  }
  return g;
}

std::string Describe(const Geometry& g) {
  return Size({g.width, g.height}) + " stride " + std::to_string(g.stride) + " slice " +
         std::to_string(g.slice);
}

// Room for any layout of a geometry: 4 bytes a sample over the larger of size
// and stride / slice height, plus margin.
size_t Room(const Geometry& g) {
  // For 7x5 with stride 10 and slice 7 this is (10 + 8) * (7 + 8) * 4 = 1080 bytes. Taking the
  // larger value on each axis covers the layouts whose stride or slice is below the image size.
  const size_t w = std::max(g.width, g.stride) + 8;
  const size_t h = std::max(g.height, g.slice) + 8;
  return w * h * 4;
}

// ---------------------------------------------------------------------------
// Matrix kernels.

void CubeCases(Cases& c) {
  struct Dims {
    int Y, X, D;
  };
  for (const Dims& d :
       {Dims{1, 1, 1}, Dims{2, 3, 5}, Dims{8, 16, 4}, Dims{17, 33, 6}, Dims{37, 53, 16}}) {
    c.Run("cube " + std::to_string(d.Y) + "x" + std::to_string(d.X) + "x" + std::to_string(d.D),
          [&](Hash& h) {
            // The source is D planes stacked by rows, and the seed encodes the shape, so 2x3x5
            // uses 20305.
            const cv::Mat src = RandomMat(d.D * d.Y, d.X, CV_32FC1, d.Y * 10000 + d.X * 100 + d.D);
            cv::Mat dst;
            cvhpc::cubeTransformDYX2YXDNeon(src, dst, d.Y, d.X, d.D);
            h.Mat(dst);
          });
  }
}

void CvtColorCases(Cases& c) {
  for (int code : {cv::COLOR_YUV2BGR_YV12, cv::COLOR_YUV2BGR_I420}) {
    for (const cv::Size& s : {cv::Size(2, 2), cv::Size(6, 4), cv::Size(34, 18), cv::Size(66, 36)}) {
      // The heights listed above are even, so the 3/2 is exact: a 34x18 image has a frame of 27
      // rows.
      const cv::Mat src = RandomMat(s.height * 3 / 2, s.width, CV_8UC1, code * 1000 + s.width);
      const std::string name = "cvtColor " + std::to_string(code) + " " + Size(s);
      c.Run(name, [&](Hash& h) {
        cv::Mat dst;
        cvhpc::cvtColor(src, dst, code);
        h.Mat(dst);
      });
      c.Run(name + " roi", [&](Hash& h) {
        // The same frame with a row step. Row padding is not hashed, so this line shows the same
        // hash as the one above when the kernel honours the step.
        const zqtest::Framed f = FramedCopy(src);
        cv::Mat dst;
        cvhpc::cvtColor(f.roi, dst, code);
        h.Mat(dst);
      });
    }
  }
}

void GaussianCases(Cases& c) {
  struct Params {
    cv::Size k;
    double s1, s2;
  };
  // The fourth entry leaves the size to be derived from sigma, the fifth uses a different sigma
  // per direction, and the last is the kernel with a single weight.
  const Params params[] = {{{3, 3}, 0, 0},   {{5, 5}, 0, 0},     {{7, 3}, 0, 0},
                           {{0, 0}, 1.6, 0}, {{5, 5}, 1.1, 2.3}, {{1, 1}, 0, 0}};
  for (int type : {CV_8UC1, CV_8UC3, CV_32FC1}) {
    for (const cv::Size& s : kSizes) {
      const cv::Mat src = RandomMat(s.height, s.width, type, 500 + s.area() + type);
      for (const Params& p : params) {
        const std::string name = "GaussianBlur " + Type(type) + " " + Size(s) + " k " + Size(p.k) +
                                 " s " + std::to_string(p.s1) + "," + std::to_string(p.s2);
        c.Run(name, [&](Hash& h) {
          cv::Mat dst;
          cvhpc::GaussianBlur(src, dst, p.k, p.s1, p.s2);
          h.Mat(dst);
        });
      }
      c.Run("GaussianBlur " + Type(type) + " " + Size(s) + " roi", [&](Hash& h) {
        const zqtest::Framed f = FramedCopy(src);
        zqtest::Framed out = zqtest::MakeFramed(s.height, s.width, type);
        cvhpc::GaussianBlur(f.roi, out.roi, cv::Size(5, 5), 0);
        // The parent is hashed in place of the region, so the surrounding sentinels count too. If
        // the blur had replaced the destination, the frame would still hold nothing but sentinels.
        h.Mat(out.parent);
      });
    }
  }
}

void MinMaxCases(Cases& c) {
  for (const cv::Size& s : kSizes) {
    const cv::Mat src = RandomMat(s.height, s.width, CV_32FC1, 900 + s.area());
    // The comparison turns the bytes into a mask of 255 where the sample is above 100 and 0
    // elsewhere, so roughly three pixels in five are selected.
    const cv::Mat mask = RandomMat(s.height, s.width, CV_8UC1, 901 + s.area()) > 100;
    c.Run("minMaxIdx " + Size(s), [&](Hash& h) {
      double mn = 0, mx = 0;
      cvhpc::minMaxIdx(src, &mn, &mx);
      h.Value(mn);
      h.Value(mx);
      const zqtest::Framed f = FramedCopy(src);
      // The second call reuses mn and mx, and all four values are hashed: first those of the
      // continuous matrix, then those of the same samples with a row step.
      cvhpc::minMaxIdx(f.roi, &mn, &mx);
      h.Value(mn);
      h.Value(mx);
    });
    for (int dtype : {CV_32FC1, CV_16UC1, CV_8UC1}) {
      for (bool masked : {false, true}) {
        const std::string name =
            "normalize " + Size(s) + " to " + Type(dtype) + (masked ? " masked" : "");
        c.Run(name, [&](Hash& h) {
          cv::Mat a, b;
          cvhpc::normalize(src, a, 0, 255, cv::NORM_MINMAX, dtype,
                           masked ? cv::InputArray(mask) : cv::noArray());
          // The second range is given with the larger bound first and reaches below zero, which
          // the two unsigned destination types cannot represent, so order and saturation are both
          // exercised.
          cvhpc::normalize(src, b, 10.5, -3, cv::NORM_MINMAX, dtype,
                           masked ? cv::InputArray(mask) : cv::noArray());
          h.Mat(a);
          h.Mat(b);
        });
      }
    }
  }
  // 15, 16 and 17 lie around one 16-byte vector, 67 leaves a tail after several, and 1 has no full
  // vector at all.
  for (size_t count : {1, 15, 16, 17, 67, 1000}) {
    c.Run("maskEqualWithNeon " + std::to_string(count), [&](Hash& h) {
      Bytes src = RandomBytes(count, 77 + static_cast<uint32_t>(count));
      // A random byte equals 9 only once in 256 on average. Setting indexes 0, 3, 6 and so on
      // makes sure that even the shortest input has a match and that matches fall in many vector
      // lanes.
      for (size_t i = 0; i < count; i += 3) src[i] = 9;
      Bytes dst(count + 16, kSentinel);
      h.Value(cvhpc::maskEqualWithNeon(src.data(), 9, 200, 0, count, dst.data()));
      h.Buffer(dst);
      // The destination is not refilled before this call, so a byte it leaves alone keeps the
      // value from the first call and shows up in the hash.
      h.Value(cvhpc::maskEqualWithNeon(src.data(), 9, 200, 1, count, dst.data()));
      h.Buffer(dst);
    });
  }
}

// ---------------------------------------------------------------------------
// Morphology.

using MorphFn = void (*)(const uint8_t*, int, int, int, uint8_t*, int, uint32_t);

void MorphCases(Cases& c) {
  // The first size is smaller than the larger kernels below, and the others include odd and even
  // widths just past 32 and 64.
  const cv::Size matSizes[] = {{7, 5}, {33, 33}, {34, 40}, {67, 45}};
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (const cv::Size& s : matSizes) {
      const cv::Mat src = RandomMat(s.height, s.width, type, 1200 + s.area() + type);
      for (int k : {3, 5, 7, 9, 15}) {
        const std::string name = Type(type) + " " + Size(s) + " k " + std::to_string(k);
        c.Run("dilate " + name, [&](Hash& h) {
          cv::Mat a, b;
          // The general entry receives a full element of ones and the next line names the same
          // rectangle by its size. Both results go into one hash, so a change in either changes
          // the line.
          cvhpc::dilate(src, a, cv::Mat::ones(k, k, CV_8U));
          cvhpc::dilateWithNeon(src, b, cv::Size(k, k));
          h.Mat(a);
          h.Mat(b);
        });
        c.Run("erode " + name, [&](Hash& h) {
          cv::Mat a, b;
          cvhpc::erode(src, a, cv::Mat::ones(k, k, CV_8U));
          cvhpc::erodeWithNeon(src, b, cv::Size(k, k));
          h.Mat(a);
          h.Mat(b);
        });
      }
    }
  }

  struct Filter {
    const char* name;
    MorphFn fn;
    int cn;
  };
  // The last field is the channel count of the function. It sets the bytes per row below, so it
  // has to match the C1 or C3 member in the same entry.
  const Filter filters[] = {{"dilate3x3C1", cvhpc::dilate3x3C1WithNeon, 1},
                            {"dilate5x5C1", cvhpc::dilate5x5C1WithNeon, 1},
                            {"dilate7x7C1", cvhpc::dilate7x7C1WithNeon, 1},
                            {"dilate3x3C3", cvhpc::dilate3x3C3WithNeon, 3},
                            {"dilate5x5C3", cvhpc::dilate5x5C3WithNeon, 3},
                            {"dilate7x7C3", cvhpc::dilate7x7C3WithNeon, 3},
                            {"erode3x3C1", cvhpc::erode3x3C1WithNeon, 1},
                            {"erode5x5C1", cvhpc::erode5x5C1WithNeon, 1},
                            {"erode7x7C1", cvhpc::erode7x7C1WithNeon, 1},
                            {"erode3x3C3", cvhpc::erode3x3C3WithNeon, 3},
                            {"erode5x5C3", cvhpc::erode5x5C3WithNeon, 3},
                            {"erode7x7C3", cvhpc::erode7x7C3WithNeon, 3}};
  for (const Filter& f : filters) {
    for (const cv::Size& s : kSizes) {
      for (bool padded : {false, true}) {
        for (uint32_t border : {0u, 1u}) {
          // A three-channel member takes its channel count from step / width:
          // padding stays below one pixel per column.
          const int row = s.width * f.cn;
          // At width 3 a three-channel row has 9 bytes. Padding of 1 gives 10 / 3 = 3 channels,
          // while the 5 bytes used for one channel would give 14 / 3 = 4. Width 1 gets no padding.
          const int srcStep = row + (padded ? (f.cn == 1 ? 5 : (s.width - 1) / 2) : 0);
          const int dstStep = row + (padded ? 3 : 0);
          const std::string name = std::string(f.name) + " " + Size(s) + " step " +
                                   std::to_string(srcStep) + "," + std::to_string(dstStep) +
                                   " border " + std::to_string(border);
          c.Run(name, [&](Hash& h) {
            const Bytes src = RandomBytes(static_cast<size_t>(srcStep) * s.height, 1300 + row);
            // Sixteen sentinel bytes follow the last row, one full vector, so a store that runs
            // past the end of the image lands in hashed memory.
            Bytes dst(static_cast<size_t>(dstStep) * s.height + 16, kSentinel);
            f.fn(src.data(), s.width, s.height, srcStep, dst.data(), dstStep, border);
            h.Buffer(dst);
          });
        }
      }
    }
  }

  for (const cv::Size& s : kSizes) {
    // Radius 4 spans nine rows, more than several of the sizes have, so windows cut off at the top
    // and bottom at once are covered.
    for (int radius : {0, 1, 2, 4}) {
      c.Run("maxFilterVerticalWithNeon " + Size(s) + " r " + std::to_string(radius), [&](Hash& h) {
        const Bytes src = RandomBytes(static_cast<size_t>(s.area()), 1400 + s.area());
        Bytes dst(static_cast<size_t>(s.area()) + 16, kSentinel);
        h.Value(
            cvhpc::maxFilterVerticalWithNeon(src.data(), dst.data(), s.width, s.height, radius));
        h.Buffer(dst);
      });
    }
    c.Run("transposeU8WithNeon " + Size(s), [&](Hash& h) {
      const Bytes src = RandomBytes(static_cast<size_t>(s.area()), 1500 + s.area());
      Bytes dst(static_cast<size_t>(s.area()) + 16, kSentinel);
      // The destination comes first here, unlike in the filter above. Width and height are those
      // of the source, and the output needs the same number of bytes.
      cvhpc::transposeU8WithNeon(dst.data(), src.data(), s.width, s.height);
      h.Buffer(dst);
    });
  }
  for (uint32_t mode : {0u, 1u, 2u}) {
    c.Run("morphBorderInterpolate mode " + std::to_string(mode), [&](Hash& h) {
      for (int len : {1, 2, 5, 16}) {
        for (int ofs : {1, 3, 7}) {
          // Walks the positions from ofs before the start to ofs - 1 past the last element: length
          // 2 with offset 3 gives -3 to 4. Offsets larger than the length reach positions more
          // than one whole length outside.
          for (int p = -ofs; p < len + ofs; ++p) {
            h.Value(cvhpc::morphBorderInterpolate(p, len, mode, ofs, ofs));
          }
        }
      }
    });
  }
}

// ---------------------------------------------------------------------------
// Remap.

// Coordinates over the source and up to 3 pixels beyond it, on sixteenths of
// a pixel plus every fourth one on a whole pixel.
cv::Mat RemapMap(cv::Size dst, cv::Size src, uint32_t seed) {
  cv::Mat map(dst, CV_32FC2);
  std::mt19937 rng(seed);
  for (int y = 0; y < dst.height; ++y) {
    for (int x = 0; x < dst.width; ++x) {
      float* p = map.ptr<float>(y, x);
      // Units are sixteenths of a pixel. For width 7 the range is 13 * 16 = 208, so after
      // subtracting 48 the values run from -48 to 159, that is from -3 to 9.9375 pixels.
      const int range[2] = {(src.width + 6) * 16, (src.height + 6) * 16};
      for (int i = 0; i < 2; ++i) {
        // The remainder is unsigned; it has to become an int before 48 is subtracted, or positions
        // left of the image would wrap to huge numbers.
        int v = static_cast<int>(rng() % static_cast<uint32_t>(range[i])) - 48;
        // Clearing the low four bits rounds down to a whole pixel for negative values too: -20,
        // which is -1.25, becomes -32, which is -2.
        if ((x + y) % 4 == 0) v &= ~15;
        p[i] = static_cast<float>(v) / 16.0f;
      }
    }
  }
  return map;
}

void RemapCases(Cases& c) {
  c.Run("initInterTables", [](Hash& h) {
    for (int method : {cv::INTER_LINEAR, cv::INTER_LANCZOS4}) {
      // Only whether a table was returned is hashed. The address itself would differ between runs
      // and builds.
      h.Value(cvhpc::initInterTables(method, true) != nullptr);
      h.Value(cvhpc::initInterTables(method, false) != nullptr);
    }
    h.Value(cvhpc::initInterTables(cv::INTER_CUBIC, true) == nullptr);
    // These reads come after the calls above, which ask for both methods in both number formats.
    // The sizeof covers a full table only while the symbols are declared as arrays; with a pointer
    // it would hash just the first few bytes.
    h.Add(cvhpc::bilinearTableQ15, sizeof cvhpc::bilinearTableQ15);
    h.Add(cvhpc::bilinearTableF32, sizeof cvhpc::bilinearTableF32);
    h.Add(cvhpc::lanczos4TableQ15, sizeof cvhpc::lanczos4TableQ15);
    h.Add(cvhpc::lanczos4TableF32, sizeof cvhpc::lanczos4TableF32);
  });
  const cv::Size srcSizes[] = {{1, 1}, {7, 5}, {33, 17}, {67, 35}};
  const cv::Size mapSizes[] = {{5, 3}, {40, 21}};
  for (int interpolation : {cv::INTER_LINEAR, cv::INTER_LANCZOS4}) {
    for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_16UC1, CV_32FC1}) {
      if (interpolation == cv::INTER_LANCZOS4 && type == CV_16UC1) continue;
      for (const cv::Size& s : srcSizes) {
        const cv::Mat src = RandomMat(s.height, s.width, type, 1600 + s.area() + type);
        for (const cv::Size& m : mapSizes) {
          const cv::Mat map = RemapMap(m, s, 1700 + m.area() + s.area());
          for (int border : {cv::BORDER_CONSTANT, cv::BORDER_REPLICATE}) {
            const std::string name = std::string("remap ") +
                                     (interpolation == cv::INTER_LINEAR ? "linear " : "lanczos4 ") +
                                     Type(type) + " " + Size(s) + " map " + Size(m) + " border " +
                                     std::to_string(border);
            c.Run(name, [&](Hash& h) {
              cv::Mat dst;
              // The first border value has a fractional part and different channels, and the
              // 1234.5 of the second call exceeds the 8-bit range, so conversion to the pixel type
              // is part of the result.
              cvhpc::remap(src, dst, map, cv::noArray(), interpolation, border,
                           cv::Scalar(37.75, 81, 150, 200));
              h.Mat(dst);
              const zqtest::Framed f = FramedCopy(src);
              // dst still has the right size and type from the first call, so this call also
              // covers an existing destination.
              cvhpc::remap(f.roi, dst, map, cv::noArray(), interpolation, border,
                           cv::Scalar(1234.5));
              h.Mat(dst);
            });
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Resizes.

void ResizeCases(Cases& c) {
  const cv::Size srcSizes[] = {{2, 2}, {7, 5}, {16, 8}, {33, 17}, {67, 35}, {64, 36}};
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (const cv::Size& s : srcSizes) {
      const cv::Mat src = RandomMat(s.height, s.width, type, 1800 + s.area() + type);
      // For 33x17 the targets are 16x8, 11x5, 32x16, 67x35 and 1x1. The lower bound of 1 is needed
      // because 2 / 3 is 0. Small sources repeat a target: 2x2 asks for 1x1 four times, so several
      // lines then carry the same name.
      const cv::Size targets[] = {{std::max(1, s.width / 2), std::max(1, s.height / 2)},
                                  {std::max(1, s.width / 3), std::max(1, s.height / 3)},
                                  {std::max(1, s.width - 1), std::max(1, s.height - 1)},
                                  {2 * s.width + 1, 2 * s.height + 1},
                                  {1, 1}};
      for (const cv::Size& d : targets) {
        for (int interpolation : {cv::INTER_LINEAR, cv::INTER_AREA}) {
          const std::string name = std::string("resize ") +
                                   (interpolation == cv::INTER_LINEAR ? "linear " : "area ") +
                                   Type(type) + " " + Size(s) + " to " + Size(d);
          c.Run(name, [&](Hash& h) {
            cv::Mat dst;
            cvhpc::resize(src, dst, d, 0, 0, interpolation);
            h.Mat(dst);
            const zqtest::Framed f = FramedCopy(src);
            cvhpc::resize(f.roi, dst, d, 0, 0, interpolation);
            h.Mat(dst);
          });
        }
        c.Run("resizeAreaWithNeon " + Type(type) + " " + Size(s) + " to " + Size(d), [&](Hash& h) {
          cv::Mat dst;
          ::resizeAreaWithNeon(src, dst, d, false);
          h.Mat(dst);
          // An existing destination of the source's type keeps its own size.
          zqtest::Framed out = zqtest::MakeFramed(d.height, d.width, type);
          // A second header on the same pixels. The kernel may reassign this one, while the parent
          // hashed below still shows what was written into the frame.
          cv::Mat roi = out.roi;
          ::resizeAreaWithNeon(src, roi, cv::Size(1, 1), false);
          h.Mat(out.parent);
        });
      }
      c.Run("resize linear " + Type(type) + " " + Size(s) + " fx 0.5 fy 0.75", [&](Hash& h) {
        cv::Mat dst;
        // An empty size makes the factors decide, with a different one for each axis.
        cvhpc::resize(src, dst, cv::Size(), 0.5, 0.75);
        h.Mat(dst);
      });
    }
  }
}

void ResizeYuvCases(Cases& c) {
  struct Pair {
    cv::Size src, dst;  // luma sizes
  };
  // All luma sizes are even because the chroma planes are halved both ways. The pairs cover an
  // unchanged size, reductions by exactly 2 and by uneven factors, and an enlargement.
  const Pair pairs[] = {{{2, 2}, {2, 2}},     {{8, 6}, {4, 4}},     {{34, 18}, {16, 12}},
                        {{66, 36}, {32, 16}}, {{66, 36}, {30, 20}}, {{16, 8}, {34, 18}}};
  for (int code : {cvhpc::kYuvNV12, cvhpc::kYuvNV21, cvhpc::kYuvI420, cvhpc::kYuvYV12}) {
    for (const Pair& p : pairs) {
      const cv::Mat src =
          RandomMat(p.src.height * 3 / 2, p.src.width, CV_8UC1, 1900 + p.src.area() + code);
      // The requested size covers luma and chroma together, so a 16x12 image asks for 16x18.
      const cv::Size dsize(p.dst.width, p.dst.height * 3 / 2);
      const std::string name =
          "resizeYUV420 " + std::to_string(code) + " " + Size(p.src) + " to " + Size(p.dst);
      c.Run(name, [&](Hash& h) {
        cv::Mat dst;
        cvhpc::resizeYUV420(src, dst, dsize, code);
        h.Mat(dst);
      });
      c.Run(name + " roi", [&](Hash& h) {
        const zqtest::Framed f = FramedCopy(src);
        zqtest::Framed out = zqtest::MakeFramed(dsize.height, dsize.width, CV_8UC1);
        cv::Mat roi = out.roi;
        cvhpc::resizeYUV420(f.roi, roi, dsize, code);
        h.Mat(out.parent);
      });
    }
  }
  const cv::Size sizes[] = {{2, 2}, {3, 3}, {7, 5}, {16, 8}, {33, 17}, {66, 36}};
  for (const cv::Size& s : sizes) {
    for (const cv::Size& d : sizes) {
      const std::string name = "resizeYUV420SemiPlanar " + Size(s) + " to " + Size(d);
      c.Run(name, [&](Hash& h) {
        // Twice the pixel count leaves room for chroma rounded up to whole pairs: 3x3 needs 9 luma
        // bytes and 2 rows of 4, which is 17 of 18.
        const Bytes src = RandomBytes(static_cast<size_t>(s.area()) * 2, 2000 + s.area());
        Bytes dst(static_cast<size_t>(d.area()) * 2 + 16, kSentinel);
        cvhpc::resizeYUV420SemiPlanar(src.data(), dst.data(), s.width, s.height, d.width, d.height);
        h.Buffer(dst);
      });
      c.Run(name + " steps", [&](Hash& h) {
        const size_t srcStep = s.width + 5, dstStep = d.width + 3;
        const Bytes y = RandomBytes(srcStep * s.height, 2100 + s.area());
        // The multiplication comes before the division, so an odd height still gets its last
        // chroma row: 7x5 has a step of 12 and 12 * 6 / 2 = 36 bytes, three rows.
        const Bytes uv = RandomBytes(srcStep * (s.height + 1) / 2, 2200 + s.area());
        Bytes dy(dstStep * d.height + 16, kSentinel),
            duv(dstStep * (d.height + 1) / 2 + 16, kSentinel);
        cvhpc::resizeYUV420SemiPlanar(y.data(), uv.data(), srcStep, dy.data(), duv.data(), dstStep,
                                      s.width, s.height, d.width, d.height);
        h.Buffer(dy);
        h.Buffer(duv);
      });
    }
  }
}

// ---------------------------------------------------------------------------
// Rotations and flips.

void RotateCases(Cases& c) {
  for (int type : {CV_8UC1, CV_8UC3, CV_16UC1, CV_32FC1}) {
    for (const cv::Size& s : kSizes) {
      const cv::Mat src = RandomMat(s.height, s.width, type, 2300 + s.area() + type);
      for (bool clockwise : {true, false}) {
        const std::string name =
            std::string(clockwise ? "rotate90Clockwise " : "rotate90CounterClockwise ") +
            Type(type) + " " + Size(s);
        c.Run(name, [&](Hash& h) {
          auto rotate = clockwise ? cvhpc::rotate90Clockwise : cvhpc::rotate90CounterClockwise;
          cv::Mat dst;
          rotate(src, dst);
          h.Mat(dst);
          const zqtest::Framed f = FramedCopy(src);
          // MakeFramed takes rows before columns, so passing the width first gives the exchanged
          // shape of a quarter turn. A frame of another shape would not match the result.
          zqtest::Framed out = zqtest::MakeFramed(s.width, s.height, type);
          cv::Mat roi = out.roi;
          rotate(f.roi, roi);
          h.Mat(out.parent);
        });
      }
      for (int code : {0, 1, -1}) {
        c.Run("flip " + std::to_string(code) + " " + Type(type) + " " + Size(s), [&](Hash& h) {
          cv::Mat dst;
          cvhpc::flip(src, dst, code);
          h.Mat(dst);
          cv::Mat same = src.clone();
          // Source and destination are the same matrix, so samples have to be exchanged in pairs
          // or buffered; a plain copy loop would read samples it had already overwritten.
          cvhpc::flip(same, same, code);
          h.Mat(same);
          zqtest::Framed f = FramedCopy(src);
          cv::Mat roi = f.roi;
          // Flips the region inside its frame. Hashing the parent then also shows whether the
          // sentinels between and around the rows survived.
          cvhpc::flip(roi, roi, code);
          h.Mat(f.parent);
        });
      }
    }
  }
  for (const cv::Size& s : kSizes) {
    const size_t w = s.width, hgt = s.height;
    using Tight = void (*)(uint8_t*, const uint8_t*, int, int);
    using Pitched = void (*)(uint8_t*, size_t, const uint8_t*, size_t, int, int);
    c.Run("rotate90WithNeon " + Size(s), [&](Hash& h) {
      const Bytes src = RandomBytes(w * hgt, 2400 + s.area());
      // The names are overloaded: the cast selects the four-argument form without steps. The
      // arrays of type Pitched further down select the six-argument form in the same way.
      for (Tight rotate : {static_cast<Tight>(cvhpc::rotate90ClockwiseWithNeon),
                           static_cast<Tight>(cvhpc::rotate90CounterClockwiseWithNeon)}) {
        Bytes dst(w * hgt + 16, kSentinel);
        rotate(dst.data(), src.data(), s.width, s.height);
        h.Buffer(dst);
      }
    });
    for (int channels : {1, 3}) {
      c.Run("rotate90WithNeon steps C" + std::to_string(channels) + " " + Size(s), [&](Hash& h) {
        // A destination row holds hgt pixels and there are w rows. For 7x5 with three channels the
        // steps are 28 and 20 bytes, and the output takes 20 * 7 bytes plus the tail.
        const size_t srcStep = w * channels + 7, dstStep = hgt * channels + 5;
        const Bytes src = RandomBytes(srcStep * hgt, 2500 + s.area() + channels);
        const Pitched c1[] = {cvhpc::rotate90ClockwiseWithNeon,
                              cvhpc::rotate90CounterClockwiseWithNeon};
        const Pitched c3[] = {cvhpc::rotate90ClockwiseC3WithNeon,
                              cvhpc::rotate90CounterClockwiseC3WithNeon};
        for (Pitched rotate : channels == 1 ? c1 : c3) {
          Bytes dst(dstStep * w + 16, kSentinel);
          rotate(dst.data(), dstStep, src.data(), srcStep, s.width, s.height);
          h.Buffer(dst);
        }
      });
    }
    c.Run("rotate180InPlaceWithNeon " + Size(s), [&](Hash& h) {
      const size_t step = w * 3 + 5;
      Bytes c3 = RandomBytes(step * hgt, 2600 + s.area());
      cvhpc::rotate180InPlaceC3WithNeon(c3.data(), step, s.width, s.height);
      h.Buffer(c3);
      // The matrix is two columns wider than the area to rotate, and the whole matrix is hashed,
      // so a change in the extra columns shows. The step passed below is in bytes, not in floats.
      cv::Mat f32 = RandomMat(s.height, s.width + 2, CV_32FC1, 2700 + s.area());
      cvhpc::rotate180InPlaceF32WithNeon(f32.ptr<float>(), f32.step, s.width, s.height);
      h.Mat(f32);
    });
  }
}

// ---------------------------------------------------------------------------
// Colour converters over raw buffers.

// The source and three sentinel-filled output buffers of one call.
struct Io {
  Io(const Geometry& g, uint32_t seed)
      : src(RandomBytes(Room(g), seed)),
        a(Room(g), kSentinel),
        b(Room(g), kSentinel),
        c(Room(g), kSentinel) {}
  // All three buffers are hashed even for converters that fill only the first, so the others must
  // still hold their sentinels for the hash to stay the same.
  void HashOutputs(Hash& h) const {
    h.Buffer(a);
    h.Buffer(b);
    h.Buffer(c);
  }
  Bytes src, a, b, c;
};

using IoFn = std::function<void(const Geometry&, Io&, Hash&)>;

struct Converter {
  const char* name;
  // Decides which geometries are used: the members that take no stride or slice get the eight
  // plain sizes only.
  bool withStride;
  // Calls the converter and adds its return value, if it has one. The output buffers are left to
  // RunConverters, which hashes them after this returns.
  IoFn run;
};

void RunConverters(Cases& c, const std::vector<Converter>& converters, uint32_t seedBase) {
  for (const Converter& conv : converters) {
    // The seed starts again for each converter, so members with the same list of geometries read
    // identical bytes. Two converters meant to agree can then be compared by their hashes.
    uint32_t seed = seedBase;
    for (const Geometry& g : Geometries(conv.withStride)) {
      c.Run(std::string(conv.name) + " " + Describe(g), [&](Hash& h) {
        Io io(g, seed);
        conv.run(g, io, h);
        io.HashOutputs(h);
      });
      // The lambda above sees the seed by reference and has already run by now, so the increment
      // affects only the next geometry.
      ++seed;
    }
  }
}

void Rgb2YuvCases(Cases& c) {
  using G = const Geometry&;
  std::vector<Converter> v = {
      {"bgr2nv21_neon_high_precision", true,
       [](G g, Io& io, Hash& h) {
         h.Value(bgr2nv21_neon_high_precision(io.src.data(), g.width, g.height, io.a.data(),
                                              g.stride, g.slice));
       }},
      {"bgr2nv12_neon_high_precision", true,
       [](G g, Io& io, Hash& h) {
         h.Value(bgr2nv12_neon_high_precision(io.src.data(), g.width, g.height, io.a.data(),
                                              g.stride, g.slice));
       }},
      {"bgr2nv12_neon_high_precision_y_uv", true,
       [](G g, Io& io, Hash& h) {
         // The luma and the interleaved chroma go to separate buffers here, while the member
         // before it writes both into the first one.
         h.Value(bgr2nv12_neon_high_precision_y_uv(io.src.data(), g.width, g.height, io.a.data(),
                                                   io.b.data(), g.stride, g.slice));
       }},
      {"bgr2YV12_neon_high_precision", true,
       [](G g, Io& io, Hash& h) {
         h.Value(bgr2YV12_neon_high_precision(io.src.data(), g.width, g.height, io.a.data(),
                                              g.stride, g.slice));
       }},
      {"bgr2I420_neon_high_precision", true,
       [](G g, Io& io, Hash& h) {
         h.Value(bgr2I420_neon_high_precision(io.src.data(), g.width, g.height, io.a.data(),
                                              g.stride, g.slice));
       }},
      {"bgr2yuv_neon_high_precision", true,
       [](G g, Io& io, Hash& h) {
         h.Value(bgr2yuv_neon_high_precision(io.src.data(), g.width, g.height, io.a.data(),
                                             io.b.data(), io.c.data(), g.stride, g.slice));
       }},
      {"bgr2yuyv_neon_high_precision", true,
       [](G g, Io& io, Hash& h) {
         h.Value(bgr2yuyv_neon_high_precision(io.src.data(), g.width, g.height, io.a.data(),
                                              g.stride, g.slice));
       }},
      {"bgr2YV12_neon", false,
       [](G g, Io& io, Hash& h) {
         h.Value(bgr2YV12_neon(io.src.data(), g.width, g.height, io.a.data()));
       }},
      {"bgr2I420_neon", false,
       [](G g, Io& io, Hash& h) {
         h.Value(bgr2I420_neon(io.src.data(), g.width, g.height, io.a.data()));
       }},
      {"bgr2yuv_neon", false,
       [](G g, Io& io, Hash& h) {
         h.Value(
             bgr2yuv_neon(io.src.data(), g.width, g.height, io.a.data(), io.b.data(), io.c.data()));
       }},
      {"bgr2nv21_neon_v2_y_uv", true,
       [](G g, Io& io, Hash& h) {
         h.Value(bgr2nv21_neon_v2_y_uv(io.src.data(), g.width, g.height, io.a.data(), io.b.data(),
                                       g.stride, g.slice));
       }},
  };
  using Q8Fn = void (*)(uint8_t*, const uint8_t*, int, int, int);
  const std::pair<const char*, Q8Fn> q8[] = {{"bgr2nv_neon", bgr2nv_neon},
                                             {"bgra2nv_neon", bgra2nv_neon},
                                             {"rgb2nv_neon", rgb2nv_neon},
                                             {"rgba2nv_neon", rgba2nv_neon}};
  for (const auto& [name, fn] : q8) {
    // The function pointer is copied into the closure by an init-capture, because C++17 does not
    // allow a structured binding to be captured directly. The copy also outlives this loop, which
    // matters since the converters run later.
    v.push_back({name, false, [fn = fn](G g, Io& io, Hash&) {
                   // The two values of the last argument write to different buffers, so one line
                   // covers both without the second result hiding the first.
                   fn(io.a.data(), io.src.data(), g.width, g.height, 0);
                   fn(io.b.data(), io.src.data(), g.width, g.height, 1);
                 }});
  }
  RunConverters(c, v, 3000);
}

void Yuv2RgbCases(Cases& c) {
  using G = const Geometry&;
  // Separate planes of the planar members: luma, then two chroma planes.
  auto planes = [](Io& io, G g) {
    // All planes are slices of the one source buffer. For 7x5 without a stride the room is 780
    // bytes, so they start at 0, 260 and 520, far more than the 35 luma samples need.
    const size_t third = Room(g) / 3;
    return std::array<const uint8_t*, 3>{io.src.data(), io.src.data() + third,
                                         io.src.data() + 2 * third};
  };
  const std::vector<Converter> v = {
      {"nv21_to_bgr_neon", true,
       [](G g, Io& io, Hash& h) {
         h.Value(
             nv21_to_bgr_neon(io.a.data(), io.src.data(), g.width, g.height, g.stride, g.slice));
       }},
      {"nv21_to_bgr_neon_s16", true,
       [](G g, Io& io, Hash& h) {
         h.Value(nv21_to_bgr_neon_s16(io.a.data(), io.src.data(), g.width, g.height, g.stride,
                                      g.slice));
       }},
      {"nv21_to_bgr_neon_s16_y_uv", true,
       [planes](G g, Io& io, Hash& h) {
         // For members with interleaved chroma the second slice serves as the combined plane and
         // the third is not used.
         const auto p = planes(io, g);
         h.Value(nv21_to_bgr_neon_s16_y_uv(io.a.data(), p[0], p[1], g.width, g.height, g.stride,
                                           g.slice));
       }},
      {"i420_to_bgr_neon", true,
       [](G g, Io& io, Hash&) {
         i420_to_bgr_neon(io.src.data(), io.a.data(), g.width, g.height, g.stride, g.slice);
       }},
      {"yv12_to_bgr_neon", true,
       [](G g, Io& io, Hash&) {
         yv12_to_bgr_neon(io.src.data(), io.a.data(), g.width, g.height, g.stride, g.slice);
       }},
      {"yuv420_2_bgr_neon", true,
       [planes](G g, Io& io, Hash&) {
         const auto p = planes(io, g);
         // This member takes the stride and slice before the width and height, and the zeros that
         // mean "same as the image" are replaced here, before the call.
         yuv420_2_bgr_neon(p[0], p[1], p[2], io.a.data(), g.stride == 0 ? g.width : g.stride,
                           g.slice == 0 ? g.height : g.slice, g.width, g.height);
       }},
      {"yuv_to_bgr_neon_s16", true,
       [planes](G g, Io& io, Hash& h) {
         const auto p = planes(io, g);
         h.Value(yuv_to_bgr_neon_s16(io.a.data(), p[0], p[1], p[2], g.width, g.height, g.stride,
                                     g.slice));
       }},
      {"yuv_to_bgr_neon_s16_serial", true,
       [planes](G g, Io& io, Hash& h) {
         const auto p = planes(io, g);
         // Receives the same planes and geometries as the entry before it, so the hashes of the
         // two match line by line when both produce the same bytes and return value.
         h.Value(yuv_to_bgr_neon_s16_serial(io.a.data(), p[0], p[1], p[2], g.width, g.height,
                                            g.stride, g.slice));
       }},
      {"yuyv_to_bgr_neon_high_precision", true,
       [](G g, Io& io, Hash& h) {
         h.Value(yuyv_to_bgr_neon_high_precision(io.a.data(), io.src.data(), g.width, g.height,
                                                 g.stride, g.slice));
       }},
      {"yuv_to_bgr", false,
       [planes](G g, Io& io, Hash& h) {
         const auto p = planes(io, g);
         h.Value(yuv_to_bgr(io.a.data(), p[0], p[1], p[2], g.width, g.height, false));
         h.Value(yuv_to_bgr(io.b.data(), p[0], p[1], p[2], g.width, g.height, true));
       }},
      {"yuv_to_bgr_neon", false,
       [planes](G g, Io& io, Hash& h) {
         const auto p = planes(io, g);
         // Modes 0, 1 and 2 each get their own output buffer, which uses all three that an Io
         // holds.
         h.Value(yuv_to_bgr_neon(io.a.data(), p[0], p[1], p[2], g.width, g.height, 0, 0, 0));
         h.Value(yuv_to_bgr_neon(io.b.data(), p[0], p[1], p[2], g.width, g.height, 1, 0, 0));
         h.Value(yuv_to_bgr_neon(io.c.data(), p[0], p[1], p[2], g.width, g.height, 2, 0, 0));
       }},
      {"nv21_to_rgb", false,
       [](G g, Io& io, Hash& h) {
         h.Value(nv21_to_rgb(io.a.data(), io.src.data(), g.width, g.height));
       }},
      {"nv12_to_rgb", false,
       [](G g, Io& io, Hash& h) {
         h.Value(nv12_to_rgb(io.a.data(), io.src.data(), g.width, g.height));
       }},
      {"nv21_to_bgr", false,
       [](G g, Io& io, Hash& h) {
         h.Value(nv21_to_bgr(io.a.data(), io.src.data(), g.width, g.height));
       }},
      {"nv21_to_rgb_neon", false,
       [](G g, Io& io, Hash& h) {
         h.Value(nv21_to_rgb_neon(io.a.data(), io.src.data(), g.width, g.height));
       }},
      {"nv21_to_rgb_neon_y_uv", false,
       [planes](G g, Io& io, Hash& h) {
         const auto p = planes(io, g);
         h.Value(nv21_to_rgb_neon_y_uv(io.a.data(), p[0], p[1], g.width, g.height));
       }},
      {"nv12_to_bgr_neon_high_precision", true,
       [](G g, Io& io, Hash& h) {
         h.Value(nv12_to_bgr_neon_high_precision(io.a.data(), io.src.data(), g.width, g.height,
                                                 g.stride, g.slice));
       }},
      {"nv12_to_bgr_neon_high_precision_y_uv", true,
       [planes](G g, Io& io, Hash& h) {
         const auto p = planes(io, g);
         h.Value(nv12_to_bgr_neon_high_precision_y_uv(io.a.data(), p[0], p[1], g.width, g.height,
                                                      g.stride, g.slice));
       }},
      {"nv21_to_bgra_neon", false,
       [](G g, Io& io, Hash&) {
         nv21_to_bgra_neon(io.src.data(), io.a.data(), g.width, g.height);
       }},
  };
  RunConverters(c, v, 4000);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 4;
  for (int i = 1; i < argc; ++i) {
    // A trailing --threads without a value fails the second condition and ends in the usage
    // message, like any unknown argument.
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--threads N]\n", argv[0]);
      return 2;
    }
  }
  // std::atoi returns 0 for text that is not a number, so such input is refused here together with
  // 0 and negative counts.
  if (threads < 1) {
    std::fprintf(stderr, "kernel_hashes: --threads needs a positive count\n");
    return 2;
  }
  // OpenMP, the kernel team and OpenCV keep separate thread counts, so all three are set, and
  // before the first kernel runs.
  omp_set_num_threads(threads);
  cvhpc::setKernelThreads(threads);
  cv::setNumThreads(threads);

  // dilate3x3C3WithNeon prints a debug line on standard output at every call:
  // the listing goes to a copy of standard output, the kernels' own prints to
  // /dev/null.
  std::fflush(stdout);
  // The copy has to be made before freopen redirects descriptor 1; afterwards the listing would go
  // to /dev/null as well. If dup fails it returns -1, fdopen then gives a null pointer, and the
  // check below reports it.
  FILE* out = fdopen(dup(STDOUT_FILENO), "w");
  if (out == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("kernel_hashes");
    return 1;
  }

  Cases c(out);
  // The order of these calls is the order of the listing. The two runs are compared as text, so it
  // must be the same in both builds.
  CubeCases(c);
  CvtColorCases(c);
  GaussianCases(c);
  MinMaxCases(c);
  MorphCases(c);
  RemapCases(c);
  ResizeCases(c);
  ResizeYuvCases(c);
  RotateCases(c);
  Rgb2YuvCases(c);
  Yuv2RgbCases(c);
  std::fprintf(out, "%d cases\n", c.count());
  // The stream is buffered, so a failed write may surface only when it is closed. Returning 1 then
  // keeps a cut-off listing from passing as complete.
  return std::fclose(out) == 0 ? 0 : 1;
}
