// Log lines, the memory and file service tables, and the file object.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

#include "common/zarn_file.h"
#include "common/zarn_log.h"
#include "common/zarn_memory.h"
#include "decoder/zarn_circular_buffer.h"
#include "decoder/zarn_cond_var.h"
#include "decoder/zarn_mutex.h"
#include "decoder/zarn_thread.h"
#include "decoder/zarn_timer.h"
#include "zarn_results.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(Log, EachCallWritesPrefixMessageAndOneNewline)
{
    CaptureStderr();
    // Errors go to stderr, each with the "Zarn error: " prefix and exactly one newline, even when
    // the text has no format arguments.
    zarn_log_error("zarn_file_create() : Couldn't open file.");
    zarn_log_error("%s %d", "two", 2);
    EXPECT_EQ(GetCapturedStderr(),
              "Zarn error: zarn_file_create() : Couldn't open file.\nZarn error: two 2\n");

    CaptureStdout();
    zarn_log_info("plain 100 text");
    // Info and warning go to stdout and are formatted printf-style; %.1f of 1.5 prints as 1.5.
    zarn_log_warning("value %.1f", 1.5);
    EXPECT_EQ(GetCapturedStdout(), "Zarn info: plain 100 text\nZarn warning: value 1.5\n");
}

TEST(Log, RoutingSendsEachKindWhereItSays)
{
    struct routing_case {
        zarn_log_routing routing;
        const char* out;
        const char* err;
    };
    const routing_case cases[] = {
        {ZARN_LOG_STANDARD, "Zarn info: i\nZarn warning: w\n", "Zarn error: e\n"},
        {ZARN_LOG_TO_STDERR, "", "Zarn info: i\nZarn warning: w\nZarn error: e\n"},
        {ZARN_LOG_SILENT, "", ""},
    };
    for (const routing_case& c : cases) {
        // Routing is global state, so each case sets it before capturing both streams.
        zarn_log_set_routing(c.routing);
        CaptureStdout();
        CaptureStderr();
        zarn_log_info("i");
        zarn_log_warning("w");
        zarn_log_error("e");
        const std::string err = GetCapturedStderr();
        const std::string out = GetCapturedStdout();
        // Restored before the expectations, so later cases and later tests always start from
        // standard routing.
        zarn_log_set_routing(ZARN_LOG_STANDARD);
        EXPECT_EQ(out, c.out) << "routing " << c.routing;
        EXPECT_EQ(err, c.err) << "routing " << c.routing;
    }
}

// A memory table that counts what passes through it and can be told to fail
// from the n-th allocation on.
struct CountingMemory {
    static inline int allocations = 0;
    static inline int releases = 0;
    // With fail_from = 1, the first allocation succeeds and every later one returns null.
    static inline int fail_from = -1;  // allocation index that fails first; -1 never

    static void* alloc(size_t size)
    {
        // A refused call does not increment allocations, so the count holds successful allocations
        // only.
        if (fail_from >= 0 && allocations >= fail_from) {
            return nullptr;
        }
        ++allocations;
        return malloc(size);
    }
    static void release(void* pointer)
    {
        // Only non-null pointers are counted, so the count matches successful allocations.
        if (pointer != nullptr) {
            ++releases;
        }
        free(pointer);
    }
    // Resizes are neither counted nor failed.
    static void* resize(void* pointer, size_t size) { return realloc(pointer, size); }
};

class MemoryServices : public testing::Test {
protected:
    void SetUp() override
    {
        CountingMemory::allocations = CountingMemory::releases = 0;
        CountingMemory::fail_from = -1;
        // Installs the counting table in the order release, alloc, resize for the whole fixture.
        zarn_memory_handlers counting = {CountingMemory::release, CountingMemory::alloc, CountingMemory::resize};
        zarn_set_memory_handlers(&counting);
    }
    void TearDown() override
    {
        // Restores the standard allocators so that later tests see neither counting nor injected
        // failures.
        zarn_memory_handlers system = {free, malloc, realloc};
        zarn_set_memory_handlers(&system);
    }
};

// Entry point handed to zarn_thread_create; its body does nothing and returns null.
void* idle_thread(void*)
{
    return nullptr;
}

struct FailingCreate {
    const char* name;
    int fail_from;  // allocation that fails
    std::function<int32_t()> create;
    int32_t code;
    const char* line;
};

