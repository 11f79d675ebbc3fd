// The playback clock of a movie with sound follows the sound device, not the
// wall clock: on a device that plays faster or slower than its nominal rate
// the movie's time runs faster or slower with it, and while the device
// stalls the clock waits. The device is the tests' own real-speed ALSA
// plugin with a speed factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_support.h"
#include "zarn.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Points ALSA's "default" at the test device playing at `speed_percent`,
// through a configuration file of a new name (so ALSA reads it again).
void use_device(int speed_percent, const std::string& stall_file)
{
    static int serial = 0;
    const std::string path = engine::scratch_path("device_clock_" + std::to_string(++serial) + ".conf");
    std::ofstream(path) << "pcm_type.zarn_test_device { lib \"" << ZARN_TEST_DEVICE_LIBRARY << "\" }\n"
                        << "pcm.!default { type zarn_test_device stall_file \"" << stall_file
                        << "\" stall_ms 600 speed_percent " << speed_percent << " }\n";
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + path).c_str(), 1);
}

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct speed_case {
    const char* name;
    int speed_percent;
};

void PrintTo(const speed_case& c, std::ostream* out)
{
    *out << c.name;
}

class device_clock : public testing::TestWithParam<speed_case> {};

// Counts the pictures the movie publishes (called on its worker).
struct published_pictures {
    std::mutex mutex;
    std::condition_variable published;
    int count = 0;
};

void on_picture(void* user_data)
{
    published_pictures* pictures = static_cast<published_pictures*>(user_data);
    {
        std::lock_guard<std::mutex> lock(pictures->mutex);
        ++pictures->count;
    }
    pictures->published.notify_one();
}

// Waits for the next picture the movie publishes.
bool next_picture(published_pictures* pictures)
{
    std::unique_lock<std::mutex> lock(pictures->mutex);
    const int seen = pictures->count;
    return pictures->published.wait_for(lock, std::chrono::seconds(2), [&] { return pictures->count > seen; });
}

TEST_P(device_clock, the_movie_time_runs_at_the_device_speed)
{
    const speed_case& c = GetParam();
    use_device(c.speed_percent, engine::scratch_path("no_stall"));
    ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK);
    zarn_decoder* movie = nullptr;
    ASSERT_EQ(zarn_open(engine::test_movie("stereo.zrn").c_str(), &movie, nullptr, nullptr), ZARN_OK);

    // The device starts somewhere inside zarn_play: time from the middle of
    // the call, and allow for half of its length.
    testing::internal::CaptureStdout();
    const auto before = clock_type::now();
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    const double play_call = seconds_since(before);
    published_pictures pictures;
    ASSERT_EQ(zarn_set_frame_callback(movie, on_picture, &pictures), ZARN_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Read right after a picture is published, when the worker has just read
    // the clock from the device: how promptly a busy machine scheduled the
    // worker then makes no difference.
    ASSERT_TRUE(next_picture(&pictures));
    double time = 0.0;
    ASSERT_EQ(zarn_get_time(movie, &time), ZARN_OK);
    const double wall = seconds_since(before) - play_call / 2.0;
    ASSERT_EQ(zarn_set_frame_callback(movie, nullptr, nullptr), ZARN_OK);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    // A machine too busy to feed the device makes it run dry, and the clock
    // rightly waits: the device then did not play at its speed throughout.
    if (out.find("Expect a stall!") != std::string::npos || out.find("Trying to recover") != std::string::npos) {
        GTEST_SKIP() << "the device ran dry (the machine starved the sound threads)";
    }
    // 5% of 1.2 s is 60 ms: the clock must be on the device's side of it.
    EXPECT_NEAR(time, wall * c.speed_percent / 100.0, 0.02 + play_call / 2.0)
        << "wall " << wall << ", play took " << play_call << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(speeds, device_clock,
                         testing::Values(speed_case{"five_percent_fast", 105}, speed_case{"five_percent_slow", 95}),
                         [](const testing::TestParamInfo<speed_case>& info) { return std::string(info.param.name); });

// A writer held up for longer than the device's buffer lasts: the device
// runs dry and the clock waits with it, so the picture never runs ahead of
// the sound.
TEST(device_clock_stall, the_clock_waits_while_the_sound_stalls)
{
    const std::string stall_file = engine::scratch_path("stall");
    use_device(100, stall_file);
    ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK);
    zarn_decoder* movie = nullptr;
    ASSERT_EQ(zarn_open(engine::test_movie("stereo.zrn").c_str(), &movie, nullptr, nullptr), ZARN_OK);

    const auto start = clock_type::now();
    ASSERT_EQ(zarn_play(movie), ZARN_OK);
    std::ofstream(stall_file) << "stall";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    double time = 0.0;
    ASSERT_EQ(zarn_get_time(movie, &time), ZARN_OK);
    const double wall = seconds_since(start);
    // The write is held 600 ms against a buffer of about 500 ms: the clock
    // is behind the wall clock by the time the device had nothing to play.
    EXPECT_LT(time, wall - 0.05) << "the clock ran on while the sound stalled";
    EXPECT_GT(time, wall - 0.7);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
    unlink(stall_file.c_str());
}

// zarn_get_time carries the clock forward between the worker's steps; the
// step then reads the device, which may be behind that (a slow device, a
// stall). The time a caller reads must still never go backwards.
TEST(device_clock_monotonic, the_time_never_goes_backwards_while_playing)
{
    const struct {
        const char* name;
        int speed_percent;
        bool stall;
    } cases[] = {
        {"a device five percent slow", 95, false},
        {"a device that stalls", 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stall_file = engine::scratch_path("monotonic_stall");
        use_device(c.speed_percent, stall_file);
        ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK);
        zarn_decoder* movie = nullptr;
        ASSERT_EQ(zarn_open(engine::test_movie("stereo.zrn").c_str(), &movie, nullptr, nullptr), ZARN_OK);
        testing::internal::CaptureStdout();
        ASSERT_EQ(zarn_play(movie), ZARN_OK);
        if (c.stall) {
            std::ofstream(stall_file) << "stall";
        }
        double last = -1.0;
        double backwards = 0.0;
        const auto start = clock_type::now();
        while (seconds_since(start) < 1.5) {
            double time = 0.0;
            ASSERT_EQ(zarn_get_time(movie, &time), ZARN_OK);
            backwards = std::max(backwards, last - time);
            last = std::max(last, time);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_EQ(backwards, 0.0) << "the time went back by up to " << backwards << " s";
        EXPECT_GT(last, 0.3);
        EXPECT_EQ(zarn_close(movie), ZARN_OK);
        testing::internal::GetCapturedStdout();
        unlink(stall_file.c_str());
    }
}

}  // namespace
