// Playing when the machine cannot keep up with the movie: late pictures are
// dropped and counted, but the picture goes on, and the step makes progress
// whatever the movie's frame rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/zarn_file.h"
#include "decoder/zarn_decoder.h"
#include "engine_support.h"
#include "zarn.h"

using namespace engine;

namespace {

// File services whose sequential reads (those decoding makes) each take
// `delay_ms` (25 ms unless a test says otherwise) once `slow` is set: a
// packet's header and payload then take 50 ms against the 40 ms a picture
// of video_64x48.zrn lasts.
struct slow_files {
    static std::atomic<bool> slow;
    static std::atomic<int> delay_ms;
    static size_t read(void* buffer, size_t size, size_t count, void* handle)
    {
        if (slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
        }
        return fread(buffer, size, count, static_cast<FILE*>(handle));
    }
    static size_t write(const void* buffer, size_t size, size_t count, void* handle)
    {
        return fwrite(buffer, size, count, static_cast<FILE*>(handle));
    }
    static int close(void* handle) { return fclose(static_cast<FILE*>(handle)); }
    static int eof(void* handle) { return feof(static_cast<FILE*>(handle)); }
};
std::atomic<bool> slow_files::slow{false};
std::atomic<int> slow_files::delay_ms{25};

// A positioned read (the index scan's) that takes `delay_ms` a call, and
// notes the furthest offset it was asked for.
struct slow_positioned_reads {
    static std::atomic<int> delay_ms;
    static std::atomic<int64_t> furthest;
    static int64_t read_at(void* handle, void* buffer, size_t size, int64_t offset)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
        int64_t seen = furthest.load();
        while (offset > seen && !furthest.compare_exchange_weak(seen, offset)) {
        }
        return zarn_file_read_at(handle, buffer, size, offset);
    }
};
std::atomic<int> slow_positioned_reads::delay_ms{0};
std::atomic<int64_t> slow_positioned_reads::furthest{0};

// The media time of each picture published while playing (on the worker),
// and the clock then.
struct published_times {
    zarn_decoder* movie = nullptr;
    std::mutex mutex;
    std::vector<double> times;
    std::vector<double> clock_times;
};

void note_published(void* user_data)
{
    published_times* published = static_cast<published_times*>(user_data);
    if (published->movie->state != ZARN_STATE_PLAYING) {
        return;
    }
    std::lock_guard<std::mutex> lock(published->mutex);
    published->times.push_back(published->movie->last_packet_time);
    published->clock_times.push_back(published->movie->curr_time);
}

class stress_test : public testing::Test {
protected:
    void SetUp() override
    {
        const zarn_file_handlers files = {zarn_file_open, slow_files::close, slow_files::read,
                                          slow_files::write, zarn_file_seek, zarn_file_tell,
                                          slow_files::eof};
        ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, &files, nullptr), ZARN_OK);
        ASSERT_EQ(zarn_set_file_read_at(zarn_file_read_at), ZARN_OK);
    }
    void TearDown() override
    {
        slow_files::slow = false;
        slow_files::delay_ms = 25;
        slow_positioned_reads::delay_ms = 0;
        if (movie != nullptr) {
            EXPECT_EQ(zarn_close(movie), ZARN_OK);
        }
        const zarn_file_handlers standard = {zarn_file_open, slow_files::close, slow_files::read,
                                             slow_files::write, zarn_file_seek, zarn_file_tell,
                                             slow_files::eof};
        zarn_initialise(ZARN_INTERFACE_VERSION, &standard, nullptr);
        zarn_set_file_read_at(zarn_file_read_at);
    }
    // Plays the open movie to its end (at most `seconds`), recording what it publishes.
    void play_to_end(published_times* published, double seconds)
    {
        published->movie = movie;
        ASSERT_EQ(zarn_set_frame_callback(movie, note_published, published), ZARN_OK);
        ASSERT_EQ(zarn_play(movie), ZARN_OK);
        EXPECT_TRUE(wait_until(
            [&] {
                int32_t state = 0;
                return zarn_get_state(movie, &state) == ZARN_OK && state == ZARN_STATE_STOPPED;
            },
            seconds))
            << "the movie never ended";
        ASSERT_EQ(zarn_set_frame_callback(movie, nullptr, nullptr), ZARN_OK);
    }
    zarn_picture_counts counts()
    {
        zarn_picture_counts value{};
        EXPECT_EQ(zarn_get_picture_counts(movie, &value), ZARN_OK);
        return value;
    }
    zarn_decoder* movie = nullptr;
};

TEST_F(stress_test, decoding_slower_than_the_movie_drops_pictures_but_never_freezes_the_picture)
{
    movie = open_movie(test_movie("video_64x48.zrn"));
    ASSERT_NE(movie, nullptr);
    slow_files::slow = true;
    published_times published;
    play_to_end(&published, 10.0);

    std::lock_guard<std::mutex> lock(published.mutex);
    ASSERT_FALSE(published.times.empty());
    // The picture moved on through the whole movie (2 s, key frames every
    // 0.4 s): no stretch of it went without a picture for long, and the
    // last second had its pictures.
    double previous = 0.0;
    for (const double time : published.times) {
        EXPECT_LE(time - previous, 1.0) << "no picture between " << previous << " and " << time << " s";
        previous = time;
    }
    EXPECT_GE(published.times.back(), 1.0);
    const zarn_picture_counts counted = counts();
    EXPECT_EQ(counted.shown, static_cast<int64_t>(published.times.size()));
    EXPECT_GT(counted.dropped + counted.skipped, 0) << "decoding kept up: the test shows nothing";
    EXPECT_EQ(counted.shown + counted.dropped + counted.skipped, 49);
}

