// Storage that is not healthy, through the public interface: positioned
// reads that are slow or fail, a file cut short after its index was built,
// a file still being written. The file services are the test's own: the
// seven-slot table over the C library's streams, and a positioned read that
// can be held back or made to fail.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "common/zarn_file.h"
#include "decoder/zarn_decoder.h"
#include "engine_support.h"
#include "unbuffered_files.h"
#include "writer/zarn_writer.h"
#include "zarn.h"

using namespace engine;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The positioned read of the tests: it counts its calls, fails while asked
// to at one position, and can hold a call back until released.
struct test_read_at {
    static std::atomic<int> calls;
    static std::atomic<int64_t> failing_position;
    static std::atomic<int> failures_left;
    // Calls from this number on wait until `held` is cleared.
    static std::atomic<int> hold_from;
    static std::atomic<bool> held;
    static std::mutex mutex;
    static std::condition_variable released;
    // The movie whose mailbox a call looks at, and the calls that started
    // while a command waited in it.
    static std::atomic<zarn_decoder*> movie;
    static std::atomic<int> calls_while_a_command_waited;

    static int64_t read(void* handle, void* buffer, size_t size, int64_t offset)
    {
        const int call = ++calls;
        zarn_decoder* watched = movie.load();
        if (watched != nullptr && watched->command.load() != DECODER_COMMAND_NONE) {
            ++calls_while_a_command_waited;
        }
        if (call >= hold_from.load()) {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, std::chrono::seconds(10), [] { return !held.load(); });
        }
        if (offset == failing_position.load() && failures_left.load() > 0) {
            --failures_left;
            return -1;
        }
        return zarn_file_read_at(handle, buffer, size, offset);
    }
    static void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    static void reset()
    {
        calls = 0;
        failing_position = -1;
        failures_left = 0;
        hold_from = INT32_MAX;
        held = true;
        movie = nullptr;
        calls_while_a_command_waited = 0;
    }
};
std::atomic<int> test_read_at::calls{0};
std::atomic<int64_t> test_read_at::failing_position{-1};
std::atomic<int> test_read_at::failures_left{0};
std::atomic<int> test_read_at::hold_from{INT32_MAX};
std::atomic<bool> test_read_at::held{true};
std::mutex test_read_at::mutex;
std::condition_variable test_read_at::released;
std::atomic<zarn_decoder*> test_read_at::movie{nullptr};
std::atomic<int> test_read_at::calls_while_a_command_waited{0};

class storage_test : public testing::Test {
protected:
    void SetUp() override
    {
        test_read_at::reset();
        ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, &unbuffered_file_handlers(), nullptr), ZARN_OK);
        ASSERT_EQ(zarn_set_file_read_at(test_read_at::read), ZARN_OK);
    }
    void TearDown() override
    {
        test_read_at::release();
        if (movie != nullptr) {
            EXPECT_EQ(zarn_close(movie), ZARN_OK);
        }
        zarn_initialise(ZARN_INTERFACE_VERSION, &unbuffered_file_handlers(), nullptr);
        zarn_set_file_read_at(zarn_file_read_at);
    }
    void open(const std::string& path)
    {
        movie = open_movie(path, &events);
        ASSERT_NE(movie, nullptr);
    }
    int32_t state()
    {
        int32_t value = 0;
        EXPECT_EQ(zarn_get_state(movie, &value), ZARN_OK);
        return value;
    }
    // Plays and takes the pictures the movie publishes until it stops;
    // returns the latest of them in `pictures` (an index, -1 for none).
    int play_to_the_end(const std::vector<picture>& pictures)
    {
        int latest = -1;
        EXPECT_EQ(zarn_play(movie), ZARN_OK);
        wait_until(
            [&] {
                bool ready = false;
                if (zarn_is_frame_ready(movie, &ready) == ZARN_OK && ready) {
                    const picture shown = take_picture(movie);
                    for (size_t i = 0; i < pictures.size(); ++i) {
                        if (pictures[i] == shown) {
                            latest = std::max(latest, static_cast<int>(i));
                        }
                    }
                }
                // The end: stopped, then the end and pause events.
                EXPECT_EQ(zarn_pulse_events(movie), ZARN_OK);
                return state() == ZARN_STATE_STOPPED && !events.events.empty() &&
                    events.events.back() == ZARN_EVENT_PAUSE;
            },
            10.0);
        EXPECT_EQ(state(), ZARN_STATE_STOPPED);
        return latest;
    }

    zarn_decoder* movie = nullptr;
    event_log events;
};