TEST_F(MemoryServices, FailedAllocationGivesEachCreateItsOwnLineAndCodeAndLeavesNothing)
{
    const FailingCreate cases[] = {
        {"file", 0, [] { zarn_file* f = nullptr; int32_t r = zarn_file_create(&f, "/dev/null", true); EXPECT_EQ(f, nullptr); return r; },
         ZARN_FILE_ERROR_ALLOCATE, "zarn_file_create() : Couldn't allocate file."},
        {"mutex", 0, [] { zarn_mutex* m = nullptr; int32_t r = zarn_mutex_create(&m); EXPECT_EQ(m, nullptr); return r; },
         ZARN_MUTEX_ERROR_ALLOCATE, "zarn_mutex_create() : Couldn't allocate mutex."},
        {"cond_var", 0, [] { zarn_cond_var* c = nullptr; int32_t r = zarn_cond_var_create(&c); EXPECT_EQ(c, nullptr); return r; },
         ZARN_COND_VAR_ERROR_ALLOCATE, "zarn_cond_var_create() : Couldn't allocate condition variable."},
        {"thread", 0, [] { zarn_thread* t = nullptr; int32_t r = zarn_thread_create(&t, idle_thread, nullptr); EXPECT_EQ(t, nullptr); return r; },
         ZARN_THREAD_ERROR_ALLOCATE, "zarn_thread_create() - Couldn't allocate thread."},
        {"timer", 0, [] { zarn_timer* t = nullptr; int32_t r = zarn_timer_create(&t); EXPECT_EQ(t, nullptr); return r; },
         ZARN_TIMER_ERROR_ALLOCATE, "zarn_timer_create() : Couldn't allocate timer."},
        {"circular buffer", 0, [] { zarn_circular_buffer* b = nullptr; int32_t r = zarn_circular_buffer_create(&b, 4, 4); EXPECT_EQ(b, nullptr); return r; },
         ZARN_CIRCULAR_BUFFER_ERROR_ALLOCATE, "zarn_circular_buffer_create() : Couldn't allocate circular buffer."},
        {"circular buffer storage", 1, [] { zarn_circular_buffer* b = nullptr; int32_t r = zarn_circular_buffer_create(&b, 4, 4); EXPECT_EQ(b, nullptr); return r; },
         ZARN_CIRCULAR_BUFFER_ERROR_ALLOCATE_STORAGE, "zarn_circular_buffer_create() : Couldn't allocate internal buffer."},
    };
    for (const FailingCreate& c : cases) {
        SCOPED_TRACE(c.name);
        // Counters and the failure point are reset per case, so each create is measured alone.
        CountingMemory::allocations = CountingMemory::releases = 0;
        CountingMemory::fail_from = c.fail_from;
        CaptureStderr();
        EXPECT_EQ(c.create(), c.code);
        EXPECT_EQ(GetCapturedStderr(), std::string("Zarn error: ") + c.line + "\n");
        // Equal counts mean every allocation made before the failure was released.
        EXPECT_EQ(CountingMemory::allocations, CountingMemory::releases);
    }
}

// A file table that records the modes it was asked for and counts closes.
struct RecordingFiles {
    static inline std::string last_mode;
    static inline int closes = 0;
    // Records the mode requested, then opens through zarn_file_open.
    static void* open(const char* path, const char* mode)
    {
        last_mode = mode;
        return zarn_file_open(path, mode);
    }
    static int close(void* handle)
    {
        ++closes;
        // Treats the handle as a FILE*, matching what zarn_file_open returns in these tests.
        return fclose(static_cast<FILE*>(handle));
    }
};

class FileServices : public testing::Test {
protected:
    void SetUp() override
    {
        RecordingFiles::last_mode.clear();
        RecordingFiles::closes = 0;
        // Table order is open, close, read, write, seek, tell, eof, read_at; only open and close
        // are replaced with recording versions.
        zarn_file_handlers recording = {
            RecordingFiles::open, RecordingFiles::close,
            [](void* b, size_t s, size_t c, void* h) { return fread(b, s, c, static_cast<FILE*>(h)); },
            [](const void* b, size_t s, size_t c, void* h) { return fwrite(b, s, c, static_cast<FILE*>(h)); },
            zarn_file_seek, zarn_file_tell,
            [](void* h) { return feof(static_cast<FILE*>(h)); },
            zarn_file_read_at,
        };
        zarn_set_file_handlers(&recording);
        // The process id keeps concurrent test runs from sharing a file.
        path = testing::TempDir() + "zarn_file_services_" + std::to_string(getpid());
    }
    void TearDown() override
    {
        zarn_file_handlers system = {
            zarn_file_open, [](void* h) { return fclose(static_cast<FILE*>(h)); },
            [](void* b, size_t s, size_t c, void* h) { return fread(b, s, c, static_cast<FILE*>(h)); },
            [](const void* b, size_t s, size_t c, void* h) { return fwrite(b, s, c, static_cast<FILE*>(h)); },
            zarn_file_seek, zarn_file_tell,
            [](void* h) { return feof(static_cast<FILE*>(h)); },
            zarn_file_read_at,
        };
        zarn_set_file_handlers(&system);
        // Deletes the file after the default table is restored.
        unlink(path.c_str());
    }
    std::string path;
};

