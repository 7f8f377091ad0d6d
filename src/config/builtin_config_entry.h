// Constant descriptor of one built-in configuration document.
#pragma once

#include <cstdint>

struct BuiltinConfigEntry {
  const char* key;            // descriptor key text
  const char* name;           // entry name the document is looked up by
  const unsigned char* data;  // stored bytes: 10-byte header and scrambled body
  int32_t storedSize;         // bytes at data
  int32_t decodedSize;        // size of the plain text buffer (storedSize - 10)
  const char* digest;         // MD5 of the plain document, 32 lowercase hex digits
  bool encoded;               // the stored bytes go through zq::DecryptData
};
