# Build settings: secrets and build-time constants of the library.
#
# The values below are development defaults. A product build overrides them on
# the cmake command line (-DZQ_MECP_RC4_KEY=...). They reach the code only as
# generated constants in a private header; no message ever logs or prints them.

# Key of the RC4-ciphered fields of the packed configuration buffer: 36 ASCII characters.
set(ZQ_MECP_RC4_KEY "zq-dev-mecp-rc4-key-0123456789abcdef" CACHE STRING
    "RC4 key of the packed configuration buffer (36 ASCII characters)")
# AES-128-CBC key and IV of the packed configuration buffer: 16 bytes each, as 32 hex digits.
set(ZQ_MECP_AES_KEY "5a512d6465762d6165732d6b65792d31" CACHE STRING
    "AES-128 key of the packed configuration buffer (32 hex digits)")
set(ZQ_MECP_AES_IV "5a512d6465762d6165732d69762d2d31" CACHE STRING
    "AES-128 IV of the packed configuration buffer (32 hex digits)")
# Mask of the descrambler of built-in data: 16 bytes as 32 hex digits.
set(ZQ_DESCRAMBLE_MASK "a35c17e9420bd6718fe2593cb4600dc8" CACHE STRING
    "16-byte mask of the descrambler of built-in data (32 hex digits)")

# Key of the RC4-ciphered blocks of the packed calibration record and of the
# calibration file "dualcam_cali.bin": 17 ASCII characters. Records written
# under another key cannot be read.
set(ZQ_CALI_RC4_KEY "zq-dev-cali-key17" CACHE STRING
    "RC4 key of the packed calibration record (17 ASCII characters)")

# Number that unlocks the full version text of zq::RTDof::getFullVersion: a
# signed 32-bit decimal integer.
set(ZQ_FULL_VERSION_ACCESS_NUMBER "1479026311" CACHE STRING
    "Access number of the full version text (signed 32-bit decimal)")
if(NOT ZQ_FULL_VERSION_ACCESS_NUMBER MATCHES "^-?[0-9]+$"
   OR ZQ_FULL_VERSION_ACCESS_NUMBER GREATER 2147483647
   OR ZQ_FULL_VERSION_ACCESS_NUMBER LESS -2147483648)
  message(FATAL_ERROR "ZQ_FULL_VERSION_ACCESS_NUMBER must be a signed 32-bit decimal integer")
endif()

string(LENGTH "${ZQ_MECP_RC4_KEY}" _zq_len)
if(NOT _zq_len EQUAL 36)
  message(FATAL_ERROR "ZQ_MECP_RC4_KEY must have 36 characters")
endif()
string(LENGTH "${ZQ_CALI_RC4_KEY}" _zq_len)
if(NOT _zq_len EQUAL 17 OR NOT ZQ_CALI_RC4_KEY MATCHES "^[ -~]+$")
  message(FATAL_ERROR "ZQ_CALI_RC4_KEY must have 17 printable ASCII characters")
endif()

# Turns a string of hex digits into a C initialiser list "0x.., 0x.., ...".
function(zq_hex_to_c_bytes hex expected_bytes out_var)
  string(LENGTH "${hex}" len)
  math(EXPR want "${expected_bytes} * 2")
  if(NOT len EQUAL want OR NOT hex MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "build setting '${out_var}' needs ${want} hex digits")
  endif()
  set(result "")
  math(EXPR last "${expected_bytes} - 1")
  foreach(i RANGE 0 ${last})
    math(EXPR pos "${i} * 2")
    string(SUBSTRING "${hex}" ${pos} 2 byte)
    string(APPEND result "0x${byte}, ")
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# Turns a text into a C initialiser list of its bytes (no terminator).
function(zq_text_to_c_bytes text out_var)
  string(HEX "${text}" hex)
  string(LENGTH "${text}" n)
  zq_hex_to_c_bytes("${hex}" ${n} bytes)
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

zq_text_to_c_bytes("${ZQ_MECP_RC4_KEY}" ZQ_MECP_RC4_KEY_BYTES)
zq_text_to_c_bytes("${ZQ_CALI_RC4_KEY}" ZQ_CALI_RC4_KEY_BYTES)
zq_hex_to_c_bytes("${ZQ_MECP_AES_KEY}" 16 ZQ_MECP_AES_KEY_BYTES)
zq_hex_to_c_bytes("${ZQ_MECP_AES_IV}" 16 ZQ_MECP_AES_IV_BYTES)
zq_hex_to_c_bytes("${ZQ_DESCRAMBLE_MASK}" 16 ZQ_DESCRAMBLE_MASK_BYTES)

configure_file(${ZQ_ROOT}/cmake/build_settings.h.in ${ZQ_GENERATED_DIR}/build_settings.h @ONLY)

# The descrambler's mask for the build-time scrambler of built-in data
# (cmake/BuiltinData.cmake), which reads it from this file rather than from its
# command line. Rewritten only when the value changes.
set(ZQ_DESCRAMBLE_MASK_FILE ${ZQ_GENERATED_DIR}/descramble_mask.hex)
file(CONFIGURE OUTPUT ${ZQ_DESCRAMBLE_MASK_FILE} CONTENT "${ZQ_DESCRAMBLE_MASK}\n" @ONLY)
