// Base64, MD5, RC4 and AES-128-CBC against published test vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/aes.h"
#include "base/base64.h"
#include "base/md5.h"
#include "base/rc4.h"

namespace {

// Takes two digits at a time, so "2b7e" gives 0x2b, 0x7e. A single digit left at the end is
// ignored, and the k + 1 form of the bound keeps an empty string from wrapping below zero.
// std::stoi throws when a pair does not start with a number.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  }
  return bytes;
}

// Puts the high four bits first and uses lowercase digits, because the results are compared as
// text with the lowercase vectors below: 0x2b becomes "2b".
std::string ToHex(const uint8_t* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t k = 0; k < len; ++k) {
    hex.push_back(kDigits[data[k] >> 4]);
    hex.push_back(kDigits[data[k] & 0x0f]);
  }
  return hex;
}

std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// ---- Base64 ----------------------------------------------------------------

struct Base64Vector {
  const char* plain;
  const char* encoded;
};

// RFC 4648, section 10.
const Base64Vector kRfc4648[] = {{"", ""},
                                 {"f", "Zg=="},
                                 {"fo", "Zm8="},
                                 {"foo", "Zm9v"},
                                 {"foob", "Zm9vYg=="},
                                 {"fooba", "Zm9vYmE="},
                                 {"foobar", "Zm9vYmFy"}};

TEST(Base64Test, EncodesRfc4648Vectors) {
  for (const auto& v : kRfc4648) {
    SCOPED_TRACE(v.plain);
    // The longest encoding in the table has 8 characters, so 16 bytes leave room for the
    // terminator and for filler behind it.
    char out[16];
    // With the filler in place, a terminator missing right after the encoded text would make the
    // string comparison run on into 'x' characters.
    std::memset(out, 'x', sizeof(out));
    const int n = Base64Encode(out, v.plain, static_cast<int>(std::strlen(v.plain)));
    // The returned count leaves out the terminating zero.
    EXPECT_EQ(n, static_cast<int>(std::strlen(v.encoded)));
    EXPECT_STREQ(out, v.encoded);  // also checks the terminating zero
  }
}

TEST(Base64Test, DecodesRfc4648Vectors) {
  for (const auto& v : kRfc4648) {
    SCOPED_TRACE(v.encoded);
    char out[16] = {};
    const int n = Base64Decode(out, v.encoded, static_cast<int>(std::strlen(v.encoded)));
    ASSERT_EQ(n, static_cast<int>(std::strlen(v.plain)));
    // The text is built from the returned length, so this check does not rely on the decoder
    // terminating its output.
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), v.plain);
  }
}

TEST(Base64Test, DecodeRejectsBadLengthsAndCharacters) {
  struct Case {
    const char* text;
    // The decoded byte count for text that is accepted, -1 for text that is refused.
    int expected;
  };
  const Case cases[] = {
      {"Zg==", 1},                     // two "=" of padding
      {"Zm8=", 2},                     // one "=" of padding
      {"Zm9", -1},                     // three characters
      {"Zm9vY", -1},                   // not a multiple of 4
      {"Z===", -1},                    // three "=": only two count as padding
      {"====", -1},     {"Zg=v", -1},  // "=" inside the last group
      {"Zg==Zm9v", -1},                // "=" before the last group
      {"Zm-v", -1},                    // URL-safe alphabet is not accepted
      {"Zm_v", -1},     {"Zm9v\n", -1}, {"Zm 9", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[16];
    EXPECT_EQ(Base64Decode(out, c.text, static_cast<int>(std::strlen(c.text))), c.expected);
  }
  // Empty input succeeds with 0 and writes nothing, not even a terminator, unlike the encoder. A
  // one-byte destination is therefore enough here.
  char untouched = 'u';
  EXPECT_EQ(Base64Decode(&untouched, "", 0), 0);
  EXPECT_EQ(untouched, 'u');
}

// The length argument alone decides how much is read, although the source holds three characters.
// The second output byte is a guard that shows a write past the terminator.
TEST(Base64Test, EncodingZeroBytesWritesOnlyTheTerminator) {
  char out[2] = {'x', 'x'};
  EXPECT_EQ(Base64Encode(out, "abc", 0), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
}

TEST(Base64Test, StringFormsRoundTripEveryByteValue) {
  std::string bytes;
  for (int k = 0; k < 256; ++k) bytes.push_back(static_cast<char>(k));
  // The lengths cover each remainder modulo 3, and so no, one and two padding characters, at both
  // short and long sizes: 254 leaves 2 and 256 leaves 1.
  for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{254}, size_t{256}}) {
    SCOPED_TRACE(len);
    const std::string in = bytes.substr(0, len);
    std::string encoded;
    ASSERT_TRUE(zq::Base64EncodeString(in, &encoded));
    // Each started group of 3 bytes becomes 4 characters: 254 bytes give 256 / 3 = 85 groups and
    // 340 characters, 256 bytes give 86 groups and 344.
    EXPECT_EQ(encoded.size(), (len + 2) / 3 * 4);
    // The earlier content shows that decoding replaces the string rather than appending to it,
    // also when the result is empty.
    std::string decoded = "previous";
    ASSERT_TRUE(zq::Base64DecodeString(encoded, &decoded));
    EXPECT_EQ(decoded, in);
  }
}

