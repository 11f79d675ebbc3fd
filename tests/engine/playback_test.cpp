// Commands and timing through the public interface: the clock, the
// transport commands, seeking, the end of the movie, and the pictures the
// movie hands out while it plays.
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

#include "decoder/zarn_decoder.h"
#include "engine_support.h"
#include "writer/zarn_writer.h"
#include "zarn.h"

using namespace engine;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Builds on movie_test from engine_support, which supplies movie, events, open, state and time.
// These helpers wrap the other getters and report a failed call as a test failure while still
// returning a value.
class playback_test : public movie_test {
protected:
    bool ready()
    {
        bool value = false;
        EXPECT_EQ(zarn_is_frame_ready(movie, &value), ZARN_OK);
        return value;
    }
    // The vector returned is every event gathered so far, not only this pulse's. That is why tests
    // clear it or wait for the total to reach a count.
    std::vector<int32_t> pulse()
    {
        EXPECT_EQ(zarn_pulse_events(movie), ZARN_OK);
        return events.events;
    }
    static void sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
    zarn_picture_counts picture_counts()
    {
        // -1 in each count exposes a getter that leaves a field unwritten.
        zarn_picture_counts counts{-1, -1, -1};
        EXPECT_EQ(zarn_get_picture_counts(movie, &counts), ZARN_OK);
        return counts;
    }
    // Whether playback met damage, and the time it gives.
    std::pair<bool, double> damage()
    {
        bool damaged = false;
        // -1 likewise exposes an unwritten time. Undamaged playback reports 0.
        double at = -1.0;
        EXPECT_EQ(zarn_get_damage(movie, &damaged, &at), ZARN_OK);
        return {damaged, at};
    }
};

TEST_F(playback_test, the_clock_runs_at_wall_speed_and_stands_still_while_paused)
{
    open(test_movie("keyframes_only.zrn"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    EXPECT_EQ(state(), ZARN_STATE_PLAYING);
    sleep(0.5);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double played = time();
    // 0.15 s allows for scheduling delay between the play command and reading the clock.
    EXPECT_NEAR(played, elapsed, 0.15);

    ASSERT_EQ(zarn_pause(movie), ZARN_OK);
    EXPECT_EQ(state(), ZARN_STATE_PAUSED);
    const double paused_at = time();
    sleep(1.0);
    // Exact equality: a paused clock must not move at all, not even by rounding.
    EXPECT_EQ(time(), paused_at);

    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    sleep(0.3);
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
    // Example: paused at 0.5 and played for 0.3 s more, the clock must read about 0.8, not 1.8
    // with the pause counted.
    EXPECT_NEAR(time(), paused_at + since, 0.1) << "the pause does not count";
    // One event for each change of transport state, in the order the commands were given.
    EXPECT_EQ(pulse(), (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_PAUSE, ZARN_EVENT_PLAY}));
}

TEST_F(playback_test, a_repeated_command_warns_and_queues_nothing)
{
    struct repeat_case {
        const char* name;
        int32_t (*command)(zarn_decoder*);
        std::vector<int32_t> events;  // after the first command
        const char* warning;
    };
    const repeat_case cases[] = {
        {"play", zarn_play, {ZARN_EVENT_PLAY}, "Zarn warning: zarn_decoder_command_play() : Decoder is already playing.\n"},
        {"pause", zarn_pause, {ZARN_EVENT_PAUSE}, "Zarn warning: zarn_decoder_command_pause() : Decoder is already paused.\n"},
        // A movie is stopped once opened: its first stop is already the repeat.
        {"stop", zarn_stop, {}, "Zarn warning: zarn_decoder_command_stop() : Decoder is already stopped.\n"},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(c.name);
        events.events.clear();
        open(test_movie("keyframes_only.zrn"));
        // stop is not given first: the movie is already stopped, and the repeat is what is tested.
        if (c.command != zarn_stop) {
            ASSERT_EQ(c.command(movie), ZARN_OK);
        }
        const int32_t state_before = state();
        CaptureStdout();
        EXPECT_EQ(c.command(movie), ZARN_OK);
        EXPECT_EQ(GetCapturedStdout(), c.warning);
        // A repeated command must change neither the state nor the event list.
        EXPECT_EQ(state(), state_before);
        EXPECT_EQ(pulse(), c.events);
        ASSERT_EQ(zarn_close(movie), ZARN_OK);
        // Cleared after its close, so the fixture holds no movie from this pass when the next open
        // runs.
        movie = nullptr;
    }
}

TEST_F(playback_test, a_seek_while_paused_publishes_the_picture_of_that_time)
{
    struct seek_case {
        const char* movie;
        double time;
    };
    // keyint10s has key frames at 0 s and 10 s only: 7.2 s is decoded from 0.
    const seek_case cases[] = {
        {"keyframes_only.zrn", 3.5}, {"keyint10s.zrn", 7.2}, {"keyint10s.zrn", 10.0},
        {"video_64x48.zrn", 1.23}, {"video_64x48.zrn", -0.5}, {"ntsc.zrn", 0.5},
    };
    // The cases cover a seek before the start (-0.5), one exactly on a key frame (10.0), and one
    // needing decoding from an earlier key frame.
    for (const seek_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.movie << " at " << c.time);
        open(test_movie(c.movie));
        // The expected pictures are decoded on their own from the movie's records, not through the
        // decoder under test.
        const std::vector<picture> pictures = decode_pictures(read_records(test_movie(c.movie)));
        ASSERT_EQ(zarn_pause(movie), ZARN_OK);
        // Taking the opening picture first empties the slot, so readiness after the seek can only
        // come from the seek.
        take_picture(movie);
        ASSERT_FALSE(ready());

        ASSERT_EQ(zarn_set_time(movie, c.time), ZARN_OK);
        EXPECT_TRUE(ready());
        // The clock takes the requested time exactly, even a negative one.
        EXPECT_EQ(time(), c.time);
        EXPECT_EQ(state(), ZARN_STATE_PAUSED);
        // picture_at gives the picture the stream shows at that time, which the seek must publish
        // at once while paused.
        EXPECT_TRUE(take_picture(movie) == picture_at(pictures, c.time));
        sleep(0.05);
        EXPECT_EQ(time(), c.time) << "the clock stays put while paused";
        ASSERT_EQ(zarn_close(movie), ZARN_OK);
        movie = nullptr;
    }
}

