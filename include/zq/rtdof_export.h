/* Visibility of the installed API of libzq_rtdof.so. The library is compiled
 * with hidden visibility; only what carries ZQ_RTDOF_EXPORT is exported. */
#ifndef ZQ_RTDOF_EXPORT_H_
#define ZQ_RTDOF_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define ZQ_RTDOF_EXPORT __attribute__((visibility("default")))
#else
#define ZQ_RTDOF_EXPORT
#endif

#endif /* ZQ_RTDOF_EXPORT_H_ */
