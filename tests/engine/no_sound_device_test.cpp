// A movie with sound when ALSA's "default" device cannot be opened: the
// movie opens and plays silent on the monotonic clock, and says why once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_support.h"
#include "zarn.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

TEST(no_sound_device, a_movie_with_sound_plays_silent)
{
    ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK);
    zarn_decoder* movie = nullptr;
    CaptureStderr();
    CaptureStdout();
    const int32_t opened = zarn_open(engine::test_movie("stereo.zrn").c_str(), &movie, nullptr, nullptr);
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    ASSERT_EQ(opened, ZARN_OK) << err;
    int32_t cause = -1;
    EXPECT_EQ(zarn_get_open_failure(&cause), ZARN_OK);
    EXPECT_EQ(cause, ZARN_OK);
    ASSERT_NE(movie, nullptr);
    int32_t sound_failure = 0;
    EXPECT_EQ(zarn_get_sound_failure(movie, &sound_failure), ZARN_OK);
    EXPECT_EQ(sound_failure, ZARN_AUDIO_RENDER_ERROR_OPEN);
    // The render says why; the decoder warns once that it plays on silent.
    EXPECT_NE(err.find("Zarn error: zarn_audio_render_alsa_open() : Couldn't open device ("), std::string::npos)
        << err;
    EXPECT_EQ(err.find("zarn_decoder_"), std::string::npos) << err;
    EXPECT_EQ(out,
              "Zarn warning: zarn_decoder_enable_audio_track() : Couldn't open the sound device; playing without "
              "sound.\n");

    // Timed by the monotonic clock, it plays at real speed.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    double time = 0.0;
    ASSERT_EQ(zarn_get_time(movie, &time), ZARN_OK);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NEAR(time, elapsed, 0.1);
    EXPECT_EQ(zarn_pause(movie), ZARN_OK);
    EXPECT_EQ(zarn_set_time(movie, 1.0), ZARN_OK);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

// Choosing another track tries the device for it: that fails with its code,
// the track is chosen all the same and the movie plays on silent, its clock
// going on from where it was.
TEST(no_sound_device, choosing_a_track_fails_with_the_device_code_and_plays_on_silent)
{
    ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK);
    zarn_decoder* movie = nullptr;
    CaptureStderr();
    CaptureStdout();
    const int32_t opened = zarn_open(engine::test_movie("two_audio.zrn").c_str(), &movie, nullptr, nullptr);
    GetCapturedStdout();
    GetCapturedStderr();
    ASSERT_EQ(opened, ZARN_OK);
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double before = 0.0;
    ASSERT_EQ(zarn_get_time(movie, &before), ZARN_OK);

    CaptureStderr();
    EXPECT_EQ(zarn_select_audio_track(movie, 1), ZARN_DECODER_ERROR_CREATE_AUDIO_RENDER);
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Zarn error: zarn_decoder_command_select_audio_track() : Couldn't open the sound device; "
                       "playing without sound.\n"),
              std::string::npos)
        << err;
    int32_t index = -2;
    ASSERT_EQ(zarn_get_selected_audio_track(movie, &index), ZARN_OK);
    EXPECT_EQ(index, 1);

    double after = 0.0;
    ASSERT_EQ(zarn_get_time(movie, &after), ZARN_OK);
    EXPECT_GE(after, before);
    EXPECT_LT(after, before + 0.1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double later = 0.0;
    ASSERT_EQ(zarn_get_time(movie, &later), ZARN_OK);
    EXPECT_NEAR(later - after, 0.2, 0.08);
    int32_t failure = 0;
    ASSERT_EQ(zarn_get_sound_failure(movie, &failure), ZARN_OK);
    EXPECT_EQ(failure, ZARN_AUDIO_RENDER_ERROR_OPEN);
    // None needs no device: nothing fails.
    EXPECT_EQ(zarn_select_audio_track(movie, -1), ZARN_OK);
    ASSERT_EQ(zarn_get_sound_failure(movie, &failure), ZARN_OK);
    EXPECT_EQ(failure, ZARN_OK);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
}

}  // namespace