TEST_F(playback_test, a_seek_while_playing_goes_on_from_the_new_time)
{
    open(test_movie("keyframes_only.zrn"));
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    ASSERT_EQ(zarn_set_time(movie, 5.0), ZARN_OK);
    const auto sought = std::chrono::steady_clock::now();
    EXPECT_EQ(state(), ZARN_STATE_PLAYING);
    // At least 5.0, since the worker may already have moved the clock on.
    EXPECT_GE(time(), 5.0);
    sleep(0.3);
    const double played = time();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sought).count();
    // Example: read 0.3 s after the seek, the clock should be about 5.3.
    EXPECT_NEAR(played, 5.0 + elapsed, 0.1);
    EXPECT_EQ(movie->audio_render, nullptr) << "a movie without sound has no render to call";
}

TEST_F(playback_test, a_seek_to_a_time_that_is_no_number_is_refused)
{
    open(test_movie("video_64x48.zrn"));
    ASSERT_EQ(zarn_set_time(movie, 0.5), ZARN_OK);
    // NaN and both infinities are each refused. Every one must leave the time and state the seek
    // to 0.5 set.
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(zarn_set_time(movie, bad), ZARN_ERROR_BAD_TIME);
        EXPECT_EQ(time(), 0.5);
        EXPECT_EQ(state(), ZARN_STATE_STOPPED);
    }
}

