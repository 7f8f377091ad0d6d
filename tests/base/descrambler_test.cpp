// The descrambler of built-in data: round trips through the build-time
// scrambler, and the header, tail and terminator rules on hand-made buffers.
#include "base/descrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/host_tools/builtin_scrambler.h"
#include "base/logging.h"
#include "build_settings.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::settings::kDescrambleMask;

// Neither 0 nor a lowercase letter, so an untouched output byte can be told from a terminator and
// from copied test text.
constexpr uint8_t kSentinel = 0xEE;

// The tag carries the module name only when there is one, so the expected tag is built at run time
// in the same two forms.
std::string Tag() {
  const std::string module = zq::logging::GetLogModuleName();
  return module.empty() ? "zqlog/decrypt" : "zqlog/" + module + "/decrypt";
}

// A headed buffer: form byte 3, second byte 0, the flag at byte 3, then body.
std::vector<uint8_t> Headed(uint8_t flag, const std::vector<uint8_t>& body) {
  // Ten header bytes come before the body, so a 20-byte body gives 30 stored bytes. Header bytes
  // not set below stay 0.
  std::vector<uint8_t> stored(10 + body.size(), 0);
  stored[0] = 3;
  stored[3] = flag;
  for (size_t k = 0; k < body.size(); ++k) stored[10 + k] = body[k];
  return stored;
}

// Body bytes that descramble to `plain` (every byte scrambled).
std::vector<uint8_t> Scrambled(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> body(plain.size());
  for (size_t k = 0; k < plain.size(); ++k) {
    // XOR is its own inverse, so the same mask scrambles and descrambles. The mask repeats every
    // 16 bytes counted from the start of the body: body byte 17 uses mask byte 1. A plain byte
    // equal to its mask byte is stored as 0.
    body[k] = static_cast<uint8_t>(plain[k] ^ kDescrambleMask[k % 16]);
  }
  return body;
}

std::vector<uint8_t> Letters(size_t n) {
  std::vector<uint8_t> v(n);
  // Wraps after 'z', so byte 26 is 'a' again. The result never contains 0 or the sentinel.
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>('a' + k % 26);
  return v;
}

TEST(DescramblerTest, RoundTripsTheScramblerForEveryLength) {
  // The characters that equal a mask byte would scramble to 0; they must
  // survive wherever they fall.
  std::string alphabet;
  for (uint8_t m : kDescrambleMask) {
    // Printable characters only. A 0 must stay out of the text, because the result is compared as
    // a C string.
    if (m >= 0x20 && m < 0x7f) alphabet.push_back(static_cast<char>(m));
  }
  alphabet += "{\"key\": 1.5, // x\n}";
  // 0 to 80 covers every remainder modulo 16 and texts of up to five full blocks.
  for (size_t len = 0; len <= 80; ++len) {
    SCOPED_TRACE(len);
    std::string text;
    for (size_t k = 0; k < len; ++k) text.push_back(alphabet[(k * 7) % alphabet.size()]);
    const std::vector<uint8_t> stored = zq::host::ScrambleText(text, kDescrambleMask);
    // At least 10 header bytes and one terminator are added to the text.
    ASSERT_GE(stored.size(), text.size() + 11);
    // The body is whole 16-byte blocks plus one tail byte. A 0 inside a whole block is descrambled
    // as usual, while in the tail it ends the output, so the padding keeps every text character
    // out of the tail. A 5-character text therefore takes a body of at least 17 bytes.
    ASSERT_EQ((stored.size() - 10) % 16, 1u);

    // The smallest size accepted, filled with 0 beforehand: the stored terminator in the tail
    // stops the output and is not itself written, so the last byte keeps its initial value.
    std::vector<char> out(stored.size() - 10, 0);
    ASSERT_EQ(zq::DecryptData(reinterpret_cast<const char*>(stored.data()), stored.size(),
                              out.data(), out.size()),
              1);
    EXPECT_EQ(std::string(out.data()), text);
    // Everything behind the text, padding included, must come out as 0.
    for (size_t k = text.size(); k < out.size(); ++k) ASSERT_EQ(out[k], 0) << k;

    std::vector<uint8_t> outU8(stored.size() - 10, 0);
    ASSERT_EQ(zq::DecryptDataU8(stored.data(), stored.size(), outU8.data(), outU8.size()), 1);
    EXPECT_EQ(std::memcmp(outU8.data(), out.data(), out.size()), 0);
  }
}