TEST_F(FileServices, CreateOpensForWritingOrReadingAndFreeCloses)
{
    zarn_file* file = nullptr;
    ASSERT_EQ(zarn_file_create(&file, path.c_str(), false), ZARN_OK);
    // false maps to "wb"; the second half shows true maps to "rb".
    EXPECT_EQ(RecordingFiles::last_mode, "wb");
    zarn_file_free(file);
    // A single free calls close exactly once.
    EXPECT_EQ(RecordingFiles::closes, 1);

    file = nullptr;
    ASSERT_EQ(zarn_file_create(&file, path.c_str(), true), ZARN_OK);
    EXPECT_EQ(RecordingFiles::last_mode, "rb");
    zarn_file_free(file);
    EXPECT_EQ(RecordingFiles::closes, 2);
}

TEST_F(FileServices, MissingFileLogsOneLineAndLeavesPointerNull)
{
    zarn_file* file = nullptr;
    CaptureStderr();
    // The missing directory makes open fail, producing one log line and leaving the pointer null.
    EXPECT_EQ(zarn_file_create(&file, "/nonexistent/zarn/movie.zrn", true), ZARN_FILE_ERROR_OPEN);
    EXPECT_EQ(GetCapturedStderr(), "Zarn error: zarn_file_create() : Couldn't open file.\n");
    EXPECT_EQ(file, nullptr);
}

TEST_F(FileServices, FreeAcceptsNullAndAnAlreadyClosedFile)
{
    zarn_file_free(nullptr);
    // Allocated with zarn_malloc so zarn_file_free can release it through the same memory table; a
    // null handle must not reach close.
    zarn_file* file = static_cast<zarn_file*>(zarn_malloc(sizeof(zarn_file)));
    file->handle = nullptr;
    zarn_file_free(file);
    EXPECT_EQ(RecordingFiles::closes, 0);
}

TEST_F(FileServices, ReadSeekTellAndSizeUse64BitOffsets)
{
    // A sparse file larger than 4 GiB with a marker beyond the 32-bit range.
    const int64_t far = (int64_t{5} << 30) + 3;
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Seeking past the end before writing leaves a sparse file of far + 4 bytes, where far =
        // 5368709123.
        ASSERT_EQ(fseeko(f, far, SEEK_SET), 0);
        ASSERT_EQ(fwrite("ZARN", 4, 1, f), 1u);
        fclose(f);
    }
    zarn_file* file = nullptr;
    ASSERT_EQ(zarn_file_create(&file, path.c_str(), true), ZARN_OK);
    // The size exceeds 4 GiB, so it can only come out right with 64-bit offsets.
    EXPECT_EQ(zarn_file_size(file), far + 4);
    EXPECT_EQ(zarn_ftell(file), 0);
    ASSERT_EQ(zarn_fseek(file, far, SEEK_SET), 0);
    EXPECT_EQ(zarn_ftell(file), far);
    char marker[4] = {};
    EXPECT_EQ(zarn_fread(file, marker, 4, 1), 1u);
    EXPECT_EQ(std::string(marker, 4), "ZARN");
    // At end of file, fread returns 0 items, not a partial count.
    EXPECT_EQ(zarn_fread(file, marker, 4, 1), 0u) << "reading past the end is a short read";
    zarn_file_free(file);
}

// The default read_at reads beside the stream: neither the position nor
// what the stream has buffered moves, and a read across the end is short.
TEST_F(FileServices, ReadAtLeavesTheStreamWhereItWas)
{
    const int64_t far = (int64_t{5} << 30) + 3;
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite("0123456789", 10, 1, f), 1u);
        ASSERT_EQ(fseeko(f, far, SEEK_SET), 0);
        ASSERT_EQ(fwrite("ZARN", 4, 1, f), 1u);
        fclose(f);
    }
    zarn_file* file = nullptr;
    ASSERT_EQ(zarn_file_create(&file, path.c_str(), true), ZARN_OK);
    ASSERT_TRUE(zarn_file_can_read_at());
    char text[4] = {};
    // Reading two bytes makes the stream buffer the file's start and moves its position to 2.
    ASSERT_EQ(zarn_fread(file, text, 2, 1), 1u);  // the stream buffers the start

    char marker[8] = {};
    // zarn_fread_at returns the number of bytes read.
    EXPECT_EQ(zarn_fread_at(file, marker, 4, far), 4);
    EXPECT_EQ(std::string(marker, 4), "ZARN");
    // At far + 1, only 3 bytes remain, so a request for 8 returns 3.
    EXPECT_EQ(zarn_fread_at(file, marker, 8, far + 1), 3) << "a read across the end is short";
    EXPECT_EQ(zarn_fread_at(file, marker, 4, far + 4), 0);
    // A negative offset returns -1.
    EXPECT_EQ(zarn_fread_at(file, marker, 4, -1), -1);

    EXPECT_EQ(zarn_ftell(file), 2);
    // The next read gives "234", so neither the position nor the buffered data moved.
    ASSERT_EQ(zarn_fread(file, text, 3, 1), 1u);
    EXPECT_EQ(std::string(text, 3), "234");
    zarn_file_free(file);
}

}  // namespace