// Played from before the start, the clock runs from there, sound or not,
// and the movie's second picture waits for its time.
TEST_F(playback_test, played_from_before_the_start_the_clock_runs_from_there)
{
    for (const char* name : {"video_64x48.zrn", "stereo.zrn"}) {
        SCOPED_TRACE(name);
        open(test_movie(name));
        ASSERT_EQ(zarn_set_time(movie, -1.0), ZARN_OK);
        EXPECT_EQ(time(), -1.0);
        take_picture(movie);
        ASSERT_EQ(zarn_play(movie), ZARN_OK);
        sleep(0.3);
        // Read after 0.3 s, with the clock near -0.7, no picture after the taken one may be due
        // yet.
        const bool second_picture = ready();
        const double early = time();
        EXPECT_GT(early, -1.0) << "the clock runs";
        EXPECT_LT(early, -0.2) << "from -1, not from 0";
        EXPECT_FALSE(second_picture) << "a picture before its time";
        // Waits up to 3 s for the clock to pass 0.1, proving it keeps running past 0.
        EXPECT_TRUE(wait_until([&] { return time() > 0.1; }, 3.0));
        EXPECT_EQ(zarn_close(movie), ZARN_OK);
        movie = nullptr;
    }
}

TEST_F(playback_test, a_seek_past_the_end_shows_the_last_picture_and_a_playing_movie_ends)
{
    open(test_movie("video_64x48.zrn"));
    const std::vector<picture> pictures = decode_pictures(read_records(test_movie("video_64x48.zrn")));
    ASSERT_EQ(zarn_pause(movie), ZARN_OK);
    // A seek beyond the end, while paused, publishes the movie's last picture.
    ASSERT_EQ(zarn_set_time(movie, 100.0), ZARN_OK);
    EXPECT_EQ(state(), ZARN_STATE_PAUSED);
    EXPECT_TRUE(take_picture(movie) == pictures.back());

    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    // Four events: PAUSE and PLAY from the commands, then END_OF_MOVIE and a PAUSE from the end
    // itself.
    EXPECT_TRUE(wait_until([&] { return pulse().size() >= 4; }, 2.0));
    EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PAUSE, ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE,
                                                   ZARN_EVENT_PAUSE}));
    EXPECT_EQ(state(), ZARN_STATE_STOPPED);
    // The end rewinds the clock to 0 and stops.
    EXPECT_EQ(time(), 0.0);
}

TEST_F(playback_test, the_end_without_loop_rewinds_and_stops)
{
    open(test_movie("video_65x49.zrn"));
    const std::vector<picture> pictures = decode_pictures(read_records(test_movie("video_65x49.zrn")));
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    // The events follow the rewind, so they tell that the end is complete.
    ASSERT_TRUE(wait_until([&] { return pulse().size() >= 3; }, 5.0));
    EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PAUSE}));
    EXPECT_EQ(state(), ZARN_STATE_STOPPED);
    EXPECT_EQ(time(), 0.0);
    // After the rewind the first picture is published again, ready to take.
    ASSERT_TRUE(ready());
    EXPECT_TRUE(take_picture(movie) == pictures.front());
    sleep(0.05);
    // The stopped clock stays at 0.
    EXPECT_EQ(time(), 0.0);
}

TEST_F(playback_test, the_end_with_loop_plays_on_from_the_start)
{
    open(test_movie("video_65x49.zrn"));
    ASSERT_EQ(zarn_set_loop(movie, true), ZARN_OK);
    bool loop = false;
    EXPECT_EQ(zarn_get_loop(movie, &loop), ZARN_OK);
    EXPECT_TRUE(loop);
    // Starting at 0.8 s lets the end arrive within the 3 s wait.
    ASSERT_EQ(zarn_set_time(movie, 0.8), ZARN_OK);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    ASSERT_TRUE(wait_until([&] { return pulse().size() >= 3; }, 3.0));
    EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PLAY}));
    EXPECT_EQ(state(), ZARN_STATE_PLAYING);
    const double after_end = time();
    // Below 0.5, so the clock restarted near 0 rather than running on past 0.8.
    EXPECT_LT(after_end, 0.5);
    // The clock runs on from the start (waited for, not timed: a loaded
    // machine may keep the worker from its next step for a while).
    EXPECT_TRUE(wait_until([&] { return time() > after_end + 0.1; }, 3.0));
}

