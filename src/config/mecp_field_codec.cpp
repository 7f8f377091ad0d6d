/*
 * Turns the stored bytes of an entry into its text, with the section's encoding code choosing
 * between a plain copy, Base64, RC4 and AES. The cipher cases write into a local string of the
 * same length and swap it in at the end, so a failed AES run leaves the caller's text as it was.
 */
#include "config/mecp_field_codec.h"

#include <cstring>

#include "base/aes.h"
#include "base/base64.h"
#include "base/rc4.h"
#include "build_settings.h"
#include "config/mecp_format.h"

namespace zq {
namespace mecp {
namespace {

void CopyBytes(char* out, const char* in, size_t len) {
  if (len > 0 && out != in) std::memmove(out, in, len);
}

}  // namespace

bool DecodeField(const uint16_t* encoding, const char* data, size_t len, std::string* text) {
  if (encoding == nullptr || text == nullptr || (data == nullptr && len > 0)) return false;
  static const char kNoBytes[1] = {0};
  // A null pointer is accepted only with a length of 0; the stand-by byte gives the string and
  // cipher calls a real address for it.
  if (data == nullptr) data = kNoBytes;
  switch (*encoding) {
    case kMecpFieldPlain:
      text->assign(data, len);
      return true;
    case kMecpFieldBase64:
      return Base64DecodeString(std::string(data, len), text);
    case kMecpFieldRc4: {
      std::string plain(len, '\0');
      DecipherRc4Field(&plain[0], data, len);
      text->swap(plain);
      return true;
    }
    case kMecpFieldAes: {
      std::string plain(len, '\0');
      if (!DecryptAesField(&plain[0], data, len)) return false;
      text->swap(plain);
      return true;
    }
    default:
      return false;
  }
}

bool DecipherRc4Field(char* out, const char* in, size_t len) {
  Rc4State state;
  Rc4SetKey(&state, settings::kMecpRc4KeyLength, settings::kMecpRc4Key);
  Rc4Crypt(&state, len, reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out));
  return true;
}

bool DecryptAesField(char* out, const char* in, size_t len) {
  // The cipher works in place, so the input is first copied to out, which must have room for len
  // bytes. Of 20 bytes, 16 are deciphered and the last 4 stay as copied.
  CopyBytes(out, in, len);
  return AesCbcDecrypt(settings::kMecpAesKey, settings::kMecpAesIv, reinterpret_cast<uint8_t*>(out),
                       len) == 0;
}

bool EncryptAesField(char* out, const char* in, size_t len) {
  CopyBytes(out, in, len);
  return AesCbcEncrypt(settings::kMecpAesKey, settings::kMecpAesIv, reinterpret_cast<uint8_t*>(out),
                       len) == 0;
}

}  // namespace mecp
}  // namespace zq
