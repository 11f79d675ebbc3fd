/*
 * Supplies one shared table of file callbacks over C stdio streams with buffering turned off, so
 * every read, seek and tell reaches the file as it is at that moment.
 */
#include "unbuffered_files.h"

#include <cstdio>
#include <sys/types.h>

const zarn_file_handlers& unbuffered_file_handlers()
{
    // Built once on the first call; the capture-free lambdas are given in the order the table type
    // declares its fields.
    static const zarn_file_handlers handlers = {
        [](const char* path, const char* mode) -> void* {
            FILE* stream = fopen(path, mode);
            if (stream != nullptr) {
                // setvbuf must come before any other operation on the stream, hence right after
                // fopen.
                setvbuf(stream, nullptr, _IONBF, 0);
            }
            return stream;
        },
        [](void* handle) { return fclose(static_cast<FILE*>(handle)); },
        [](void* buffer, size_t size, size_t count, void* handle) {
            return fread(buffer, size, count, static_cast<FILE*>(handle));
        },
        [](const void* buffer, size_t size, size_t count, void* handle) {
            return fwrite(buffer, size, count, static_cast<FILE*>(handle));
        },
        [](void* handle, int64_t offset, int whence) {
            return fseeko(static_cast<FILE*>(handle), static_cast<off_t>(offset), whence);
        },
        [](void* handle) { return static_cast<int64_t>(ftello(static_cast<FILE*>(handle))); },
        [](void* handle) { return feof(static_cast<FILE*>(handle)); },
    };
    return handlers;
}