// Plays the movie to its end, taking each picture as soon as it waits, and
// checks that each is one the movie's stream shows, in stream order.
void expect_pictures_in_order(zarn_decoder* movie, const std::vector<picture>& pictures, size_t* taken)
{
    // next only moves forward. A picture matching only an earlier index fails, while the same
    // index twice in a row passes.
    size_t next = 0;
    *taken = 0;
    int32_t state = ZARN_STATE_PLAYING;
    while (state == ZARN_STATE_PLAYING) {
        bool ready = false;
        ASSERT_EQ(zarn_is_frame_ready(movie, &ready), ZARN_OK);
        if (ready) {
            const picture shown = take_picture(movie);
            size_t found = next;
            // Searches from the last match onward, so skipped or dropped pictures in between are
            // allowed.
            while (found < pictures.size() && !(pictures[found] == shown)) {
                ++found;
            }
            ASSERT_LT(found, pictures.size()) << "picture " << *taken << " is none the stream shows after "
                                              << next;
            next = found;
            ++*taken;
        }
        // Polls every 1 ms, so few published pictures are overwritten before they are taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The state is read last, so the loop ends once the movie stops at its end.
        ASSERT_EQ(zarn_get_state(movie, &state), ZARN_OK);
    }
}

TEST_F(playback_test, every_picture_handed_out_is_a_decoded_picture_in_stream_order)
{
    open(test_movie("video_64x48.zrn"));
    const std::vector<picture> pictures = decode_pictures(read_records(test_movie("video_64x48.zrn")));
    // 50 pictures: a 2 s movie at 25 fps.
    ASSERT_EQ(pictures.size(), 50u);
    // The opening picture is taken before play, so the loop starts from the second.
    EXPECT_TRUE(take_picture(movie) == pictures.front());
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    size_t taken = 0;
    expect_pictures_in_order(movie, pictures, &taken);
    EXPECT_GT(taken, 25u) << "a 2 s movie at 25 fps shows most of its frames";
    // Every picture after the first is accounted for once, and the caller
    // took no more than were published.
    const zarn_picture_counts counts = picture_counts();
    // 49 is every picture after the first, each counted exactly once as shown, dropped or skipped.
    EXPECT_EQ(counts.shown + counts.dropped + counts.skipped, 49);
    // shown may exceed taken, since a published picture can be replaced before the loop takes it.
    EXPECT_GE(counts.shown, static_cast<int64_t>(taken));
    bool damaged = true;
    double damage_time = -1.0;
    EXPECT_EQ(zarn_get_damage(movie, &damaged, &damage_time), ZARN_OK);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(damage_time, 0.0);
}

// How far ahead of the clock each picture was published: read on the worker,
// in the frame callback, right after the step that published it.
struct publish_lead {
    zarn_decoder* movie = nullptr;
    std::vector<double> seconds;
};

void note_publish_lead(void* user_data)
{
    publish_lead* lead = static_cast<publish_lead*>(user_data);
    // The lead is the time of the last packet read minus the clock, read on the worker right after
    // publishing.
    lead->seconds.push_back(lead->movie->last_packet_time - lead->movie->curr_time);
}

TEST_F(playback_test, pictures_are_published_ahead_by_the_display_latency)
{
    // One frame period at 25 fps: 0.04 s.
    const double period = 1.0 / 25.0;
    for (const double latency : {0.0, 0.2}) {
        SCOPED_TRACE(latency);
        open(test_movie("video_64x48.zrn"));
        ASSERT_EQ(zarn_set_display_latency(movie, latency), ZARN_OK);
        publish_lead lead;
        lead.movie = movie;
        ASSERT_EQ(zarn_set_frame_callback(movie, note_publish_lead, &lead), ZARN_OK);
        ASSERT_EQ(zarn_play(movie), ZARN_OK);
        sleep(1.0);
        // The callback is cleared before the leads are read, so the worker no longer appends while
        // the test iterates.
        ASSERT_EQ(zarn_set_frame_callback(movie, nullptr, nullptr), ZARN_OK);
        ASSERT_GT(lead.seconds.size(), 10u);
        for (const double ahead : lead.seconds) {
            // Due once the clock plus the latency reaches it, before the next.
            EXPECT_GT(ahead, latency - period - 1e-9);
            EXPECT_LE(ahead, latency + 1e-9);
        }
        EXPECT_EQ(zarn_close(movie), ZARN_OK);
        movie = nullptr;
    }
}

