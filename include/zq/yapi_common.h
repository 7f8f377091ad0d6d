/* Conventions shared by the exported function tables of libzq_rtdof.so.
 *
 * Every table is filled by one exported function with a plain C name,
 *   int32_t zyr_<name>_get_apis_lite(<Table>* table, int32_t size, const char* version);
 * which fills the table only when `size` is exactly the table's size in bytes
 * and `version` equals ZYR_APIS_VERSION; it answers 1 when it filled the table
 * and 0 otherwise (the table is then left untouched).
 *
 * The entries answer the result codes below and never throw or end the
 * process. Plain C (C99 and C++), fixed-width types, 64-bit function pointers
 * on the supported targets. */
#pragma once

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define ZYR_EXPORT __attribute__((visibility("default")))
#else
#define ZYR_EXPORT
#endif

/* Version text the callers pass to the table-filling functions. */
#define ZYR_APIS_VERSION "5.0.0"

/* Result codes of the table entries. */
enum YResultCode {
  YSUCCESS = 0,         /* success */
  YFAILED = 1,          /* failure of the operation (reported by the server; in the
                           image table: no ion descriptors) */
  YINVALID_PARAM = 10,  /* invalid image or parameter */
  YINVALID_HANDLE = 11, /* invalid or null handle */
  YNO_MEMORY = 12       /* no memory could be obtained */
};