TEST(DescramblerTest, InvalidArgumentsAnswerZeroAndLeaveOutputAlone) {
  const std::vector<uint8_t> in = Headed(1, Letters(20));  // 30 bytes
  struct Case {
    const char* what;
    const uint8_t* in;
    size_t inSize;
    // A flag rather than a pointer, because the output buffer is made anew for each case.
    bool nullOut;
    size_t outSize;
    const char* message;
  };
  const Case cases[] = {
      {"null in", nullptr, 30, false, 20,
       "Invalid input, in buf/out buf is null (1/0), in / out size(30/20)"},
      {"null out", in.data(), 30, true, 20,
       "Invalid input, in buf/out buf is null (0/1), in / out size(30/20)"},
      {"empty in", in.data(), 0, false, 20,
       "Invalid input, in buf/out buf is null (0/0), in / out size(0/20)"},
      {"out one byte short", in.data(), 30, false, 19,
       "Invalid input, in buf/out buf is null (0/0), in / out size(30/19)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zqtest::ScopedLogCapture logs;
    std::vector<uint8_t> out(32, kSentinel);
    EXPECT_EQ(zq::DecryptDataU8(c.in, c.inSize, c.nullOut ? nullptr : out.data(), c.outSize), 0);
    // The whole buffer is compared, so even a single byte written before the arguments were
    // refused would show.
    EXPECT_EQ(out, std::vector<uint8_t>(32, kSentinel));
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].text, c.message);
    EXPECT_EQ(logs.Records()[0].priority, zq::logging::kSevError);
    EXPECT_EQ(logs.Records()[0].tag, Tag());
  }
  // inSize - 10 is the smallest output accepted.
  std::vector<uint8_t> out(20, 0);
  // The 30-byte input needs 30 - 10 = 20 output bytes; 19 was refused above.
  EXPECT_EQ(zq::DecryptDataU8(in.data(), in.size(), out.data(), out.size()), 1);
}

TEST(DescramblerTest, UnheadedInputIsCopiedUpToTheOutputSize) {
  std::vector<uint8_t> in = Letters(20);  // byte 0 'a', byte 1 'b': no header
  // 30 exceeds the input, so all 20 bytes are copied. 12 is above the required minimum of 20 - 10
  // = 10 but below the input size, so the copy is cut short and still answers 1.
  for (size_t outSize : {size_t{30}, size_t{12}}) {
    SCOPED_TRACE(outSize);
    zqtest::ScopedLogCapture logs;
    std::vector<uint8_t> out(32, kSentinel);
    ASSERT_EQ(zq::DecryptDataU8(in.data(), in.size(), out.data(), outSize), 1);
    const size_t copied = std::min(in.size(), outSize);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + copied),
              std::vector<uint8_t>(in.begin(), in.begin() + copied));
    // No terminator is added after a plain copy.
    for (size_t k = copied; k < out.size(); ++k) ASSERT_EQ(out[k], kSentinel) << k;
    // Logged at error severity even though the call succeeds.
    EXPECT_NE(logs.Find("original data", zq::logging::kSevError, Tag().c_str()), nullptr);
  }
}

TEST(DescramblerTest, EitherHeaderByteMarksTheHeadedForm) {
  // Byte 0 == 3 alone, or byte 1 == 0 alone: the 10 header bytes are dropped.
  for (const auto& header : {std::vector<uint8_t>{3, 9}, std::vector<uint8_t>{7, 0}}) {
    // Flag byte 3 is 0, so the three body bytes are taken as they are.
    std::vector<uint8_t> in = {header[0], header[1], 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'};
    std::vector<uint8_t> out(4, kSentinel);
    ASSERT_EQ(zq::DecryptDataU8(in.data(), in.size(), out.data(), out.size()), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{'x', 'y', 'z', kSentinel}));
  }
}

TEST(DescramblerTest, PlainBodyIsCopied) {
  // Flag 0 with only the header: nothing to copy.
  const std::vector<uint8_t> headerOnly = Headed(0, {});
  std::vector<uint8_t> out(8, kSentinel);
  // The minimum output is 10 - 10 = 0 bytes, so an output size of 0 is accepted here, though the
  // pointer must still not be null.
  EXPECT_EQ(zq::DecryptDataU8(headerOnly.data(), headerOnly.size(), out.data(), 0), 1);
  EXPECT_EQ(zq::DecryptDataU8(headerOnly.data(), headerOnly.size(), out.data(), out.size()), 1);
  EXPECT_EQ(out, std::vector<uint8_t>(8, kSentinel));

  const std::vector<uint8_t> plain = Headed(0, Letters(20));
  out.assign(24, kSentinel);
  ASSERT_EQ(zq::DecryptDataU8(plain.data(), plain.size(), out.data(), out.size()), 1);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 20), Letters(20));
  // The byte after the 20 copied ones is untouched: a plain body gets no terminator.
  EXPECT_EQ(out[20], kSentinel);
}

TEST(DescramblerTest, SixteenByteBodyGoesThroughTheTailAndIsTerminatedByForce) {
  // Level 5 lets the warning through and keeps lower messages out, which the count of exactly one
  // record relies on.
  zqtest::ScopedProperty level("debug.zq.log.level", "5");
  const std::vector<uint8_t> in = Headed(1, Scrambled(Letters(16)));
  // Both entry points must give the same bytes; only the "(u)" in front of the log message
  // differs.
  for (bool byteForm : {false, true}) {
    SCOPED_TRACE(byteForm);
    zqtest::ScopedLogCapture logs;
    std::vector<uint8_t> out(16, kSentinel);
    if (byteForm) {
      ASSERT_EQ(zq::DecryptDataU8(in.data(), in.size(), out.data(), out.size()), 1);
    } else {
      ASSERT_EQ(zq::DecryptData(reinterpret_cast<const char*>(in.data()), in.size(),
                                reinterpret_cast<char*>(out.data()), out.size()),
                1);
    }
    std::vector<uint8_t> expected = Letters(16);
    // The tail held no stored 0, so its last byte is overwritten and the letter 'p' is lost. A
    // body needs a spare final byte if its text is to survive whole.
    expected[15] = 0;
    EXPECT_EQ(out, expected);
    const std::string message =
        std::string(byteForm ? "(u)" : "") + "force add slash zero (out end idx: 15/zero idx: 15)";
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].text, message);
    EXPECT_EQ(logs.Records()[0].priority, zq::logging::kSevWarning);
  }
}

