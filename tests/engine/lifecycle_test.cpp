// A movie's life: opening and the ways it fails, what an opened movie is
// made of, the mailbox, and closing in every state.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

#include "common/zarn_file.h"
#include "decoder/zarn_decoder.h"
#include "engine_support.h"
#include "writer/zarn_writer.h"
#include "zarn.h"

using namespace engine;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The worker's line and create's line close every failed open, whatever the cause. That is why
// zarn_open returns ZARN_DECODER_ERROR_PREPARE_THREAD and not the cause's own code.
const char* const THREAD_LINE = "Zarn error: zarn_decoder_thread_func() : Couldn't initialise decoder.\n";
const char* const CREATE_LINE = "Zarn error: zarn_decoder_create() : Couldn't prepare thread.\n";

// Each test starts from a library initialised with null file handlers. The ASSERT ends the test
// before any movie is opened if that fails.
class lifecycle_test : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK); }
};

// A movie with one field of its header overwritten.
struct broken_movie {
    const char* name;
    // Byte offset into zarn_header, taken with offsetof, where value is written over the copied
    // movie.
    size_t offset;
    int32_t value;
    int32_t code;        // of the initialisation
    const char* line;    // its log line
};

// Each case breaks exactly one check of zarn_decoder_initialise. The two frame-rate cases share a
// code and a line, so they test the numerator and the denominator each on their own.
const broken_movie BROKEN_MOVIES[] = {
    {"no video track", offsetof(zarn_header, video_track_count), 0, ZARN_DECODER_ERROR_ENABLE_VIDEO_TRACK,
     "Zarn error: zarn_decoder_initialise() : Couldn't enable video track.\n"},
    {"zero frame rate numerator", offsetof(zarn_header, frame_rate_numerator), 0,
     ZARN_DECODER_ERROR_BAD_FRAME_RATE, "Zarn error: zarn_decoder_initialise() : Frame rate isn't positive.\n"},
    {"negative frame rate denominator", offsetof(zarn_header, frame_rate_denominator), -1,
     ZARN_DECODER_ERROR_BAD_FRAME_RATE, "Zarn error: zarn_decoder_initialise() : Frame rate isn't positive.\n"},
    {"wrong magic", offsetof(zarn_header, magic), 0x12345678, ZARN_DECODER_ERROR_HEADER_MAGIC,
     "Zarn error: zarn_decoder_initialise() : Couldn't validate header magic.\n"},
    {"partially encoded", offsetof(zarn_header, frame_blob_size), 0, ZARN_DECODER_ERROR_PARTIALLY_ENCODED,
     "Zarn error: zarn_decoder_initialise() : Movie was only partially encoded.\n"},
};

TEST_F(lifecycle_test, a_missing_file_fails_with_the_chain_of_lines)
{
    // A non-null sentinel, so the check at the end proves that zarn_open wrote null on failure
    // rather than leaving the caller's pointer untouched.
    zarn_decoder* movie = reinterpret_cast<zarn_decoder*>(0x1);
    CaptureStderr();
    EXPECT_EQ(zarn_open(scratch_path("missing.zrn").c_str(), &movie, nullptr, nullptr),
              ZARN_DECODER_ERROR_PREPARE_THREAD);
    // The chain runs in call order, innermost first: the file layer, then initialise, then the
    // worker, then create. The last two lines are the same for every failure of the worker.
    EXPECT_EQ(GetCapturedStderr(), std::string("Zarn error: zarn_file_create() : Couldn't open file.\n"
                                               "Zarn error: zarn_decoder_initialise() : Couldn't create input file.\n") +
                                       THREAD_LINE + CREATE_LINE);
    EXPECT_EQ(movie, nullptr);
}

TEST_F(lifecycle_test, a_broken_header_fails_initialisation_with_its_own_code)
{
    for (const broken_movie& c : BROKEN_MOVIES) {
        SCOPED_TRACE(c.name);
        // A fresh copy on each pass, so the patch from the previous case never carries over into
        // the next.
        const std::string path = scratch_copy("video_64x48.zrn", "broken.zrn");
        ASSERT_TRUE(zarn_writer_patch(path.c_str(), static_cast<int64_t>(c.offset), &c.value, sizeof(c.value)));

        // The initialisation itself, as the worker runs it.
        zarn_decoder record{};
        // snprintf with sizeof(record.path) always terminates the path. Scratch paths here are
        // short enough not to be cut.
        snprintf(record.path, sizeof(record.path), "%s", path.c_str());
        CaptureStderr();
        EXPECT_EQ(zarn_decoder_initialise(&record), c.code);
        EXPECT_EQ(GetCapturedStderr(), c.line);
        // Finalising after a failed initialise must still leave no input file behind, which the
        // null file shows.
        zarn_decoder_finalise(&record);
        EXPECT_EQ(record.file, nullptr);

        // And what the caller sees of it.
        zarn_decoder* movie = reinterpret_cast<zarn_decoder*>(0x1);
        CaptureStderr();
        EXPECT_EQ(zarn_open(path.c_str(), &movie, nullptr, nullptr), ZARN_DECODER_ERROR_PREPARE_THREAD);
        // The cause's own line comes first, followed by the same two lines as for a missing file.
        EXPECT_EQ(GetCapturedStderr(), std::string(c.line) + THREAD_LINE + CREATE_LINE);
        EXPECT_EQ(movie, nullptr);
    }
}

