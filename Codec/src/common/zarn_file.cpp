/*
 * The codec's file object over a process-wide table of seven replaceable file services, with an
 * optional positioned read kept apart from the table. By default the table wraps C stdio streams
 * with 64-bit offsets, and the positioned read uses pread on the stream's descriptor.
 * zarn_file_create stores the handle returned by the table's open slot, and every later call
 * passes that handle back to the installed slots. Installing a new table clears the positioned
 * read, so a caller that wants one installs it afterwards with zarn_file_set_read_at.
 * zarn_file_size and zarn_file_prefetch are built on these calls.
 */
#include "zarn_file.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "../zarn_results.h"
#include "zarn_log.h"
#include "zarn_memory.h"

// int64_t offsets are cast to off_t for fseeko, ftello, pread and posix_fadvise, and they would be
// cut short if off_t were narrower.
static_assert(sizeof(off_t) == 8, "the default file services need 64-bit file offsets");

namespace {

int default_close(void* handle)
{
    return fclose(static_cast<FILE*>(handle));
}

size_t default_read(void* buffer, size_t size, size_t count, void* handle)
{
    return fread(buffer, size, count, static_cast<FILE*>(handle));
}

size_t default_write(const void* buffer, size_t size, size_t count, void* handle)
{
    return fwrite(buffer, size, count, static_cast<FILE*>(handle));
}

int default_eof(void* handle)
{
    return feof(static_cast<FILE*>(handle));
}

// Slots in table order: open, close, read, write, seek, tell, eof. Each one casts the handle back
// to the FILE* that open returned.
zarn_file_handlers installed_file_handlers = {
    zarn_file_open, default_close, default_read, default_write, zarn_file_seek, zarn_file_tell, default_eof,
};
// This default holds only while handles are FILE* streams, which is why replacing the table resets
// it.
zarn_file_read_at_handler installed_read_at = zarn_file_read_at;

}  // namespace

void zarn_set_file_handlers(const zarn_file_handlers* file_handlers)
{
    assert(file_handlers != nullptr);
    // Exactly the seven slots a caller's table has; the positioned read of
    // the services replaced cannot be used on the new ones' handles.
    installed_file_handlers = *file_handlers;
    installed_read_at = nullptr;
}

void zarn_file_set_read_at(zarn_file_read_at_handler read_at)
{
    installed_read_at = read_at;
}

void* zarn_file_open(const char* filename, const char* mode)
{
    assert(filename != nullptr);
    assert(mode != nullptr);
    return fopen(filename, mode);
}

int zarn_file_seek(void* stream, int64_t offset, int whence)
{
    assert(stream != nullptr);
    return fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence);
}

int64_t zarn_file_tell(void* stream)
{
    assert(stream != nullptr);
    return static_cast<int64_t>(ftello(static_cast<FILE*>(stream)));
}

int64_t zarn_file_read_at(void* stream, void* buffer, size_t size, int64_t offset)
{
    assert(stream != nullptr);
    // The stream's own buffer and position are not involved: the descriptor
    // is read at the offset, and the stream reads on where it was.
    const int descriptor = fileno(static_cast<FILE*>(stream));
    size_t done = 0;
    // pread may return fewer bytes than asked, so each pass asks for the rest at the advanced
    // offset: for 16 bytes, a first pread returning 10 is followed by one for 6 bytes at offset +
    // 10.
    while (done < size) {
        const ssize_t got = pread(descriptor, static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Any error other than an interruption returns -1, even when some bytes were already read.
        if (got < 0) {
            return -1;
        }
        // A zero return is the end of the file, so a result below `size` tells the caller the file
        // ended early.
        if (got == 0) {
            break;  // end of file
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int32_t zarn_file_create(zarn_file** file, const char* path, bool read)
{
    assert(file != nullptr);
    assert(*file == nullptr);
    assert(path != nullptr);

    *file = static_cast<zarn_file*>(zarn_malloc(sizeof(zarn_file)));
    if (*file == nullptr) {
        zarn_log_error("zarn_file_create() : Couldn't allocate file.");
        return ZARN_FILE_ERROR_ALLOCATE;
    }

    (*file)->handle = nullptr;
    (*file)->handle = installed_file_handlers.open(path, read ? "rb" : "wb");
    // When open fails, freeing with a null handle only releases the memory, and *file is set back
    // to null before returning.
    if ((*file)->handle == nullptr) {
        zarn_log_error("zarn_file_create() : Couldn't open file.");
        zarn_file_free(*file);
        *file = nullptr;
        return ZARN_FILE_ERROR_OPEN;
    }
    return ZARN_OK;
}

void zarn_file_free(zarn_file* file)
{
    if (file == nullptr) {
        return;
    }
    if (file->handle != nullptr) {
        installed_file_handlers.close(file->handle);
        file->handle = nullptr;
    }
    zarn_free(file);
}

size_t zarn_fread(zarn_file* file, void* buffer, size_t size, size_t count)
{
    // There is no null check here or in the calls that follow: `file` must come from a successful
    // zarn_file_create.
    return installed_file_handlers.read(buffer, size, count, file->handle);
}

int zarn_fseek(zarn_file* file, int64_t offset, int whence)
{
    return installed_file_handlers.seek(file->handle, offset, whence);
}

int64_t zarn_ftell(zarn_file* file)
{
    return installed_file_handlers.tell(file->handle);
}

bool zarn_file_can_read_at()
{
    return installed_read_at != nullptr;
}

int64_t zarn_fread_at(zarn_file* file, void* buffer, size_t size, int64_t offset)
{
    // Callers first check zarn_file_can_read_at. A table installed without a positioned read
    // leaves this slot null.
    assert(installed_read_at != nullptr);
    return installed_read_at(file->handle, buffer, size, offset);
}

void zarn_file_prefetch(zarn_file* file, int64_t offset, int64_t size)
{
    // The default read_at reads the stream's descriptor, so with it the
    // handle is known to be a stream; any other table's handle is opaque.
    if (installed_read_at != zarn_file_read_at || file->handle == nullptr) {
        return;
    }
    // The advice's result is ignored. It only asks for read-ahead and changes no data or position.
    posix_fadvise(fileno(static_cast<FILE*>(file->handle)), static_cast<off_t>(offset), static_cast<off_t>(size),
                  POSIX_FADV_WILLNEED);
}

int64_t zarn_file_size(zarn_file* file)
{
    // Saves the position, seeks to the end, tells it and seeks back: at 100 in a 5000-byte file
    // this reads 100, then 5000, and restores 100. If the seek back fails, it returns -1 and the
    // position may stay at the end.
    const int64_t position = zarn_ftell(file);
    if (position < 0 || zarn_fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const int64_t size = zarn_ftell(file);
    if (zarn_fseek(file, position, SEEK_SET) != 0) {
        return -1;
    }
    return size;
}
