/* Symbol visibility for libOstrikUA.
 *
 * The library is compiled with hidden visibility by default; only what an
 * application may call is marked OSTRIK_EXPORT. Tests link the internal static
 * library and reach everything else directly. */
#ifndef OSTRIK_EXPORT_H_
#define OSTRIK_EXPORT_H_

#define OSTRIK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define OSTRIK_BEGIN_EXTERN_C extern "C" {
#define OSTRIK_END_EXTERN_C }
#else
#define OSTRIK_BEGIN_EXTERN_C
#define OSTRIK_END_EXTERN_C
#endif

#endif