TEST_F(playback_test, a_taken_picture_is_not_overwritten_while_later_ones_are_published)
{
    open(test_movie("video_64x48.zrn"));
    const std::vector<picture> pictures = decode_pictures(read_records(test_movie("video_64x48.zrn")));
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    sleep(0.1);
    ASSERT_TRUE(wait_until([&] { return ready(); }, 1.0));
    zarn_frame frame{};
    // The frame is held without taking the picture, so the worker must publish newer ones
    // elsewhere.
    ASSERT_EQ(zarn_get_current_frame(movie, &frame), ZARN_OK);
    const picture when_taken = picture_from_frame(frame);
    // The worker publishes several newer pictures meanwhile; none is taken.
    sleep(0.4);
    EXPECT_TRUE(ready());
    // The held frame's contents are unchanged after 0.4 s of publishing.
    EXPECT_TRUE(picture_from_frame(frame) == when_taken);
    // And the newest one is what the stream shows, not a mixture.
    const picture newest = take_picture(movie);
    // The newest picture differs from the held one, yet must still be a whole picture of the
    // stream.
    EXPECT_FALSE(newest == when_taken);
    bool known = false;
    for (const picture& p : pictures) {
        known = known || p == newest;
    }
    EXPECT_TRUE(known);
}

TEST_F(playback_test, a_movie_with_sound_plays_pauses_seeks_and_stops)
{
    open(test_movie("stereo.zrn"));
    // stereo has sound, so this test runs through the audio render.
    ASSERT_NE(movie->audio_render, nullptr);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    sleep(0.3);
    EXPECT_GT(time(), 0.1);
    ASSERT_EQ(zarn_pause(movie), ZARN_OK);
    ASSERT_EQ(zarn_set_time(movie, 1.0), ZARN_OK);
    EXPECT_EQ(time(), 1.0);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    ASSERT_EQ(zarn_set_time(movie, 1.5), ZARN_OK);
    // Five events: three from the commands, then END_OF_MOVIE and PAUSE from the end after the
    // seek to 1.5.
    ASSERT_TRUE(wait_until([&] { return pulse().size() >= 5; }, 3.0));
    EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_PAUSE, ZARN_EVENT_PLAY,
                                                   ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PAUSE}));
    EXPECT_EQ(state(), ZARN_STATE_STOPPED);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    ASSERT_EQ(zarn_stop(movie), ZARN_OK);
    // Play then stop at once: stop rewinds the clock to 0.
    EXPECT_EQ(time(), 0.0);

    // A stopped movie's device is primed, not running: pausing it is still a
    // pause, and play starts the sound from there.
    ASSERT_EQ(zarn_pause(movie), ZARN_OK);
    EXPECT_EQ(state(), ZARN_STATE_PAUSED);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    sleep(0.2);
    EXPECT_GT(time(), 0.1);
}

// A copy of video_64x48.zrn in which some packets show no picture (the
// show_frame bit of their VP8 frame tag cleared), as alternate reference
// frames do: the decoder decodes them and hands nothing out for them.
class hidden_frames_test : public playback_test {
protected:
    void SetUp() override
    {
        playback_test::SetUp();
        records = read_records(test_movie("video_64x48.zrn"));
        for (size_t index : HIDDEN) {
            // Only non-key packets are hidden, so every later picture can still be decoded.
            ASSERT_FALSE(records.packets.at(index).header.flags & PACKET_FLAG_KEY_FRAME);
            records.packets.at(index).payload.at(0) &= static_cast<uint8_t>(~0x10u);
        }
        path = scratch_path("hidden_frames.zrn");
        write_movie(path, records);
        pictures = decode_pictures(records);
        // Each hidden packet yields no picture, so the expected list has four fewer than the
        // packets.
        ASSERT_EQ(pictures.size(), records.packets.size() - std::size(HIDDEN));
    }
    // 5 and 6 are adjacent, and 49 is the last packet, so the end of the movie is hidden too.
    static constexpr size_t HIDDEN[] = {5, 6, 25, 49};
    movie_records records;
    std::string path;
    std::vector<picture> pictures;
};

TEST_F(hidden_frames_test, playing_through_packets_without_a_picture_never_stalls)
{
    open(path);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    CaptureStderr();
    size_t taken = 0;
    expect_pictures_in_order(movie, pictures, &taken);
    // Hidden packets are decoded without any error line.
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_GT(taken, 20u);
    EXPECT_TRUE(wait_until([&] { return pulse().size() >= 3; }, 1.0));
    EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PAUSE}));
}

