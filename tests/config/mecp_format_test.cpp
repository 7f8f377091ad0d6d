// The code tables and the segment reader of the packed configuration format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/mecp_code_tables.h"
#include "config/mecp_decoder.h"
#include "config/mecp_field_codec.h"
#include "config/mecp_format.h"
#include "config/mecp_test_util.h"
#include "support/scoped_log_capture.h"

namespace {

using namespace zq::mecp;
using mecptest::CountExact;

TEST(MecpCodeTablesTest, LookupsFollowTheRows) {
  const uint16_t types[] = {0x0401, 0x0411, 0x0412, 0x0403, 0x0402, 0x0404, 0x0405, 0x0406,
                            0x0407, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C, 0x040D, 0x040F,
                            0x0410, 0x040E, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(DataTypeCodeOfIndex(i), types[i]) << i;
  EXPECT_EQ(DataTypeCodeOfIndex(24), 0x0400);
  EXPECT_EQ(DataTypeCodeOfIndex(-1), 0x0400);

  EXPECT_EQ(PlatformIndexOfCode(0x0101), 0);
  EXPECT_EQ(PlatformIndexOfCode(0x0104), 3);
  EXPECT_EQ(PlatformIndexOfCode(0x0100), 4);
  EXPECT_EQ(PlatformIndexOfCode(0x0105), 4);
  EXPECT_EQ(PlatformCodeOfIndex(1), 0x0102);
  EXPECT_EQ(PlatformCodeOfIndex(9), 0x0100);
  EXPECT_STREQ(PlatformNameOfIndex(2), "SAMSUNG");
  EXPECT_STREQ(PlatformNameOfIndex(4), "UNKNOWN");

  // Indexes 10, 11 and 12 are not in code order.
  EXPECT_EQ(SdkIndexOfCode(0x020B), 12);
  EXPECT_EQ(SdkIndexOfCode(0x020C), 10);
  EXPECT_EQ(SdkIndexOfCode(0x020D), 11);
  EXPECT_EQ(SdkIndexOfCode(0x0211), 16);
  EXPECT_EQ(SdkIndexOfCode(0x0212), 17);
  EXPECT_EQ(SdkCodeOfIndex(12), 0x020B);
  EXPECT_EQ(SdkCodeOfIndex(18), 0x0200);
}

// The decoder reads through a bounded reader: a short read copies nothing,
// and no later read of that buffer succeeds, not even after a seek back.
TEST(MecpDecoderTest, ShortReadsFailEveryLaterRead) {
  const uint8_t bytes[] = {0xFF, 0xDB, 0x03, 0x04, 0x05};
  MecpDecoder d;
  ASSERT_TRUE(d.SetBuffer(bytes, sizeof(bytes)));
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(d.Read(out, 2), 2u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(d.Read(out, 4), 0u);  // three bytes were left
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(d.Remaining(), 0u);

  EXPECT_FALSE(d.Seek(0));
  uint16_t sop = 0;
  EXPECT_FALSE(d.ReadSop(&sop));
  EXPECT_EQ(d.Read(out, 1), 0u);

  // A seek past the end fails the same way; a new buffer starts afresh.
  ASSERT_TRUE(d.SetBuffer(bytes, sizeof(bytes)));
  EXPECT_TRUE(d.Seek(5));
  EXPECT_FALSE(d.Seek(6));
  EXPECT_FALSE(d.Seek(0));
  ASSERT_TRUE(d.SetBuffer(bytes, sizeof(bytes)));
  EXPECT_TRUE(d.ReadSop(&sop));
  EXPECT_EQ(sop, 0xDBFF);
}

TEST(MecpDecoderTest, SegmentReadersCheckMarkerAndLength) {
  std::vector<uint8_t> bytes(12, 0);
  bytes[0] = 0xFF;
  bytes[1] = 0xE4;
  bytes[11] = 0x7A;
  MecpDecoder d;
  MecpVer ver;
  std::memset(&ver, 0xAB, sizeof(ver));
  EXPECT_FALSE(d.ReadVer(&ver));  // no stream: nothing to read
  ASSERT_TRUE(d.SetBuffer(bytes.data(), bytes.size()));
  ASSERT_TRUE(d.ReadVer(&ver));
  EXPECT_EQ(ver.bodyLength(), 0x7A000000u);

  // A wrong kind byte fails and copies nothing.
  bytes[1] = 0xE0;
  ASSERT_TRUE(d.SetBuffer(bytes.data(), bytes.size()));
  std::memset(&ver, 0xAB, sizeof(ver));
  EXPECT_FALSE(d.ReadVer(&ver));
  EXPECT_EQ(ver.bytes[0], 0xAB);

  // A short segment fails and leaves the stream at its end.
  ASSERT_TRUE(d.SetBuffer(bytes.data(), 11));
  MecpInfo info;
  EXPECT_FALSE(d.ReadInfo(&info));
  EXPECT_EQ(d.Remaining(), 0u);

  EXPECT_TRUE(IsMecpSop(std::vector<uint8_t>{0xFF, 0xDB}.data(), 2));
  EXPECT_FALSE(IsMecpSop(std::vector<uint8_t>{0xFF, 0xDB}.data(), 1));
}

TEST(MecpDecoderTest, CountsBeyondTheDataFailBeforeReserving) {
  std::vector<uint8_t> bytes(20, 0);
  MecpDecoder d;
  ASSERT_TRUE(d.SetBuffer(bytes.data(), bytes.size()));
  std::vector<MecpIndexEntry> entries(1);
  EXPECT_FALSE(d.ReadIndexEntries(&entries, 0xFFFFFFFFu));
  EXPECT_EQ(entries.size(), 1u);  // untouched
  ASSERT_TRUE(d.SetBuffer(bytes.data(), bytes.size()));
  EXPECT_TRUE(d.ReadIndexEntries(&entries, 2));
  EXPECT_EQ(entries.size(), 2u);

  // A block announcing more data than remains.
  const uint8_t block[] = {0xF6, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};
  ASSERT_TRUE(d.SetBuffer(block, sizeof(block)));
  std::string data;
  MecpEncryptBlock b;
  b.length = 0x7FFFFFFF;
  b.data = &data;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(d.ReadEncryptData(&b));
  EXPECT_EQ(data.capacity(), std::string().capacity());
  EXPECT_EQ(CountExact(logs, "encrypt data size wrong. expect:2147483647 not 2", 6), 1u);

  b.data = nullptr;
  EXPECT_FALSE(d.ReadEncryptData(&b));
  EXPECT_EQ(CountExact(logs, "encrypt data need pre malloc buffer"), 1u);

  // A block cut after the first byte of its start tag: the half tag reads as
  // nothing, not as 0x00F6.
  const uint8_t cut[] = {0xF6};
  ASSERT_TRUE(d.SetBuffer(cut, sizeof(cut)));
  b.length = 0;
  b.data = &data;
  EXPECT_FALSE(d.ReadEncryptData(&b));
  EXPECT_EQ(CountExact(logs, "encrypt data start tag wrong. expect: f6 not 0", 6), 1u);
}

TEST(MecpFieldCodecTest, DecodeFieldByEncoding) {
  std::string text = "unchanged";
  const uint16_t unknown = 0x0605;
  EXPECT_FALSE(DecodeField(&unknown, "abc", 3, &text));
  EXPECT_EQ(text, "unchanged");
  const uint16_t base64 = kMecpFieldBase64;
  EXPECT_FALSE(DecodeField(&base64, "abc", 3, &text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_TRUE(DecodeField(&base64, "YWJj", 4, &text));
  EXPECT_EQ(text, "abc");
  // RC4 twice is the identity; AES keeps a partial last block as stored.
  char once[5], twice[5];
  DecipherRc4Field(once, "hello", 5);
  DecipherRc4Field(twice, once, 5);
  EXPECT_EQ(std::string(twice, 5), "hello");
  char sealed[20];
  ASSERT_TRUE(EncryptAesField(sealed, "0123456789abcdefWXYZ", 20));
  EXPECT_EQ(std::string(sealed + 16, 4), "WXYZ");
  const uint16_t aes = kMecpFieldAes;
  ASSERT_TRUE(DecodeField(&aes, sealed, 20, &text));
  EXPECT_EQ(text, "0123456789abcdefWXYZ");
}

}  // namespace