// Far behind at the last key frame, with the index complete: the movie is
// over once the clock passes its last picture, not once decoding has read
// every packet after that key frame.
TEST_F(stress_test, a_movie_far_behind_ends_when_the_clock_passes_its_last_picture)
{
    movie = open_movie(test_movie("video_64x48.zrn"));
    ASSERT_NE(movie, nullptr);
    // A seek beyond the end reads the index to the end first.
    ASSERT_EQ(zarn_set_time(movie, 10.0), ZARN_OK);
    ASSERT_EQ(zarn_set_time(movie, 0.0), ZARN_OK);
    // A packet takes 200 ms to read, five times its 40 ms: decoding the ten
    // packets after the last key frame (1.6 s) would take 2 s.
    slow_files::delay_ms = 100;
    slow_files::slow = true;
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    double latest = 0.0;
    EXPECT_TRUE(wait_until(
        [&] {
            int32_t state = 0;
            double time = 0.0;
            if (zarn_get_time(movie, &time) == ZARN_OK) {
                latest = std::max(latest, time);
            }
            return zarn_get_state(movie, &state) == ZARN_OK && state == ZARN_STATE_STOPPED;
        },
        10.0))
        << "the movie never ended";
    EXPECT_GE(latest, 2.0);
    EXPECT_LE(latest, 2.7) << "the movie ran on past its last picture";
    const zarn_picture_counts counted = counts();
    EXPECT_EQ(counted.shown + counted.dropped + counted.skipped, 49);
}

// The highest frame rate a header may claim: the timing must not starve
// decoding of the time to read even one packet. A higher one is refused
// when the movie opens.
TEST_F(stress_test, a_huge_frame_rate_still_plays_to_the_end)
{
    movie_records records = read_records(test_movie("video_64x48.zrn"));
    records.header.frame_rate_numerator = ZARN_MAX_FRAME_RATE;
    records.header.frame_rate_denominator = 1;
    const std::string path = scratch_path("huge_frame_rate.zrn");
    write_movie(path, records);
    movie = open_movie(path);
    ASSERT_NE(movie, nullptr);
    published_times published;
    play_to_end(&published, 10.0);
    EXPECT_GT(counts().shown, 0);
}

// Decoding slower than the movie while the key-frame index is still being
// read, slowly: a skip can only reach a key frame the index knows, so the
// scan must read on while playing is behind, or the picture falls ever
// further behind the clock.
TEST_F(stress_test, a_skip_reaches_key_frames_the_scan_reads_while_playing_is_behind)
{
    // video_64x48 five times over: 10 s, 250 packets, a key frame every 0.4 s.
    const movie_records once = read_records(test_movie("video_64x48.zrn"));
    movie_records records = once;
    constexpr int REPEATS = 5;
    for (int repeat = 1; repeat < REPEATS; ++repeat) {
        for (packet next : once.packets) {
            next.header.timestamp += repeat * once.header.duration;
            records.packets.push_back(next);
        }
    }
    records.header.duration = REPEATS * once.header.duration;
    const std::string path = scratch_path("slow_scan.zrn");
    write_movie(path, records);
    const movie_records written = read_records(path);

    // Each header the scan reads takes 10 ms; each packet decoding reads
    // takes 50 ms (slow_files), against a picture's 40 ms.
    slow_positioned_reads::delay_ms = 10;
    slow_positioned_reads::furthest = 0;
    ASSERT_EQ(zarn_set_file_read_at(slow_positioned_reads::read_at), ZARN_OK);
    movie = open_movie(path);
    ASSERT_NE(movie, nullptr);
    slow_files::slow = true;
    const int64_t scanned_offset = slow_positioned_reads::furthest.load();
    double scanned_at_play = 0.0;
    for (const packet& next : written.packets) {
        if (next.position <= scanned_offset) {
            scanned_at_play = static_cast<double>(next.header.timestamp) / ZARN_TIME_UNITS_PER_SECOND;
        }
    }
    ASSERT_LT(scanned_at_play, 2.0) << "the index was read far before play: the test shows nothing";
    published_times published;
    play_to_end(&published, 60.0);

    std::lock_guard<std::mutex> lock(published.mutex);
    ASSERT_FALSE(published.times.empty());
    // Each picture near the clock when shown, a new one at least about
    // every 0.5 s (by the clock, which runs at wall speed without sound),
    // up to the last second.
    double previous_clock = 0.0;
    for (size_t i = 0; i < published.times.size(); ++i) {
        const double clock = published.clock_times[i];
        EXPECT_LE(clock - published.times[i], 2.0)
            << "the picture from " << published.times[i] << " s was shown at " << clock << " s";
        EXPECT_LE(clock - previous_clock, 1.0) << "no picture between " << previous_clock << " and " << clock << " s";
        previous_clock = clock;
    }
    EXPECT_GE(published.times.back(), 9.0);
    const zarn_picture_counts counted = counts();
    EXPECT_GT(counted.skipped, 0);
    EXPECT_EQ(counted.shown, static_cast<int64_t>(published.times.size()));
    EXPECT_EQ(counted.shown + counted.dropped + counted.skipped, REPEATS * 50 - 1);
}

}  // namespace
