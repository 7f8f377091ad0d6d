// Inflation of the packed configuration body: round trip, the bounds on the
// declared inflated length, and that a refused length allocates nothing large.
#include "config/mecp_zlib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "config/mecp_decode.h"
#include "config/mecp_format.h"
#include "config/mecp_test_util.h"
#include "support/mecp_writer.h"
#include "support/scoped_log_capture.h"

// ---- Allocation probe ---------------------------------------------------------
// The executable's operator new records the largest request while a probe is
// armed. It replaces the global allocation functions of the whole test binary
// and otherwise behaves like the standard ones.
namespace {
std::atomic<bool> g_probeArmed{false};
std::atomic<size_t> g_largestRequest{0};

void Record(size_t n) {
  if (!g_probeArmed.load(std::memory_order_relaxed)) return;
  size_t seen = g_largestRequest.load(std::memory_order_relaxed);
  while (n > seen && !g_largestRequest.compare_exchange_weak(seen, n)) {
  }
}

void* Allocate(size_t n) {
  Record(n);
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateNothrow(size_t n) noexcept {
  Record(n);
  return std::malloc(n != 0 ? n : 1);
}
}  // namespace

// Every non-aligned form, so that no allocation pairs with another family's
// release (the aligned forms keep the standard implementation as a whole).
void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return AllocateNothrow(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return AllocateNothrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using mecptest::CountExact;
using zq::mecp::MecpZlibCompress;
using zq::mecp::MecpZlibUncompress;

class AllocationProbe {
 public:
  AllocationProbe() {
    g_largestRequest = 0;
    g_probeArmed = true;
  }
  ~AllocationProbe() { g_probeArmed = false; }
  size_t largest() const { return g_largestRequest.load(); }
};

std::vector<char> Compressed(const std::string& text) {
  std::vector<char> packed;
  EXPECT_TRUE(
      MecpZlibCompress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &packed));
  return packed;
}

const uint8_t* Bytes(const std::vector<char>& v) {
  return reinterpret_cast<const uint8_t*>(v.data());
}

TEST(MecpZlibTest, RoundTripAndShortStreams) {
  const std::string text = "configuration text, configuration text, configuration text";
  const std::vector<char> packed = Compressed(text);
  std::vector<char> out;
  ASSERT_TRUE(MecpZlibUncompress(Bytes(packed), packed.size(), &out, text.size()));
  EXPECT_EQ(std::string(out.begin(), out.end()), text);
  // A declared length above what the stream holds: the rest stays zero.
  ASSERT_TRUE(MecpZlibUncompress(Bytes(packed), packed.size(), &out, text.size() + 5));
  EXPECT_EQ(out.size(), text.size() + 5);
  EXPECT_EQ(std::string(out.begin(), out.begin() + text.size()), text);
  EXPECT_EQ(std::string(out.begin() + text.size(), out.end()), std::string(5, '\0'));
  // Below it zlib runs out of room.
  EXPECT_FALSE(MecpZlibUncompress(Bytes(packed), packed.size(), &out, text.size() - 1));
}

TEST(MecpZlibTest, HighlyCompressedGenuineStreamIsAccepted) {
  // 4 MiB of zeros deflate close to the format's maximum ratio.
  const std::string zeros(4u << 20, '\0');
  const std::vector<char> packed = Compressed(zeros);
  ASSERT_GT(zeros.size() / packed.size(), 1000u);
  std::vector<char> out;
  EXPECT_TRUE(MecpZlibUncompress(Bytes(packed), packed.size(), &out, zeros.size()));
}

TEST(MecpZlibTest, ImplausibleLengthsAreRefusedBeforeAllocating) {
  const std::vector<char> packed = Compressed("short");
  struct Case {
    uint32_t expected;
    size_t stored;
  };
  const Case cases[] = {
      {zq::mecp::kMaxInflatedSize + 1, packed.size()},  // above the fixed bound
      {0xFFFFFFFFu, packed.size()},
      {static_cast<uint32_t>(packed.size() * zq::mecp::kMaxInflateRatio + 1), packed.size()},
      {1, 0},  // nothing stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    zqtest::ScopedLogCapture logs;
    std::vector<char> out;
    AllocationProbe probe;
    EXPECT_FALSE(MecpZlibUncompress(Bytes(packed), c.stored, &out, c.expected));
    EXPECT_EQ(out.capacity(), 0u);
    EXPECT_LT(probe.largest(), 4096u);
    EXPECT_EQ(CountExact(logs,
                         "uncompress refused: inflated length " + std::to_string(c.expected) +
                             " out of bounds for " + std::to_string(c.stored) + " stored bytes",
                         6),
              1u);
  }
}

TEST(MecpZlibTest, DecoderRefusesHugeDeclaredLengthWithoutLargeAllocation) {
  zqtest::MecpWriter writer;
  writer.AddEntry(writer.AddSection(zqtest::MecpWriter::TypeCode(6), kMecpFieldPlain), "e", "t");
  writer.SetCompression(kMecpBodyZlib)
      .Corrupt({zqtest::MecpFault::kInflatedLength, 0, 0, 0xFFFFFFF0u});
  const std::vector<uint8_t> bytes = writer.Build();
  MecpDecode decode;
  ASSERT_TRUE(decode.SetBuffer(bytes.data(), bytes.size()));
  zqtest::ScopedLogCapture logs;
  AllocationProbe probe;
  EXPECT_FALSE(decode.DecodePacket());
  EXPECT_LT(probe.largest(), 64u * 1024);
  EXPECT_EQ(logs.Count("uncompress refused: inflated length 4294967280"), 1u);
}

}  // namespace