TEST_F(hidden_frames_test, a_seek_onto_a_hidden_packet_shows_the_next_picture)
{
    open(path);
    // Packet timestamps divided by 1e7 give seconds, the unit zarn_set_time takes.
    const double hidden_time = static_cast<double>(records.packets[5].header.timestamp) / 1e7;
    ASSERT_EQ(zarn_set_time(movie, hidden_time), ZARN_OK);
    ASSERT_TRUE(ready());
    const picture shown = take_picture(movie);
    // Packet 6 is hidden as well, so the next picture after packet 5 is packet 7's.
    const picture& expected = picture_at(pictures, static_cast<double>(records.packets[7].header.timestamp) / 1e7);
    EXPECT_EQ(expected.timestamp, records.packets[7].header.timestamp);
    EXPECT_TRUE(shown == expected);
}

TEST_F(hidden_frames_test, a_seek_past_a_hidden_last_packet_keeps_a_picture_up)
{
    open(path);
    ASSERT_EQ(zarn_set_time(movie, 1.0), ZARN_OK);
    const picture before = take_picture(movie);
    CaptureStderr();
    EXPECT_EQ(zarn_set_time(movie, 100.0), ZARN_OK);
    EXPECT_EQ(GetCapturedStderr(), "");
    // A picture must be ready after the seek even though the last packet shows none.
    ASSERT_TRUE(ready());
    EXPECT_TRUE(take_picture(movie) == before);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    // Played from past the end, the movie reaches its end and stops within 2 s.
    EXPECT_TRUE(wait_until([&] { return state() == ZARN_STATE_STOPPED; }, 2.0));
}

// A copy of video_64x48.zrn whose packet 30 announces more bytes than any
// packet may hold. The movie opens at once and plays up to packet 29; the
// broken header gets its one line from whoever meets it first (the worker's
// index scan, or decoding), and the movie then ends as at its end.
class broken_packet_test : public playback_test {
protected:
    void SetUp() override
    {
        playback_test::SetUp();
        const movie_records records = read_records(test_movie("video_64x48.zrn"));
        pictures = decode_pictures(records);
        // Only the pictures before packet 30 can be played.
        pictures.resize(BROKEN);
        path = scratch_copy("video_64x48.zrn", "broken_packet.zrn");
        // One byte more than the frame blob, a size that no packet may announce.
        const uint32_t size = records.header.frame_blob_size + 1;
        ASSERT_TRUE(zarn_writer_patch(path.c_str(), records.packets.at(BROKEN).position + 8, &size, sizeof(size)));
    }
    static size_t lines_naming_the_broken_packet(const std::string& log,
                                                 const std::string& sentence = "Packet is larger than the frame blob.")
    {
        size_t count = 0;
        // Counts every occurrence, searching on from one past each match.
        for (size_t at = log.find(sentence); at != std::string::npos; at = log.find(sentence, at + 1)) {
            ++count;
        }
        return count;
    }
    static constexpr size_t BROKEN = 30;
    std::vector<picture> pictures;
    std::string path;
};

TEST_F(broken_packet_test, the_movie_plays_up_to_it_and_ends_as_at_its_end)
{
    // Captured before the open, since the worker's scan may log the broken packet during it.
    CaptureStderr();
    open(path);
    EXPECT_TRUE(take_picture(movie) == pictures.front());
    // Before play nothing is damaged, and the damage time stays 0.
    EXPECT_EQ(damage(), std::make_pair(false, 0.0));
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    size_t taken = 0;
    expect_pictures_in_order(movie, pictures, &taken);
    EXPECT_GT(taken, 10u);
    // The damage time is the last good picture's timestamp, in seconds.
    EXPECT_EQ(damage(), std::make_pair(true, pictures.back().timestamp / 1e7));
    EXPECT_TRUE(wait_until([&] { return pulse().size() >= 3; }, 2.0));
    EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PAUSE}));
    EXPECT_EQ(state(), ZARN_STATE_STOPPED);
    EXPECT_EQ(time(), 0.0);

    // Played again, it ends at the same place without a word.
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    // Six events: three more from the second play, ending the same way.
    EXPECT_TRUE(wait_until([&] { return pulse().size() >= 6; }, 3.0));
    EXPECT_EQ(state(), ZARN_STATE_STOPPED);
    // Across both plays and whichever of scan or decoding meets it, the broken packet is named
    // exactly once.
    EXPECT_EQ(lines_naming_the_broken_packet(GetCapturedStderr()), 1u);
}

