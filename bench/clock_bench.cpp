// Playback timing as the codec's caller meets it, through the public
// interface only:
//  - wake-ups per second of a paused and of a stopped movie with sound
//    (context switches of every thread of the process, from /proc);
//  - how close to its time each picture is published while playing, on a
//    sound device that plays 5% fast (the tests' own real-speed ALSA plugin
//    when it is built, else ALSA's null device): the picture's timestamp
//    against the decoder's clock, which is the sound being heard.
// Usage: bench_clock MOVIE [DEVICE_PLUGIN]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zarn.h"

namespace {

long context_switches()
{
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atol(line.substr(line.find(':') + 1).c_str());
            }
        }
    }
    closedir(tasks);
    return total;
}

double wakeups_per_second(double seconds)
{
    const long before = context_switches();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return static_cast<double>(context_switches() - before) / seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_clock MOVIE [DEVICE_PLUGIN]\n");
        return 2;
    }
    const std::string config = "/tmp/zarn_bench_clock.conf";
    {
        std::ofstream out(config);
        if (argc > 2) {
            out << "pcm_type.zarn_test_device { lib \"" << argv[2] << "\" }\n"
                << "pcm.!default { type zarn_test_device speed_percent 105 }\n";
        } else {
            out << "pcm.!default { type null }\n";
        }
    }
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + config).c_str(), 1);

    zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr);
    zarn_decoder* movie = nullptr;
    if (zarn_open(argv[1], &movie, nullptr, nullptr) != ZARN_OK) {
        fprintf(stderr, "bench_clock: can't open %s\n", argv[1]);
        return 1;
    }
    const zarn_track_header* track = nullptr;
    zarn_video_track_info info{};
    zarn_get_track(movie, ZARN_TRACK_VIDEO, 0, &track);
    zarn_get_video_track_info(movie, track, &info);

    printf("stopped: %.1f wake-ups/s (target: none)\n", wakeups_per_second(3.0));
    zarn_play(movie);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    zarn_pause(movie);
    printf("paused:  %.1f wake-ups/s (target: none)\n", wakeups_per_second(3.0));

    // Each picture as it is published: its time against the clock. Polled
    // every 0.5 ms, so the figures include up to that much of polling.
    zarn_stop(movie);
    zarn_play(movie);
    std::vector<double> offsets;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(8)) {
        bool ready = false;
        zarn_is_frame_ready(movie, &ready);
        if (ready) {
            double now = 0.0;
            zarn_get_time(movie, &now);
            zarn_frame frame;
            zarn_get_current_frame(movie, &frame);
            // The picture due is the last one whose time has come.
            const double index = std::floor(now * info.frame_rate + 1e-6);
            offsets.push_back((now - index / info.frame_rate) * 1000.0);
        }
        int32_t state = 0;
        zarn_get_state(movie, &state);
        if (state != ZARN_STATE_PLAYING) {
            break;
        }
        usleep(500);
    }
    zarn_close(movie);
    if (offsets.empty()) {
        printf("playing: no picture taken\n");
        return 1;
    }
    std::sort(offsets.begin(), offsets.end());
    printf("playing: %zu pictures, published after their time by median %.2f ms, 95th percentile %.2f ms, "
           "max %.2f ms (target: median <= 10 ms)\n",
           offsets.size(), offsets[offsets.size() / 2], offsets[offsets.size() * 95 / 100], offsets.back());
    return 0;
}
