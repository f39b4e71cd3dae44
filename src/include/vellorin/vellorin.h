#ifndef VELLORIN_VELLORIN_H
#define VELLORIN_VELLORIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VELLORIN_API __declspec(dllexport)
#else
#define VELLORIN_API __attribute__((visibility("default")))
#endif

/* An opaque handle holding one reference to a cancellation token. */
typedef struct CancellationTokenHandle CancellationTokenHandle;

/* Returns a new, not yet cancelled token; callable from any thread. */
VELLORIN_API CancellationTokenHandle* get_cancellation_token(void);

/* Runs the server on the calling thread until it stops. With a null token the server stops on
 * SIGINT or SIGTERM. argv holds argc NUL-terminated strings, the first being the program name. */
VELLORIN_API void start_app(CancellationTokenHandle* token, int32_t argc, const char* const* argv);

/* Cancels the token; a null handle is ignored. Callable from any thread. */
VELLORIN_API void stop_app(CancellationTokenHandle* token);

/* Releases the handle once start_app has returned; a null handle is ignored. */
VELLORIN_API void cleanup_token(CancellationTokenHandle* token);

#ifdef __cplusplus
}
#endif

#endif