// The scan sees a payload cut short by the end of the file only as the next
// header missing: here decoding meets the broken packet itself, during play.
TEST_F(broken_packet_test, a_payload_cut_short_ends_the_movie_where_decoding_meets_it)
{
    const movie_records records = read_records(test_movie("video_64x48.zrn"));
    const std::string cut = scratch_copy("video_64x48.zrn", "cut_payload.zrn");
    // Cuts the file twenty bytes into packet 30, so its payload ends early.
    ASSERT_TRUE(zarn_writer_truncate(cut.c_str(), records.packets.at(BROKEN).position + 20));
    CaptureStderr();
    open(cut);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    size_t taken = 0;
    expect_pictures_in_order(movie, pictures, &taken);
    EXPECT_EQ(damage(), std::make_pair(true, pictures.back().timestamp / 1e7));
    EXPECT_TRUE(wait_until([&] { return pulse().size() >= 3; }, 2.0));
    EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PAUSE}));
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    EXPECT_TRUE(wait_until([&] { return pulse().size() >= 6; }, 3.0));
    EXPECT_EQ(state(), ZARN_STATE_STOPPED);
    const std::string log = GetCapturedStderr();
    // The same counter, given other sentences: reading and decoding each fail once.
    EXPECT_EQ(lines_naming_the_broken_packet(log, "zarn_video_track_decode_frame() : Couldn't read packet data."), 1u)
        << log;
    EXPECT_EQ(lines_naming_the_broken_packet(log, "zarn_decoder_update_video() : Couldn't decode video frame."), 1u)
        << log;
}

TEST_F(broken_packet_test, a_seek_beyond_it_shows_the_last_picture_before_it)
{
    CaptureStderr();
    open(path);
    ASSERT_EQ(zarn_set_time(movie, 0.5), ZARN_OK);
    EXPECT_FALSE(damage().first) << "a seek before the damage does not meet it";
    ASSERT_EQ(zarn_set_time(movie, 100.0), ZARN_OK);
    EXPECT_TRUE(take_picture(movie) == pictures.back());
    EXPECT_EQ(damage(), std::make_pair(true, pictures.back().timestamp / 1e7));
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    EXPECT_TRUE(wait_until([&] { return pulse().size() >= 3; }, 2.0));
    EXPECT_EQ(events.events, (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PAUSE}));
    EXPECT_EQ(lines_naming_the_broken_packet(GetCapturedStderr()), 1u);
}

TEST_F(broken_packet_test, a_broken_first_packet_still_fails_the_open)
{
    const movie_records records = read_records(test_movie("video_64x48.zrn"));
    const std::string first = scratch_copy("video_64x48.zrn", "broken_first_packet.zrn");
    const uint32_t size = records.header.frame_blob_size + 1;
    // Here the broken packet is the first, so the scan during open meets it before any picture
    // exists.
    ASSERT_TRUE(zarn_writer_patch(first.c_str(), records.packets.at(0).position + 8, &size, sizeof(size)));
    zarn_decoder* broken = reinterpret_cast<zarn_decoder*>(0x1);
    CaptureStderr();
    EXPECT_EQ(zarn_open(first.c_str(), &broken, nullptr, nullptr), ZARN_DECODER_ERROR_PREPARE_THREAD);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(broken, nullptr);
    // rfind from 0 returning 0 checks that the log starts with these two lines. The lines after
    // them are not checked.
    EXPECT_EQ(log.rfind("Zarn error: zarn_video_track_scan_for_key_frames() : Packet is larger than the frame blob.\n"
                        "Zarn error: zarn_video_track_create() : Couldn't examine track.\n",
                        0),
              0u)
        << log;
}

}  // namespace
