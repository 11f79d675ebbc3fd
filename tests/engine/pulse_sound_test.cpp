// The sound of a movie through a real sound server, as most desktops route
// ALSA's "default": a PulseAudio server of the test's own whose sink writes,
// paced by the system clock, into a pipe the test reads. Through play,
// pause, resume and a seek every sample of sound reaches the sink, and the
// only silences are the pause and the seek.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine_support.h"
#include "scratch_dir.h"
#include "zarn.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr const char* PULSEAUDIO = "/usr/bin/pulseaudio";
constexpr int RATE = 44100;

// A PulseAudio server in per-user mode in a temporary folder, with one pipe
// sink ("cap") and a socket of its own; ALSA's "default" goes to it.
class pulse_server {
public:
    pulse_server()
    {
        for (const char* sub : {"/home", "/run", "/config", "/config/pulse"}) {
            mkdir((dir_ + sub).c_str(), 0700);
        }
        socket_ = dir_ + "/pulse.sock";
        fifo_ = dir_ + "/sink";
        std::ofstream(dir_ + "/server.pa")
            << "load-module module-pipe-sink sink_name=cap file=" << fifo_
            << " use_system_clock_for_timing=yes format=s16le rate=" << RATE << " channels=2\n"
            << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n"
            << "set-default-sink cap\n";
        std::ofstream(dir_ + "/config/pulse/client.conf") << "autospawn = no\n";
        std::ofstream(dir_ + "/alsa.conf") << "pcm.!default { type pulse server \"unix:" << socket_ << "\" }\n"
                                           << "ctl.!default { type pulse server \"unix:" << socket_ << "\" }\n";
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir_ + "/alsa.conf").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);

        pid_ = fork();
        if (pid_ == 0) {
            // The server starts with no signal blocked, whatever the test's
            // thread had blocked when it forked.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            unsetenv("DISPLAY");
            setenv("HOME", (dir_ + "/home").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
            const int log = open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            const std::string config = dir_ + "/server.pa";
            execl(PULSEAUDIO, PULSEAUDIO, "-n", "-F", config.c_str(), "--daemonize=no", "--exit-idle-time=-1",
                  "--system=false", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once the socket and the sink's pipe exist.
        const auto deadline = clock_type::now() + 10s;
        while (clock_type::now() < deadline && (access(socket_.c_str(), F_OK) != 0 || access(fifo_.c_str(), F_OK) != 0)) {
            std::this_thread::sleep_for(20ms);
        }
        ready_ = access(socket_.c_str(), F_OK) == 0 && access(fifo_.c_str(), F_OK) == 0;
        if (ready_) {
            reader_ = std::thread([this] { read_sink(); });
        }
    }
    ~pulse_server()
    {
        stopping_ = true;
        if (pid_ > 0) {
            // A server that has not ended a few seconds after SIGTERM is
            // killed: none may outlive the test.
            kill(pid_, SIGTERM);
            const auto deadline = clock_type::now() + 5s;
            while (waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (clock_type::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    bool ready() const { return ready_; }
    std::string log() const
    {
        std::ifstream in(dir_ + "/server.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // What the sink has played so far, interleaved stereo.
    std::vector<int16_t> played()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

private:
    void read_sink()
    {
        const int fd = open(fifo_.c_str(), O_RDONLY);
        int16_t buffer[4096];
        while (fd >= 0) {
            const ssize_t got = read(fd, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.insert(samples_.end(), buffer, buffer + got / 2);
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    scratch_dir scratch_;
    const std::string dir_ = scratch_.root;
    std::string socket_;
    std::string fifo_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::vector<int16_t> samples_;
};

// Runs of sound and of silence in the left channel, in frames; silence is a
// stretch of at least 5 ms below a small threshold (the test tone crosses
// zero in far less).
struct sound_runs {
    int64_t sounding = 0;
    std::vector<int64_t> gaps;  // silences between the first and the last sound
};

sound_runs analyse(const std::vector<int16_t>& stereo)
{
    constexpr int THRESHOLD = 64;
    constexpr int64_t MIN_GAP = RATE / 200;
    const int64_t frames = static_cast<int64_t>(stereo.size() / 2);
    int64_t first = -1;
    int64_t last = -1;
    for (int64_t f = 0; f < frames; ++f) {
        if (std::abs(stereo[2 * f]) > THRESHOLD) {
            if (first < 0) {
                first = f;
            }
            last = f;
        }
    }
    sound_runs runs;
    if (first < 0) {
        return runs;
    }
    int64_t quiet = 0;
    for (int64_t f = first; f <= last; ++f) {
        if (std::abs(stereo[2 * f]) > THRESHOLD) {
            if (quiet >= MIN_GAP) {
                runs.gaps.push_back(quiet);
            } else {
                runs.sounding += quiet;
            }
            quiet = 0;
            ++runs.sounding;
        } else {
            ++quiet;
        }
    }
    return runs;
}

TEST(pulse_sound, reaches_the_sink_complete_through_pause_and_seek)
{
    if (access(PULSEAUDIO, X_OK) != 0) {
        GTEST_SKIP() << "no PulseAudio server on this machine";
    }
    pulse_server server;
    ASSERT_TRUE(server.ready()) << server.log();

    ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK);
    zarn_decoder* movie = nullptr;
    ASSERT_EQ(zarn_open(engine::test_movie("stereo.zrn").c_str(), &movie, nullptr, nullptr), ZARN_OK);

    // Played stretches, measured by the clock of the movie itself.
    double played = 0.0;
    auto play_for = [&](std::chrono::milliseconds length) {
        double from = 0.0;
        double to = 0.0;
        zarn_get_time(movie, &from);
        EXPECT_EQ(zarn_play(movie), ZARN_OK);
        std::this_thread::sleep_for(length);
        EXPECT_EQ(zarn_pause(movie), ZARN_OK);
        zarn_get_time(movie, &to);
        played += to - from;
    };
    play_for(600ms);
    std::this_thread::sleep_for(300ms);
    play_for(400ms);
    ASSERT_EQ(zarn_set_time(movie, 0.2), ZARN_OK);
    play_for(500ms);
    EXPECT_EQ(zarn_close(movie), ZARN_OK);
    std::this_thread::sleep_for(300ms);

    const sound_runs runs = analyse(server.played());
    const double heard = static_cast<double>(runs.sounding) / RATE;
    printf("heard %.3f s of sound for %.3f s played, %zu silences\n", heard, played, runs.gaps.size());
    // Every sample the clock went through was heard: nothing lost. More may
    // be heard, as at each of the three pauses the server plays out what its
    // sink had already rendered (a few ms; tens of ms on a busy machine).
    EXPECT_GE(heard, played - 0.03);
    EXPECT_LE(heard, played + 0.15);
    // Silence only at the pause and between the pause before the seek and
    // the play after it.
    EXPECT_LE(runs.gaps.size(), 2u);
}

}  // namespace
