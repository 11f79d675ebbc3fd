// zrn play into ALSA's file plugin, which takes every write at once: the
// movie still plays at real speed, and what reaches the device is exactly
// the decoded sound, whole and in order, with no silence inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "zrn_test_support.h"

namespace {

struct play_case {
    const char* name;
    const char* movie;
    const char* audio_track = nullptr;  // --audio-track, when given
};

void PrintTo(const play_case& c, std::ostream* out)
{
    *out << c.name;
}

class zrn_play_capture : public testing::TestWithParam<play_case> {};

TEST_P(zrn_play_capture, the_device_receives_the_decoded_sound_at_real_speed)
{
    const play_case& c = GetParam();
    scratch_dir dir;
    const std::string movie = test_movie(c.movie);
    const std::string capture = dir.path("capture.raw");
    write_file(dir.path("alsa.conf"), "pcm.!default { type file slave.pcm \"null\" file \"" + capture +
                                          "\" format \"raw\" }\n");
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir.path("alsa.conf")).c_str(), 1);

    std::vector<std::string> decode = {"decode", movie, "--audio", dir.path("sound.wav")};
    std::vector<std::string> play = {"play", movie};
    if (c.audio_track != nullptr) {
        decode.insert(decode.end(), {"--audio-track", c.audio_track});
        play.insert(play.end(), {"--audio-track", c.audio_track});
    }
    const zrn_run decoded = run_zrn(decode);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    wav_file wav;
    ASSERT_TRUE(parse_wav(read_file(dir.path("sound.wav")), &wav));

    const auto start = std::chrono::steady_clock::now();
    const zrn_run played = run_zrn(play);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsetenv("ALSA_CONFIG_PATH");
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, "");
    // A 2 s movie takes about 2 s, not the moment the device needs.
    EXPECT_GT(seconds, 1.8);

    const std::string sound = read_file(capture);
    const std::string expected(reinterpret_cast<const char*>(wav.samples.data()), wav.samples.size() * 2);
    ASSERT_GE(sound.size(), expected.size());
    EXPECT_TRUE(sound.compare(0, expected.size(), expected) == 0) << "the device did not get the decoded sound";
    // After it only silence, until the rewind at the end primes the device
    // with the movie's first blocks for a next play (never played here).
    const size_t rewound = sound.find_first_not_of('\0', expected.size());
    if (rewound != std::string::npos) {
        const std::string primed = sound.substr(rewound);
        EXPECT_LE(primed.size(), 4u * 4096u) << "more than the priming after the end";
        EXPECT_TRUE(expected.compare(0, primed.size(), primed) == 0) << "sound after the end";
    }
}

INSTANTIATE_TEST_SUITE_P(movies, zrn_play_capture,
                         testing::Values(play_case{"stereo", "stereo"}, play_case{"mono_22050", "mono"},
                                         play_case{"second_of_two_tracks", "two_audio", "1"}),
                         [](const testing::TestParamInfo<play_case>& info) { return std::string(info.param.name); });

// The track is checked once the movie is open: one it lacks fails with the
// reason line; none plays the movie silent, whether it has sound or not.
TEST(zrn_play_audio_track, a_missing_track_fails_and_none_plays_silent)
{
    scratch_dir dir;
    const std::string capture = dir.path("capture.raw");
    write_file(dir.path("alsa.conf"), "pcm.!default { type file slave.pcm \"null\" file \"" + capture +
                                          "\" format \"raw\" }\n");
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir.path("alsa.conf")).c_str(), 1);
    const std::string stereo = test_movie("stereo");
    const zrn_run missing = run_zrn({"play", stereo, "--audio-track", "1"});
    const zrn_run none = run_zrn({"play", stereo, "--audio-track", "none"});
    unsetenv("ALSA_CONFIG_PATH");

    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zrn: " + stereo + ": it has no audio track 1 (it has 1 track)\n");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.err, "");
    // Only the priming at open reaches the device, and the movie's end
    // primes no device: the rest of the capture is the first blocks at most.
    EXPECT_LE(read_file(capture).size(), 4u * 4096u);
}

}  // namespace