TEST(Base64Test, DecodeStringFailureKeepsTheOutput) {
  std::string out = "kept";
  // The first group is valid and the bad character comes in the second, so a decoder that stored
  // its output group by group would already have changed the string. The next call fails on its
  // length of three instead.
  EXPECT_FALSE(zq::Base64DecodeString("Zm9v!A==", &out));
  EXPECT_EQ(out, "kept");
  EXPECT_FALSE(zq::Base64DecodeString("Zm9", &out));
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(zq::Base64DecodeString("Zm9vYmFy", &out));
  EXPECT_EQ(out, "foobar");
}

// ---- MD5 -------------------------------------------------------------------

struct Md5Vector {
  std::string message;
  const char* digest;
};

// RFC 1321, appendix A.5.
const Md5Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Runs each message through both routes, the raw 16-byte digest turned into hex and the one-call
// hex form, so that the two cannot drift apart.
TEST(Md5Test, MatchesRfc1321Suite) {
  for (const auto& v : kRfc1321) {
    SCOPED_TRACE(v.message);
    uint8_t digest[16];
    zq::Md5Sum(v.message.data(), v.message.size(), digest);
    EXPECT_EQ(zq::Md5ToHex(digest), v.digest);
    EXPECT_EQ(zq::Md5Hex(v.message), v.digest);
  }
}

TEST(Md5Test, UpdatesInPiecesEqualOneSum) {
  std::string message;
  // The 26-letter cycle does not line up with the 64-byte blocks, so the whole blocks differ from
  // each other and a block that was skipped or used twice changes the digest.
  for (int k = 0; k < 300; ++k) message.push_back(static_cast<char>('a' + k % 26));
  uint8_t expected[16];
  zq::Md5Sum(message.data(), message.size(), expected);
  // Split points around the 64-byte block and the 56-byte padding limit.
  for (size_t split : {size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65},
                       size_t{128}, size_t{299}}) {
    SCOPED_TRACE(split);
    zq::Md5Context context;
    // Each split needs a new initialisation, since finishing a digest clears the context.
    zq::Md5Init(&context);
    zq::Md5Update(&context, message.substr(0, split));
    // This call has to carry on inside a partly filled block: after a split at 55 its first 9
    // bytes complete the first 64-byte block. At 64 it starts on a block boundary instead.
    zq::Md5Update(&context, message.substr(split));
    uint8_t digest[16];
    zq::Md5Final(digest, &context);
    EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
    // The context is wiped.
    const zq::Md5Context zero{};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof(context)), 0);
  }
}