TEST_F(lifecycle_test, a_path_that_does_not_fit_is_refused_before_it_is_copied)
{
    // ZARN_DECODER_PATH_SIZE characters plus the terminator need one byte more than the path
    // buffer holds, so this is the shortest path refused.
    const std::string too_long(ZARN_DECODER_PATH_SIZE, 'p');
    zarn_decoder* movie = reinterpret_cast<zarn_decoder*>(0x1);
    CaptureStderr();
    EXPECT_EQ(zarn_open(too_long.c_str(), &movie, nullptr, nullptr), ZARN_DECODER_ERROR_PATH_TOO_LONG);
    EXPECT_EQ(GetCapturedStderr(), "Zarn error: zarn_decoder_create() : Path is too long.\n");
    EXPECT_EQ(movie, nullptr);

    // One byte shorter fits, and is simply a file that is not there.
    const std::string fits(ZARN_DECODER_PATH_SIZE - 1, 'p');
    CaptureStderr();
    EXPECT_EQ(zarn_open(fits.c_str(), &movie, nullptr, nullptr), ZARN_DECODER_ERROR_PREPARE_THREAD);
    // The log is drained unchecked. Only the code and the null pointer matter for a path that
    // fits.
    GetCapturedStderr();
    EXPECT_EQ(movie, nullptr);
}

TEST_F(lifecycle_test, a_movie_without_sound_opens_without_a_render)
{
    zarn_decoder* movie = open_movie(test_movie("video_64x48.zrn"));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->audio_render, nullptr);
    EXPECT_EQ(movie->audio_track, nullptr);
    // -1 marks no active audio track, and the single video track is index 0.
    EXPECT_EQ(movie->active_audio_track, -1);
    EXPECT_EQ(movie->active_video_track, 0);
    EXPECT_NE(movie->video_track, nullptr);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);

    // two_audio has sound, so a render exists and its first audio track is the active one.
    movie = open_movie(test_movie("two_audio.zrn"));
    ASSERT_NE(movie, nullptr);
    EXPECT_NE(movie->audio_render, nullptr);
    EXPECT_EQ(movie->active_audio_track, 0);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

TEST_F(lifecycle_test, an_unknown_command_is_acknowledged_without_effect)
{
    zarn_decoder* movie = open_movie(test_movie("video_64x48.zrn"));
    ASSERT_NE(movie, nullptr);
    // Command 9 is one no handler answers. The reads after it must show exactly what a freshly
    // opened, stopped movie reports.
    EXPECT_EQ(zarn_decoder_send_command(movie, 9, nullptr), ZARN_OK);
    int32_t state = 0;
    double time = -1.0;
    bool ready = false;
    EXPECT_EQ(zarn_get_state(movie, &state), ZARN_OK);
    EXPECT_EQ(zarn_get_time(movie, &time), ZARN_OK);
    EXPECT_EQ(zarn_is_frame_ready(movie, &ready), ZARN_OK);
    EXPECT_EQ(state, ZARN_STATE_STOPPED);
    EXPECT_EQ(time, 0.0);
    // A just-opened movie already has its first picture waiting.
    EXPECT_TRUE(ready);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

// File services that count the files opened and closed.
struct counting_files {
    // Atomic, since open and close can run on the decoder's worker while the test thread reads the
    // counts.
    static std::atomic<int> opened;
    static std::atomic<int> closed;
    static void* open(const char* path, const char* mode)
    {
        // Only successful opens are counted, so a failed open cannot leave opened ahead of closed.
        void* handle = zarn_file_open(path, mode);
        if (handle != nullptr) {
            ++opened;
        }
        return handle;
    }
    static int close(void* handle)
    {
        // Every close is counted before fclose runs, whatever fclose returns.
        ++closed;
        return fclose(static_cast<FILE*>(handle));
    }
    static size_t read(void* buffer, size_t size, size_t count, void* handle)
    {
        return fread(buffer, size, count, static_cast<FILE*>(handle));
    }
    static size_t write(const void* buffer, size_t size, size_t count, void* handle)
    {
        return fwrite(buffer, size, count, static_cast<FILE*>(handle));
    }
    static int eof(void* handle) { return feof(static_cast<FILE*>(handle)); }
};
std::atomic<int> counting_files::opened{0};
std::atomic<int> counting_files::closed{0};

// Swaps in the counting services for its tests. TearDown puts zarn_file_open back, while close,
// read, write and eof stay the counting ones, which are plain stdio calls.
class close_test : public lifecycle_test {
protected:
    void SetUp() override
    {
        lifecycle_test::SetUp();
        const zarn_file_handlers counting = {counting_files::open,  counting_files::close, counting_files::read,
                                             counting_files::write, zarn_file_seek,        zarn_file_tell,
                                             counting_files::eof};
        // A second zarn_initialise over the one from lifecycle_test::SetUp replaces the file
        // services. read_at is then set by its own call.
        ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, &counting, nullptr), ZARN_OK);
        ASSERT_EQ(zarn_set_file_read_at(zarn_file_read_at), ZARN_OK);
    }
    void TearDown() override
    {
        const zarn_file_handlers standard = {zarn_file_open,       counting_files::close, counting_files::read,
                                             counting_files::write, zarn_file_seek,        zarn_file_tell,
                                             counting_files::eof};
        // Return codes are ignored here: a failure in TearDown would not tell anything about the
        // test that ran.
        zarn_initialise(ZARN_INTERFACE_VERSION, &standard, nullptr);
        zarn_set_file_read_at(zarn_file_read_at);
    }
};