TEST(DescramblerTest, ThirtyThreeByteBodyHasTwoBlocksAndOneTailByte) {
  // Zero bytes inside whole blocks are descrambled like any other byte.
  std::vector<uint8_t> plain = Letters(33);
  // Positions 5 and 31 lie in the first and the second block, 31 being the last byte before the
  // tail.
  plain[5] = 0;
  plain[31] = 0;
  const std::vector<uint8_t> in = Headed(1, Scrambled(plain));
  // One byte more than the size passed to the call, so a write past the output would destroy the
  // sentinel.
  std::vector<uint8_t> out(34, kSentinel);
  ASSERT_EQ(zq::DecryptDataU8(in.data(), in.size(), out.data(), 33), 1);
  std::vector<uint8_t> expected = plain;
  expected[32] = 0;  // the non-zero tail byte is replaced by the terminator
  expected.push_back(kSentinel);
  EXPECT_EQ(out, expected);
}

TEST(DescramblerTest, ZeroInTheTailEndsTheOutputThere) {
  // Level 3 is needed for the debug message about the tail, which is checked below.
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  // Body of 40 bytes: two blocks, then an 8-byte tail whose fourth stored
  // byte is 0.
  std::vector<uint8_t> body = Scrambled(Letters(40));
  // Set after scrambling, since it is the stored byte that ends the output. The tail starts at 32,
  // so 35 is its fourth byte and 35 letters come out.
  body[35] = 0;
  const std::vector<uint8_t> in = Headed(1, body);
  zqtest::ScopedLogCapture logs;
  std::vector<uint8_t> out(40, kSentinel);
  ASSERT_EQ(zq::DecryptDataU8(in.data(), in.size(), out.data(), out.size()), 1);
  const std::vector<uint8_t> letters = Letters(40);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 35),
            std::vector<uint8_t>(letters.begin(), letters.begin() + 35));
  for (size_t k = 35; k < out.size(); ++k) ASSERT_EQ(out[k], kSentinel) << k;  // not written
  const zq_platform::LogRecord* record = logs.Find("(u)array remain", zq::logging::kSevDebug);
  ASSERT_NE(record, nullptr);
  // The index counts from the start of the stored data: 10 header bytes plus body position 35.
  EXPECT_EQ(record->text, "(u)array remain, idx: 45, char: 0");
  // The tail already contained a 0, so the last byte is not forced.
  EXPECT_EQ(logs.Count("force add slash zero"), 0u);
}

TEST(DescramblerTest, ShortHeadedInputsYieldNothingAndStayInBounds) {
  // Exact-size heap copies, so that a read past the input trips the sanitizer.
  const std::vector<std::vector<uint8_t>> inputs = {
      {3},
      {9, 0},
      {3, 0, 0},
      {3, 0, 0, 1},
      {3, 0, 0, 1, 7, 7, 7, 7, 7},
      {3, 0, 0, 1, 0, 0, 0, 0, 0, 0},  // header only, scrambled: empty body
  };
  // Each input counts as headed through its first or second byte. With 10 bytes or fewer there is
  // no body, so the call answers 1 and writes nothing.
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    // An array of exactly the input's size; a vector may reserve more than it holds and so hide a
    // read past the end.
    std::unique_ptr<uint8_t[]> in(new uint8_t[input.size()]);
    std::memcpy(in.get(), input.data(), input.size());
    std::vector<uint8_t> out(12, kSentinel);
    // The output starts 2 bytes into the buffer so that a write before it shows.
    ASSERT_EQ(zq::DecryptDataU8(in.get(), input.size(), out.data() + 2, 10), 1);
    EXPECT_EQ(out, std::vector<uint8_t>(12, kSentinel));
  }
}

TEST(DescramblerTest, InPlaceDescramblesIntoTheBuffer) {
  std::vector<uint8_t> buf = zq::host::ScrambleText("{\"a\": 1}", kDescrambleMask);
  // The text ends up at the start of the buffer, over the header, not at offset 10.
  ASSERT_TRUE(zq::DecryptDataInPlace(buf.data(), buf.size()));
  EXPECT_STREQ(reinterpret_cast<const char*>(buf.data()), "{\"a\": 1}");
  // Null is refused even with a size that would hold a header.
  EXPECT_FALSE(zq::DecryptDataInPlace(nullptr, 16));
}

}  // namespace
