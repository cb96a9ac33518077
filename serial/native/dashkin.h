// SPDX-License-Identifier: MIT
/*
 * The native serial library: four operations behind a plain C interface so
 * that it can be loaded at run time by name and replaced by a test double.
 *
 * Handles are small positive numbers from a table inside the library, never
 * descriptors or pointers. 0 means "no port": open returns it for every
 * failure, and read, write and close given 0 or an unknown handle do nothing.
 * A read and a write may run at the same time on one handle from two threads;
 * close must not race a transfer on the same handle.
 *
 * A handle outlives its device: when the device goes away (an adapter is
 * pulled), the port lets it go at once and is "away" until a read finds it
 * back under the name it was opened by; the handle then carries on. A fifth,
 * optional operation tells which; a caller must not rely on a library having
 * it.
 */
#ifndef DASHKIN_NATIVE_DASHKIN_H
#define DASHKIN_NATIVE_DASHKIN_H

#include <stdint.h>

#if defined(_WIN32)
#  define DASHKIN_API __declspec(dllexport)
#else
#  define DASHKIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The open's stopBits codes. */
enum {
    DASHKIN_STOPBITS_ONE = 0,
    DASHKIN_STOPBITS_ONE5 = 1,
    DASHKIN_STOPBITS_TWO = 2
};

/* The open's parity codes. */
enum {
    DASHKIN_PARITY_NONE = 0,
    DASHKIN_PARITY_ODD = 1,
    DASHKIN_PARITY_EVEN = 2,
    DASHKIN_PARITY_MARK = 3,
    DASHKIN_PARITY_SPACE = 4
};

/* Where the library maps "\\.\com<N>" to a device of its own choosing, N runs
 * from 1 to this. */
enum { DASHKIN_HIGHEST_PORT = 256 };

/* Opens the device named "\\.\com<N>" with the given line settings, stopBits
 * and parity being the codes above. DASHKIN_COM<N>_SETTINGS, when set and
 * not empty, takes their place (a speed alone, the rate's only); a value
 * that does not parse, or any value on a port mapped to tcp://, makes the
 * open fail after one line of the library's own on standard output.
 * Returns a handle, or 0 when the port cannot be opened for any reason. */
typedef int32_t dashkin_open_fn(const char* device, int32_t baud, int32_t dataBits, int32_t stopBits,
                                int32_t parity);

/* Hands length bytes to the driver, waiting while its output buffer is full
 * but never longer than a bounded time. Returns the number of bytes written
 * (fewer when the bound ran out), or -1 on an unknown handle, a negative
 * length, while the device is away, or when the device fails before any
 * byte is written. */
typedef int32_t dashkin_write_fn(int32_t port, const char* data, int32_t length);

/* Copies up to capacity bytes that have arrived, oldest first, without
 * waiting. Returns the count; 0 when nothing is there, on an unknown handle,
 * on a device error, after a hang-up and while the device is away. */
typedef int32_t dashkin_read_fn(int32_t port, char* buffer, int32_t capacity);

/* Releases the port and its handle. */
typedef void dashkin_close_fn(int32_t port);

/* What dashkin_status tells of a handle. */
enum {
    DASHKIN_STATUS_NONE = 0, /* not a handle that is open */
    DASHKIN_STATUS_OPEN = 1,
    /* The device has gone: reads give nothing and writes fail at once, and
     * reads look for it again now and then. */
    DASHKIN_STATUS_AWAY = 2
};

/* Optional: whether the port's device is there. Never waits. */
typedef int32_t dashkin_status_fn(int32_t port);

DASHKIN_API dashkin_open_fn dashkin_open;
DASHKIN_API dashkin_write_fn dashkin_write;
DASHKIN_API dashkin_read_fn dashkin_read;
DASHKIN_API dashkin_close_fn dashkin_close;
DASHKIN_API dashkin_status_fn dashkin_status;

#ifdef __cplusplus
}
#endif

#endif