TEST(Md5Test, TransformIsOneCompressionStep) {
  // The padded block of the empty message, compressed once from the initial
  // chaining values, gives the digest of the empty message.
  uint8_t block[64] = {0x80};
  zq::Md5Context context;
  zq::Md5Init(&context);
  // The 63 bytes after 0x80 are zero, which supplies both the padding and the 64-bit message
  // length of 0, so this one block is the entire padded message.
  zq::Md5Transform(&context, block);
  uint8_t digest[16];
  // MD5 writes its state words out with the low byte first: digest byte 5, for example, is
  // state[1] shifted right by 8.
  for (int k = 0; k < 16; ++k)
    digest[k] = static_cast<uint8_t>(context.state[k / 4] >> (8 * (k % 4)));
  EXPECT_EQ(zq::Md5ToHex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

// The digest includes bytes below 0x10, such as 0x01 and 0x0C, so a conversion that dropped
// leading zeros would give too short a string.
TEST(Md5Test, HexIsLowercase) {
  const uint8_t digest[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                              0xFA, 0xCE, 0xB0, 0x0C, 0x00, 0xFF, 0x10, 0x9A};
  EXPECT_EQ(zq::Md5ToHex(digest), "abcdef0123456789faceb00c00ff109a");
}

// ---- RC4 -------------------------------------------------------------------

struct Rc4Vector {
  std::string key;
  std::string plain;
  const char* cipherHex;
};

// The classic published vectors.
const Rc4Vector kRc4Vectors[] = {
    {"Key", "Plaintext", "bbf316e8d940af0ad3"},
    {"Wiki", "pedia", "1021bf0420"},
    {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
};

TEST(Rc4Test, MatchesPublishedVectors) {
  for (const auto& v : kRc4Vectors) {
    SCOPED_TRACE(v.key);
    // The state advances with every byte processed, so each vector needs one freshly set up from
    // its own key.
    zq::Rc4State state;
    zq::Rc4SetKey(&state, v.key.size(), reinterpret_cast<const uint8_t*>(v.key.data()));
    // RC4 is a stream cipher without padding, so the output is exactly as long as the input.
    std::vector<uint8_t> out(v.plain.size());
    zq::Rc4Crypt(&state, v.plain.size(), reinterpret_cast<const uint8_t*>(v.plain.data()),
                 out.data());
    EXPECT_EQ(ToHex(out), v.cipherHex);
  }
}

TEST(Rc4Test, MatchesRfc6229KeystreamFor40BitKey) {
  const uint8_t key[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
  zq::Rc4State state;
  zq::Rc4SetKey(&state, sizeof(key), key);
  // RC4 combines data and keystream by exclusive or, so enciphering zeros yields the keystream
  // itself, here its first 32 bytes.
  std::vector<uint8_t> zeros(32, 0);
  std::vector<uint8_t> stream(32);
  zq::Rc4Crypt(&state, zeros.size(), zeros.data(), stream.data());
  EXPECT_EQ(ToHex(stream), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
}

TEST(Rc4Test, SplitCallsContinueOneKeystreamInPlace) {
  const uint8_t key[] = {0x10, 0x20, 0x30};
  std::vector<uint8_t> data(100);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 7);
  std::vector<uint8_t> whole(data.size());
  zq::Rc4State a;
  zq::Rc4SetKey(&a, sizeof(key), key);
  zq::Rc4Crypt(&a, data.size(), data.data(), whole.data());

  std::vector<uint8_t> halves = data;
  zq::Rc4State b;
  zq::Rc4SetKey(&b, sizeof(key), key);
  zq::Rc4Crypt(&b, 37, halves.data(), halves.data());
  // The second part must go on at keystream byte 37. If the state restarted with each call, the
  // bytes from there on would differ from the single-call result. Both calls pass the same pointer
  // as input and output.
  zq::Rc4Crypt(&b, halves.size() - 37, halves.data() + 37, halves.data() + 37);
  EXPECT_EQ(halves, whole);

  // Deciphering with a fresh state gives the plain bytes back.
  zq::Rc4State c;
  // Deciphering is the same exclusive or and needs the keystream from its beginning. The two
  // states above have already moved on by 100 bytes, so neither could be reused.
  zq::Rc4SetKey(&c, sizeof(key), key);
  zq::Rc4Crypt(&c, whole.size(), whole.data(), whole.data());
  EXPECT_EQ(whole, data);
}

// The RC4 key setup picks key bytes by index modulo the key length, which has no meaning for
// length 0. The key pointer is valid here, so the zero length alone must stop the setup.
TEST(Rc4Test, EmptyKeyLeavesStateUntouched) {
  zq::Rc4State state;
  // A non-zero pattern tells a state that was left alone from one that was cleared.
  std::memset(&state, 0x5a, sizeof(state));
  const uint8_t key[1] = {0x42};
  zq::Rc4SetKey(&state, 0, key);
  zq::Rc4State expected;
  std::memset(&expected, 0x5a, sizeof(expected));
  EXPECT_EQ(std::memcmp(&state, &expected, sizeof(state)), 0);
}

// ---- AES -------------------------------------------------------------------

struct AesVector {
  // The number of hex digits selects the variant: 32, 48 or 64 digits make a key of 128, 192 or
  // 256 bits.
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 appendix B and appendix C.1 to C.3.
const AesVector kFips197[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(AesTest, BlockCipherMatchesFips197) {
  for (const auto& v : kFips197) {
    SCOPED_TRACE(v.key);
    const std::vector<uint8_t> key = FromHex(v.key);
    const std::vector<uint8_t> plain = FromHex(v.plain);
    // The two schedule constructors take the key size in bytes, while AesExpandKey takes it in
    // bits. Encryption and decryption each need their own schedule.
    auto enc = zq::AesNewEncryptSchedule(key.data(), static_cast<int>(key.size()));
    auto dec = zq::AesNewDecryptSchedule(key.data(), static_cast<int>(key.size()));
    ASSERT_TRUE(enc && dec);
    // The round count follows from the key length: 16 bytes give 16 / 4 + 6 = 10 rounds, 24 give
    // 12 and 32 give 14.
    EXPECT_EQ(enc->rounds, static_cast<int>(key.size()) / 4 + 6);
    uint8_t block[16];
    zq::AesEncryptBlock(enc.get(), plain.data(), block);
    EXPECT_EQ(ToHex(block, 16), v.cipher);
    zq::AesDecryptBlock(dec.get(), block, block);  // in place
    EXPECT_EQ(ToHex(block, 16), v.plain);
  }
}

TEST(AesTest, KeyExpansionMatchesFips197AppendixA1) {
  const std::vector<uint8_t> key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  zq::AesKeySchedule schedule;
  // Success is reported as the number of rounds, not as zero.
  ASSERT_EQ(zq::AesExpandKey(&schedule, key.data(), 128), 10);
  // Words 0 to 3 are the key itself, so word 4 is the first derived one. Ten rounds use 4 x (10 +
  // 1) = 44 words, which makes 40 to 43 the last round key. The first byte of a word is its most
  // significant.
  EXPECT_EQ(schedule.roundKeys[4], 0xa0fafe17u);
  EXPECT_EQ(schedule.roundKeys[40], 0xd014f9a8u);
  EXPECT_EQ(schedule.roundKeys[43], 0xb6630ca6u);
}

TEST(AesTest, RefusesOtherKeySizes) {
  const uint8_t key[32] = {};
  zq::AesKeySchedule schedule;
  // An arbitrary marker that no accepted key size would store, so its survival shows that a
  // refused call leaves the round count alone.
  schedule.rounds = 77;
  EXPECT_EQ(zq::AesExpandKey(&schedule, key, 64), -1);
  // 129 bits would round down to the valid 16 bytes in an integer division by 8, so the size has
  // to be checked in bits.
  EXPECT_EQ(zq::AesExpandKey(&schedule, key, 129), -1);
  EXPECT_EQ(schedule.rounds, 77);
  // These sizes are in bytes, 64 and 160 bits, and a refusal comes back as a null pointer.
  EXPECT_EQ(zq::AesNewEncryptSchedule(key, 8), nullptr);
  EXPECT_EQ(zq::AesNewDecryptSchedule(key, 20), nullptr);
}

// NIST SP 800-38A, F.2.1 and F.2.2 (CBC-AES128).
const char kCbcKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kCbcIv[] = "000102030405060708090a0b0c0d0e0f";
// Four blocks of 16 bytes, so the chaining from one block to the next is covered as well as the
// first step with the IV.
const char kCbcPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kCbcCipher[] =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

// Both directions work in place on one buffer: the second call starts from the ciphertext the
// first one left and must bring back the plain bytes. It also reuses the same IV array, which
// would fail if the first call had stored its chaining value there.
TEST(AesCbcTest, MatchesSp80038aVectors) {
  const std::vector<uint8_t> key = FromHex(kCbcKey);
  const std::vector<uint8_t> iv = FromHex(kCbcIv);
  std::vector<uint8_t> data = FromHex(kCbcPlain);
  ASSERT_EQ(zq::AesCbcEncrypt(key.data(), iv.data(), data.data(), data.size()), 0);
  EXPECT_EQ(ToHex(data), kCbcCipher);
  ASSERT_EQ(zq::AesCbcDecrypt(key.data(), iv.data(), data.data(), data.size()), 0);
  EXPECT_EQ(ToHex(data), kCbcPlain);
  EXPECT_EQ(ToHex(iv), kCbcIv);  // the IV is not modified
}

TEST(AesCbcTest, PartialTrailingBlockIsLeftAlone) {
  const std::vector<uint8_t> key = FromHex(kCbcKey);
  const std::vector<uint8_t> iv = FromHex(kCbcIv);
  const std::vector<uint8_t> cipher = FromHex(kCbcCipher);

  // 20 bytes: the first block is deciphered, the last 4 bytes stay.
  std::vector<uint8_t> data(cipher.begin(), cipher.begin() + 20);
  // A length that is not a multiple of 16 still returns 0, so the result does not tell a caller
  // that bytes were left over.
  ASSERT_EQ(zq::AesCbcDecrypt(key.data(), iv.data(), data.data(), data.size()), 0);
  // The first 32 hex digits stand for the 16 bytes of the first block.
  EXPECT_EQ(ToHex(data.data(), 16), std::string(kCbcPlain, 32));
  EXPECT_EQ(ToHex(data.data() + 16, 4), ToHex(cipher.data() + 16, 4));

  // Less than one block: nothing changes.
  std::vector<uint8_t> shortData(cipher.begin(), cipher.begin() + 15);
  ASSERT_EQ(zq::AesCbcDecrypt(key.data(), iv.data(), shortData.data(), shortData.size()), 0);
  EXPECT_EQ(shortData, std::vector<uint8_t>(cipher.begin(), cipher.begin() + 15));
  // Encryption follows the same rule and adds no padding, so input shorter than a block stays as
  // it was despite the success result. Callers have to pad the data themselves if all of it must
  // be enciphered.
  ASSERT_EQ(zq::AesCbcEncrypt(key.data(), iv.data(), shortData.data(), shortData.size()), 0);
  EXPECT_EQ(shortData, std::vector<uint8_t>(cipher.begin(), cipher.begin() + 15));
}

}  // namespace
