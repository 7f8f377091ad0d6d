// Decoder of one packed configuration buffer into a table of entry texts
// keyed by data-type code and entry name, after checking every marker,
// length and MD5 digest of the buffer.
//
// A decode works on a fresh context that replaces the current one only when
// the whole buffer verified (body, every block digest and the whole-body
// digest): a failed decode leaves the previous table as it was. Counts and
// lengths read from the buffer are checked against the bytes that remain
// before anything is reserved for them; an inflated body is bounded (see
// config/mecp_zlib.h). No exception leaves a decode: memory shortage answers
// false.
//
// Not thread-safe: SetBuffer and DecodePacket must not overlap any other use;
// the const getters may run concurrently with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/mecp_context.h"
#include "config/mecp_decoder.h"

class MecpDecode {
 public:
  MecpDecode();
  ~MecpDecode();
  MecpDecode(const MecpDecode&) = delete;
  MecpDecode& operator=(const MecpDecode&) = delete;

  // Borrows the caller's bytes until DecodePacket is done.
  bool SetBuffer(const uint8_t* data, size_t size);
  // Decodes the buffer of SetBuffer; the context changes only on success.
  bool DecodePacket();
  // Decodes a body (INFO, INDEX, sections, HISTORY) read by `inner`; on success
  // the body parts of the context are replaced.
  bool Decode(zq::mecp::MecpDecoder& inner);

  // Length of the entry's text (zero bytes included); 0 when absent.
  size_t GetDataSize(uint16_t code, const char* name) const;
  // Appends the entry's text and one zero byte to *out; false for an absent or
  // empty entry.
  bool GetData(uint16_t code, const char* name, std::vector<char>* out) const;

  const MecpContext& context() const { return context_; }

 private:
  bool DecodePacketInto(MecpContext* ctx);
  bool DecodeBody(zq::mecp::MecpDecoder& inner, MecpContext* ctx);
  bool DecodeSection(zq::mecp::MecpDecoder& inner, const MecpIndexEntry& entry, MecpContext* ctx);

  MecpContext context_;
  std::shared_ptr<zq::mecp::MecpDecoder> decoder_;
  std::unique_ptr<uint16_t> field_encoding_;  // of the section being read
  size_t buffer_size_ = 0;                    // bytes handed to SetBuffer
};
