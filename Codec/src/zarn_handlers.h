/* The replaceable memory and file services of the Zarn codec.
 *
 * zarn_initialise() may be given a replacement for either table; each is
 * copied whole into a process-wide table that every codec allocation and
 * every file access goes through. Replacement handlers must be callable from
 * several threads at once: the caller's thread and every movie's worker
 * thread allocate through them. */
#ifndef ZARN_HANDLERS_H
#define ZARN_HANDLERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Memory services; the slot order (free first) is part of the interface. */
typedef struct zarn_memory_handlers {
    void (*free)(void* pointer);
    void* (*alloc)(size_t size);
    void* (*realloc)(void* pointer, size_t size);
} zarn_memory_handlers;

/* File services, modelled on the C library's streams. `handle` is whatever
 * `open` returned. `seek` takes the C library's whence values (0 from the
 * start, 1 from the current position, 2 from the end) and returns 0 on
 * success; `tell` returns the position. Offsets are 64-bit. The table has
 * these seven slots and no more: the codec reads exactly these from a
 * caller's table. */
typedef struct zarn_file_handlers {
    void* (*open)(const char* path, const char* mode);
    int (*close)(void* handle);
    size_t (*read)(void* buffer, size_t size, size_t count, void* handle);
    size_t (*write)(const void* buffer, size_t size, size_t count, void* handle);
    int (*seek)(void* handle, int64_t offset, int whence);
    int64_t (*tell)(void* handle);
    int (*eof)(void* handle);
} zarn_file_handlers;

/* The optional positioned read, given apart from the table with
 * zarn_set_file_read_at() (zarn.h). It reads up to `size` bytes at `offset`
 * bytes from the start of the file into `buffer` without moving the position
 * that `read`, `seek` and `tell` work on, and returns the number of bytes
 * read (fewer than `size` only at the end of the file) or -1 on failure. A
 * movie's worker calls it on its own file only, between its own reads. The
 * codec uses it to read packet headers ahead of the packet being decoded,
 * one call per header; without it the codec seeks there, reads and seeks
 * back, which takes two calls per header.
 *
 * The default services come with one (the system's pread on the stream's
 * descriptor). Installing a file table through zarn_initialise() removes the
 * positioned read, since it must work on that table's handles: a caller that
 * has one installs it after zarn_initialise(). */
typedef int64_t (*zarn_file_read_at_handler)(void* handle, void* buffer, size_t size, int64_t offset);

#ifdef __cplusplus
}
#endif

#endif
