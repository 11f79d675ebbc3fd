// The codec's file object and its replaceable file services.
//
// The default services wrap the C library's streams with 64-bit offsets, so
// movies larger than 2 GiB can be read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../zarn_handlers.h"

struct zarn_file {
    void* handle;  // what the `open` service returned; null once closed
};

// Copies the table's seven slots (asserted non-null) over the process-wide
// services and removes the positioned read, which belongs to the services it
// was installed with; every file opened afterwards uses them.
void zarn_set_file_handlers(const zarn_file_handlers* file_handlers);
// Installs the positioned read of the current services (null: none).
void zarn_file_set_read_at(zarn_file_read_at_handler read_at);

// The default `open`, `seek`, `tell` and `read_at` services over the C
// library's streams (arguments asserted non-null): fopen; fseeko, 0 on
// success; ftello; pread on the stream's descriptor.
void* zarn_file_open(const char* filename, const char* mode);
int zarn_file_seek(void* stream, int64_t offset, int whence);
int64_t zarn_file_tell(void* stream);
int64_t zarn_file_read_at(void* stream, void* buffer, size_t size, int64_t offset);

// Opens `path` for reading ("rb") when `read` is true, else for writing
// ("wb"). Returns 0, ZARN_FILE_ERROR_ALLOCATE or ZARN_FILE_ERROR_OPEN; on
// failure `*file` is left null.
int32_t zarn_file_create(zarn_file** file, const char* path, bool read);
// Closes the handle, if any, and releases the object. Accepts null.
void zarn_file_free(zarn_file* file);

// Reads `count` items of `size` bytes; returns the number of whole items read.
size_t zarn_fread(zarn_file* file, void* buffer, size_t size, size_t count);
// Moves the position (whence as fseek's); returns 0 on success.
int zarn_fseek(zarn_file* file, int64_t offset, int whence);
// The position, in bytes from the start.
int64_t zarn_ftell(zarn_file* file);
// Whether the installed services read at a position (zarn_file_set_read_at).
bool zarn_file_can_read_at();
// Reads up to `size` bytes at `offset` through `read_at`, which must be
// installed, leaving the file's position as it was. Returns the number of
// bytes read, or -1 on failure.
int64_t zarn_fread_at(zarn_file* file, void* buffer, size_t size, int64_t offset);
// Tells the system that the `size` bytes at `offset` will be read soon, so it
// reads them in ahead, in the background. A scan that reads headers scattered
// through a file needs this: the system's own read-ahead only recognises
// reads that follow one another. Only the default services act on it (they
// advise the kernel); with a replacement `read_at` it does nothing.
void zarn_file_prefetch(zarn_file* file, int64_t offset, int64_t size);
// Size of the file in bytes, or -1 when it cannot be told; the position is
// left where it was. Used to refuse sizes in headers that the file cannot hold.
int64_t zarn_file_size(zarn_file* file);