// A slice of the worker's index scan gives way to a command: once the read
// it is in returns, it reads no further header while the command waits. The
// positioned read is held back until the command has been posted.
TEST_F(storage_test, a_command_waits_for_no_more_than_the_scans_read_in_flight)
{
    test_read_at::hold_from = 2;  // the first read is creation's; the second the worker's scan
    open(test_movie("video_64x48.zrn"));
    test_read_at::movie = movie;
    ASSERT_TRUE(wait_until([] { return test_read_at::calls.load() >= 2; }, 10.0)) << "the scan never started";

    std::atomic<int32_t> paused{1};
    std::thread command([&] { paused = zarn_pause(movie); });
    ASSERT_TRUE(wait_until([&] { return movie->command.load() != DECODER_COMMAND_NONE || paused != 1; }, 10.0));
    test_read_at::release();
    command.join();
    EXPECT_EQ(paused, ZARN_OK);
    EXPECT_EQ(test_read_at::calls_while_a_command_waited.load(), 0);
    test_read_at::movie = nullptr;
}

// The index was built, then the file was cut short: a seek beyond the cut
// shows the last picture the file holds, and the movie plays on from there
// to its end, with and without sound.
TEST_F(storage_test, a_seek_past_a_cut_made_after_the_index_shows_the_last_picture_before_it)
{
    for (const char* name : {"video_64x48.zrn", "stereo.zrn"}) {
        SCOPED_TRACE(name);
        const movie_records records = read_records(test_movie(name));
        std::vector<picture> pictures = decode_pictures(records);
        const std::string path = scratch_copy(name, "cut_after_index.zrn");
        open(path);
        ASSERT_EQ(zarn_set_time(movie, 100.0), ZARN_OK) << "the whole index is read";
        EXPECT_TRUE(take_picture(movie) == pictures.back());

        constexpr size_t CUT = 30;
        ASSERT_TRUE(zarn_writer_truncate(path.c_str(), records.packets.at(CUT).position + 20));
        pictures.resize(CUT);
        CaptureStderr();
        ASSERT_EQ(zarn_set_time(movie, 1.0), ZARN_OK);
        EXPECT_TRUE(take_picture(movie) == picture_at(pictures, 1.0));
        ASSERT_EQ(zarn_set_time(movie, 100.0), ZARN_OK);
        EXPECT_TRUE(take_picture(movie) == pictures.back());
        play_to_the_end(pictures);
        GetCapturedStderr();
        EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PAUSE}));
        double duration = 0.0;
        EXPECT_EQ(zarn_get_duration(movie, &duration), ZARN_OK);
        EXPECT_NEAR(duration, 2.0, 1e-9) << "the header's duration stays";
        EXPECT_EQ(zarn_close(movie), ZARN_OK);
        movie = nullptr;
        events.events.clear();
    }
}

// One positioned read that fails (the index scan's, at packet 30) shortens
// nothing: it is read again, a seek near the end lands there, and playing
// from before it goes on past it to the end.
TEST_F(storage_test, a_read_that_fails_once_shortens_nothing)
{
    const movie_records records = read_records(test_movie("video_64x48.zrn"));
    const std::vector<picture> pictures = decode_pictures(records);
    test_read_at::failing_position = records.packets.at(30).position;
    test_read_at::failures_left = 1;
    CaptureStderr();
    open(test_movie("video_64x48.zrn"));
    ASSERT_TRUE(wait_until([] { return test_read_at::failures_left.load() == 0; }, 10.0));
    ASSERT_EQ(zarn_set_time(movie, 1.9), ZARN_OK);
    EXPECT_TRUE(take_picture(movie) == picture_at(pictures, 1.9));
    ASSERT_EQ(zarn_set_time(movie, 1.0), ZARN_OK);
    take_picture(movie);
    EXPECT_GT(play_to_the_end(pictures), 40);
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("zarn_video_track_scan_ahead() : Couldn't read packet header."), std::string::npos) << log;
    EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PAUSE}));
}

// A movie opened while it is still being written: what the file holds plays
// and seeks, and once it has grown, the rest does too.
TEST_F(storage_test, a_movie_still_being_written_plays_further_as_it_grows)
{
    const movie_records records = read_records(test_movie("stereo.zrn"));
    const std::vector<picture> pictures = decode_pictures(records);
    const std::string path = scratch_copy("stereo.zrn", "growing.zrn");
    constexpr size_t WRITTEN = 25;
    ASSERT_TRUE(zarn_writer_truncate(path.c_str(), records.packets.at(WRITTEN).position + 20));
    CaptureStderr();
    CaptureStdout();
    open(path);
    ASSERT_EQ(zarn_set_time(movie, 100.0), ZARN_OK);
    EXPECT_TRUE(take_picture(movie) == pictures.at(WRITTEN - 1));

    {
        std::ifstream whole(test_movie("stereo.zrn"), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const auto have = static_cast<size_t>(out.tellp());
        out.write(bytes.data() + have, static_cast<std::streamsize>(bytes.size() - have));
    }
    ASSERT_EQ(zarn_set_time(movie, 100.0), ZARN_OK);
    EXPECT_TRUE(take_picture(movie) == pictures.back());
    ASSERT_EQ(zarn_set_time(movie, 0.8), ZARN_OK);
    take_picture(movie);
    EXPECT_GT(play_to_the_end(pictures), static_cast<int>(WRITTEN));
    GetCapturedStdout();
    GetCapturedStderr();
}

}  // namespace
