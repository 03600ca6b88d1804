/* prfmod's public headers share these two markers. PRFMOD_API marks what
 * the shared library exports: it is built with every other name hidden, so
 * a program that links it can collide with none of the library's internals.
 * PRFMOD_NOEXCEPT is the C++ promise that a call never throws; C sees
 * nothing. */
#ifndef PRFMOD_API_H_
#define PRFMOD_API_H_

#if defined(_WIN32)
/* Windows gets the static library alone: nothing to import or export. */
#define PRFMOD_API
#elif defined(__GNUC__)
#define PRFMOD_API __attribute__((visibility("default")))
#else
#define PRFMOD_API
#endif

#ifdef __cplusplus
#define PRFMOD_NOEXCEPT noexcept
#else
#define PRFMOD_NOEXCEPT
#endif

#endif /* PRFMOD_API_H_ */
