// Choosing the audio track through the public interface: in every state the
// choice takes effect at once, the clock goes on from where it was with the
// new sound (or none), the video plays on untouched, and a track that cannot
// be used leaves the sound as it was.
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "decoder/zarn_decoder.h"
#include "engine_support.h"
#include "zarn.h"

using namespace engine;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using clock_type = std::chrono::steady_clock;

void sleep(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

class audio_select_test : public movie_test {
protected:
    int32_t selected()
    {
        int32_t value = -2;
        EXPECT_EQ(zarn_get_selected_audio_track(movie, &value), ZARN_OK);
        return value;
    }
};

// two_audio.zrn: track 0 stereo at 44100 Hz, track 1 mono at 22050 Hz, 2 s.
struct state_case {
    const char* name;
    int32_t state;
};

void PrintTo(const state_case& c, std::ostream* out)
{
    *out << c.name;
}

class audio_select_in_state : public audio_select_test, public testing::WithParamInterface<state_case> {};

TEST_P(audio_select_in_state, each_choice_takes_effect_and_the_clock_goes_on_from_where_it_was)
{
    open(test_movie("two_audio.zrn"));
    EXPECT_EQ(selected(), 0);
    const int32_t wanted = GetParam().state;
    if (wanted == ZARN_STATE_STOPPED) {
        ASSERT_EQ(zarn_set_time(movie, 0.4), ZARN_OK);
    } else {
        ASSERT_EQ(zarn_play(movie), ZARN_OK);
        ASSERT_TRUE(wait_until([&] { return time() >= 0.2; }, 10.0)) << "the movie does not play";
        if (wanted == ZARN_STATE_PAUSED) {
            ASSERT_EQ(zarn_pause(movie), ZARN_OK);
        }
    }
    ASSERT_EQ(state(), wanted);

    // Another format (the device is opened again), none, and back.
    for (const int32_t index : {1, -1, 0}) {
        SCOPED_TRACE(index);
        const double before = time();
        const auto start = clock_type::now();
        ASSERT_EQ(zarn_select_audio_track(movie, index), ZARN_OK);
        const double after = time();
        EXPECT_EQ(selected(), index);
        EXPECT_EQ(state(), wanted);
        EXPECT_EQ(movie->audio_render == nullptr, index == -1);
        if (wanted == ZARN_STATE_PLAYING) {
            // No jump: the time moved on by about what the switch took.
            EXPECT_GE(after, before - 0.005);
            EXPECT_LE(after, before + seconds_since(start) + 0.05);
            // And it runs on at real speed with the new sound, once that
            // has started.
            ASSERT_TRUE(wait_until([&] { return time() > after; }, 10.0)) << "the clock stands still";
            const double at = time();
            const auto from = clock_type::now();
            ASSERT_TRUE(wait_until([&] { return time() >= at + 0.15; }, 10.0)) << "the clock stands still";
            EXPECT_NEAR(time() - at, seconds_since(from), 0.08);
        } else {
            EXPECT_EQ(after, before);
        }
    }
    // The choice holds for the next play: the movie plays on from its time.
    if (wanted != ZARN_STATE_PLAYING) {
        ASSERT_EQ(zarn_select_audio_track(movie, 1), ZARN_OK);
        const double before = time();
        ASSERT_EQ(zarn_play(movie), ZARN_OK);
        EXPECT_TRUE(wait_until([&] { return time() > before + 0.1; }, 10.0));
        EXPECT_EQ(selected(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(states, audio_select_in_state,
                         testing::Values(state_case{"stopped", ZARN_STATE_STOPPED},
                                         state_case{"paused", ZARN_STATE_PAUSED},
                                         state_case{"playing", ZARN_STATE_PLAYING}),
                         [](const testing::TestParamInfo<state_case>& info) { return info.param.name; });

TEST_F(audio_select_test, indexes_outside_the_tracks_are_refused_and_change_nothing)
{
    open(test_movie("two_audio.zrn"));
    zarn_audio_render* render = movie->audio_render;
    for (const int32_t index : {-2, 2, 1000}) {
        EXPECT_EQ(zarn_select_audio_track(movie, index), ZARN_ERROR_BAD_TRACK_INDEX) << index;
    }
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(movie->audio_render, render);
    EXPECT_EQ(zarn_select_audio_track(nullptr, 0), ZARN_ERROR_NULL_MOVIE);
    int32_t index = 7;
    EXPECT_EQ(zarn_get_selected_audio_track(nullptr, &index), ZARN_ERROR_NULL_MOVIE);
    EXPECT_EQ(index, 7);
}

TEST_F(audio_select_test, a_movie_without_sound_has_none_to_choose)
{
    open(test_movie("video_64x48.zrn"));
    EXPECT_EQ(selected(), -1);
    EXPECT_EQ(zarn_select_audio_track(movie, 0), ZARN_ERROR_BAD_TRACK_INDEX);
    EXPECT_EQ(zarn_select_audio_track(movie, -1), ZARN_OK);
    EXPECT_EQ(selected(), -1);
}

TEST_F(audio_select_test, the_choice_is_not_made_by_enabling_a_track)
{
    open(test_movie("two_audio.zrn"));
    const zarn_track_header* second = nullptr;
    ASSERT_EQ(zarn_get_track(movie, ZARN_TRACK_AUDIO, 1, &second), ZARN_OK);
    EXPECT_EQ(zarn_enable_track(movie, second), ZARN_OK);
    EXPECT_EQ(selected(), 0);
}

// Reading the new track's data must not move the video off its packets:
// switched while playing, the movie still plays to its very end.
TEST_F(audio_select_test, the_video_plays_on_to_its_end_across_a_switch)
{
    open(test_movie("two_audio.zrn"));
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    sleep(0.5);
    CaptureStderr();
    ASSERT_EQ(zarn_select_audio_track(movie, 1), ZARN_OK);
    double latest = 0.0;
    const bool ended = wait_until(
        [&] {
            EXPECT_EQ(zarn_pulse_events(movie), ZARN_OK);
            if (events.events.size() < 2) {
                latest = std::max(latest, time());
            }
            return events.events.size() >= 3;
        },
        4.0);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(ended);
    EXPECT_EQ(events.events,
              (std::vector<int32_t>{ZARN_EVENT_PLAY, ZARN_EVENT_END_OF_MOVIE, ZARN_EVENT_PAUSE}));
    EXPECT_GE(latest, 1.9);
}

// A movie whose second audio track is a copy of the first: the same format,
// so the device stays open and only its queue starts again.
TEST_F(audio_select_test, a_track_of_the_same_format_keeps_the_device)
{
    movie_records records = read_records(test_movie("stereo.zrn"));
    records.audio_headers.push_back(records.audio_headers.at(0));
    records.audio_data.push_back(records.audio_data.at(0));
    const std::string path = scratch_path("same_format_tracks.zrn");
    write_movie(path, records);
    open(path);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    sleep(0.2);
    zarn_audio_render* render = movie->audio_render;
    ASSERT_NE(render, nullptr);
    const double before = time();
    ASSERT_EQ(zarn_select_audio_track(movie, 1), ZARN_OK);
    EXPECT_EQ(movie->audio_render, render);
    EXPECT_EQ(selected(), 1);
    EXPECT_GE(time(), before - 0.005);
    sleep(0.2);
    EXPECT_GT(time(), before + 0.1);
}

// A second track whose data is no Vorbis stream: choosing it fails and the
// first track plays on as it was.
TEST_F(audio_select_test, a_broken_track_is_refused_and_the_sound_plays_on)
{
    movie_records records = read_records(test_movie("two_audio.zrn"));
    std::fill(records.audio_data.at(1).begin(), records.audio_data.at(1).end(), uint8_t{0x5a});
    const std::string path = scratch_path("broken_second_track.zrn");
    write_movie(path, records);
    open(path);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    zarn_audio_render* render = movie->audio_render;
    CaptureStderr();
    EXPECT_EQ(zarn_select_audio_track(movie, 1), ZARN_DECODER_ERROR_CREATE_AUDIO_TRACK);
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Zarn error: zarn_decoder_command_select_audio_track() : Couldn't create audio track.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(movie->audio_render, render);
    const double before = time();
    sleep(0.2);
    EXPECT_GT(time(), before + 0.1);
}

}  // namespace
