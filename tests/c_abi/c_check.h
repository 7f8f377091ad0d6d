/* Checks of the C caller programs: each failed check prints one line and
 * counts in g_failures; main exits with status 1 when any check failed. */
#ifndef ZQ_TESTS_C_ABI_C_CHECK_H
#define ZQ_TESTS_C_ABI_C_CHECK_H

#include <stdio.h>

/* Two macros test a condition or a pair of integers, print the source position of a failure and
   raise one counter, so a test carries on after a failed check. */
static int g_failures = 0;

/* The do/while wrapper makes the macro a single statement, so it can stand unbraced before an
   else. */
#define CHECK(cond)                                          \
  do {                                                       \
    if (!(cond)) {                                           \
      printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++g_failures;                                          \
    }                                                        \
  } while (0)

/* Each argument is evaluated once, and the casts let a size_t meet an int32_t. Fractions are cut
   off, so 0.5 would equal 0; floats need CHECK. */
#define CHECK_EQ_INT(expected, actual)                                                            \
  do {                                                                                            \
    long long e_ = (long long)(expected), a_ = (long long)(actual);                               \
    if (e_ != a_) {                                                                               \
      printf("FAIL %s:%d: %s == %s (%lld vs %lld)\n", __FILE__, __LINE__, #expected, #actual, e_, \
             a_);                                                                                 \
      ++g_failures;                                                                               \
    }                                                                                             \
  } while (0)

#endif /* ZQ_TESTS_C_ABI_C_CHECK_H */