TEST_F(close_test, close_in_every_state_ends_the_worker_and_closes_the_file)
{
    struct close_case {
        const char* name;
        void (*prepare)(zarn_decoder* movie);
    };
    // Each prepare leaves the movie in one state for close to meet. "looping" keeps the worker
    // busy at the end of the movie.
    const close_case cases[] = {
        {"stopped", [](zarn_decoder*) {}},
        {"playing", [](zarn_decoder* m) { ASSERT_EQ(zarn_play(m), ZARN_OK); }},
        {"paused", [](zarn_decoder* m) {
             ASSERT_EQ(zarn_play(m), ZARN_OK);
             ASSERT_EQ(zarn_pause(m), ZARN_OK);
         }},
        {"paused from stopped", [](zarn_decoder* m) { ASSERT_EQ(zarn_pause(m), ZARN_OK); }},
        {"looping", [](zarn_decoder* m) {
             ASSERT_EQ(zarn_set_loop(m, true), ZARN_OK);
             // 100 s lies past the end of these movies, so with loop on the worker wraps around as
             // soon as play starts.
             ASSERT_EQ(zarn_set_time(m, 100.0), ZARN_OK);
             ASSERT_EQ(zarn_play(m), ZARN_OK);
         }},
        {"stopped after a seek", [](zarn_decoder* m) { ASSERT_EQ(zarn_set_time(m, 1.0), ZARN_OK); }},
    };
    // One movie opened and closed first, so threads that a runtime starts
    // once on first use (ThreadSanitizer's own, for one) are already there.
    zarn_decoder* warm_up = open_movie(test_movie("stereo.zrn"));
    ASSERT_NE(warm_up, nullptr);
    zarn_close(warm_up);
    // Every case runs once without sound and once with sound, so close is checked both with and
    // without an audio render.
    for (const char* name : {"video_64x48.zrn", "stereo.zrn"}) {
        for (const close_case& c : cases) {
            SCOPED_TRACE(testing::Message() << name << ", " << c.name);
            // The baseline close must return to. The open adds the worker, and close must take it
            // away again.
            const int threads_before = thread_count();
            const int opened_before = counting_files::opened;
            const int closed_before = counting_files::closed;
            zarn_decoder* movie = open_movie(test_movie(name));
            ASSERT_NE(movie, nullptr);
            EXPECT_EQ(counting_files::opened, opened_before + 1);
            c.prepare(movie);
            // 20 ms lets the worker act on the prepared commands, so close meets the state rather
            // than a queued command.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(zarn_close(movie), ZARN_OK);
            // Exactly one close per open: the file is neither left open nor closed twice.
            EXPECT_EQ(counting_files::closed, closed_before + 1);
            // Polls for up to one second until the thread count falls back to the baseline.
            EXPECT_TRUE(wait_until([&] { return thread_count() == threads_before; }, 1.0))
                << thread_count() << " threads, " << threads_before << " before";
        }
    }
}

}  // namespace
