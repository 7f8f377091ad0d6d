// Host stand-in for Android's system property interface (bionic).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_VALUE_MAX 92
#define PROP_NAME_MAX 32

typedef struct prop_info prop_info;

const prop_info* __system_property_find(const char* name);
// Copies the value (at most PROP_VALUE_MAX - 1 characters and a terminator) and
// answers its length; an absent property answers 0 with an empty value.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif
