// Opening a two-hour movie: 216000 packets at 30 frames per second, a key
// frame every 30th, about 11 KB a packet (1280x720 VP8 at 2.6 Mbit/s, one
// encoded second repeated, so every packet decodes). Times, with the movie
// in the page cache (warm) and out of it (cold):
//
//   - zarn_open, which reads the headers and the first packets only;
//   - a seek to the last minute right after the open, which scans the index
//     on to its target first;
//   - `zrn info`, which reads every packet header once;
//   - `zrn thumbnail`, which reads the headers up to a tenth of the movie and
//     decodes the one key frame there (the file managers' thumbnailer);
//   - the key-frame index built whole by the video track, with the file
//     services' positioned read and without it (read and seek);
//   - one slice of the worker's background scan, the longest and the median.
//
// The movie is written once into /tmp (about 2.4 GB) and kept. Cold runs drop
// the page cache as root (`echo 3 > /proc/sys/vm/drop_caches`) or, where that
// is not allowed, the movie's own pages (posix_fadvise DONTNEED); each result
// line says which. Prints best and median of several runs, and the targets.
#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/zarn_file.h"
#include "decoder/zarn_decoder.h"
#include "writer/zarn_writer.h"
#include "zarn.h"
#include "zarn_encode.h"
#include "zarn_test_pattern.h"

extern char** environ;

namespace {

constexpr int32_t PACKETS = 216000;
constexpr int32_t FRAME_RATE = 30;
constexpr int32_t KEY_INTERVAL = 30;
constexpr int32_t WIDTH = 1280;
constexpr int32_t HEIGHT = 720;
const char* const MOVIE = "/tmp/zarn_bench_index_216000_vp8.zrn";

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// CPU seconds of this process (all its threads) so far. On a machine shared
// with other work the wall time of a warm run says more about the others
// than about us; the CPU time it took does not.
double process_cpu()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The CPU seconds of the last measured run.
double last_cpu = 0.0;

bool movie_exists()
{
    struct stat info {};
    return stat(MOVIE, &info) == 0 && info.st_size > int64_t{PACKETS} * 1024;
}

// One second of pictures, encoded once; the movie repeats it.
bool encode_one_second(std::vector<zarn_vp8_packet>* packets)
{
    zarn_vp8_settings settings;
    settings.width = WIDTH;
    settings.height = HEIGHT;
    settings.frame_rate_numerator = FRAME_RATE;
    settings.target_kbps = 2600;
    settings.key_frame_interval = KEY_INTERVAL;
    zarn_vp8_encoder* encoder = nullptr;
    std::string error;
    if (!zarn_vp8_encoder_create(&encoder, settings, &error)) {
        fprintf(stderr, "bench_index: %s\n", error.c_str());
        return false;
    }
    zarn_test_picture picture;
    bool ok = true;
    for (int32_t i = 0; ok && i < KEY_INTERVAL; ++i) {
        zarn_test_card(&picture, WIDTH, HEIGHT, i);
        ok = zarn_vp8_encoder_encode(encoder, picture.y(), WIDTH, picture.u(), picture.chroma_width(), picture.v(),
                                     picture.chroma_width(), packets, &error);
    }
    ok = ok && zarn_vp8_encoder_finish(encoder, packets, &error);
    zarn_vp8_encoder_free(encoder);
    if (!ok || packets->size() != static_cast<size_t>(KEY_INTERVAL)) {
        fprintf(stderr, "bench_index: can't encode the pictures: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool write_movie()
{
    std::vector<zarn_vp8_packet> second;
    if (!encode_one_second(&second)) {
        return false;
    }
    zarn_writer_movie movie;
    movie.width = WIDTH;
    movie.height = HEIGHT;
    movie.frame_rate_numerator = FRAME_RATE;
    movie.frame_rate_denominator = 1;
    movie.video_name = "Video";
    zarn_writer writer;
    if (!zarn_writer_begin(&writer, MOVIE, movie)) {
        return false;
    }
    for (int32_t i = 0; i < PACKETS; ++i) {
        const zarn_vp8_packet& packet = second[static_cast<size_t>(i % KEY_INTERVAL)];
        const int64_t timestamp = static_cast<int64_t>(i) * ZARN_TIME_UNITS_PER_SECOND / FRAME_RATE;
        if (!zarn_writer_add_packet(&writer, timestamp, packet.key_frame, packet.data.data(),
                                    static_cast<uint32_t>(packet.data.size()))) {
            zarn_writer_abandon(&writer);
            return false;
        }
    }
    return zarn_writer_finish(&writer);
}

// Drops the movie from the page cache; returns how, or null when it can't.
const char* drop_cache()
{
    sync();
    if (FILE* control = fopen("/proc/sys/vm/drop_caches", "w")) {
        const bool dropped = fputs("3\n", control) >= 0;
        if (fclose(control) == 0 && dropped) {
            return "page cache dropped";
        }
    }
    const int descriptor = open(MOVIE, O_RDONLY);
    if (descriptor < 0) {
        return nullptr;
    }
    const bool advised = posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(descriptor);
    return advised ? "movie's pages dropped" : nullptr;
}

// Reads the whole movie so that it is in the page cache.
void warm_cache()
{
    FILE* file = fopen(MOVIE, "rb");
    if (file == nullptr) {
        return;
    }
    std::vector<char> buffer(1 << 20);
    while (fread(buffer.data(), 1, buffer.size(), file) > 0) {
    }
    fclose(file);
}

struct result {
    double best = 0.0;
    double median = 0.0;
    int runs = 0;
    double cpu_median = 0.0;
};

// Runs `measure` (seconds, or < 0 for a failure) `runs` times, each after
// `prepare`.
result repeat(int runs, const std::function<void()>& prepare, const std::function<double()>& measure)
{
    std::vector<double> times;
    std::vector<double> cpu;
    for (int run = 0; run < runs; ++run) {
        prepare();
        const double seconds = measure();
        if (seconds < 0.0) {
            return {-1.0, -1.0, 0, 0.0};
        }
        times.push_back(seconds);
        cpu.push_back(last_cpu);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    return {times.front(), times[times.size() / 2], runs, cpu[cpu.size() / 2]};
}

void print(const char* what, const char* cache, const result& measured, const char* target)
{
    if (measured.runs == 0) {
        printf("%-42s %-20s failed\n", what, cache);
        return;
    }
    printf("%-42s %-20s best %.4f s, median %.4f s, CPU %.4f s (%d runs)%s%s\n", what, cache, measured.best,
           measured.median, measured.cpu_median, measured.runs, target[0] != '\0' ? "; target " : "", target);
}

double time_open()
{
    zarn_decoder* movie = nullptr;
    const double cpu = process_cpu();
    const auto start = clock_type::now();
    const int32_t result = zarn_open(MOVIE, &movie, nullptr, nullptr);
    const double seconds = seconds_since(start);
    last_cpu = process_cpu() - cpu;
    if (result != ZARN_OK) {
        return -1.0;
    }
    zarn_close(movie);
    return seconds;
}

// A seek to the last minute right after the open; the open is not counted.
double time_seek_to_end()
{
    zarn_decoder* movie = nullptr;
    if (zarn_open(MOVIE, &movie, nullptr, nullptr) != ZARN_OK) {
        return -1.0;
    }
    double duration = 0.0;
    zarn_get_duration(movie, &duration);
    const double cpu = process_cpu();
    const auto start = clock_type::now();
    const int32_t result = zarn_set_time(movie, duration - 60.0);
    const double seconds = seconds_since(start);
    last_cpu = process_cpu() - cpu;  // the worker's background slices count too
    zarn_close(movie);
    return result == ZARN_OK ? seconds : -1.0;
}

std::string zrn_path()
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
    return path.substr(0, path.rfind('/') + 1) + "zrn";
}

// Runs zrn with `args` on the movie; its wall time, or -1 on a failure.
double time_zrn(std::vector<std::string> args)
{
    const std::string zrn = zrn_path();
    args.insert(args.begin(), zrn);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = clock_type::now();
    pid_t child = 0;
    const bool spawned = posix_spawn(&child, zrn.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    int status = 0;
    rusage usage {};
    const bool ended = spawned && wait4(child, &status, 0, &usage) == child;
    const double seconds = seconds_since(start);
    last_cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    posix_spawn_file_actions_destroy(&actions);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

double time_zrn_info()
{
    return time_zrn({"info", MOVIE});
}

double time_zrn_thumbnail()
{
    return time_zrn({"thumbnail", "-s", "256", MOVIE, "/tmp/zarn_bench_thumbnail.png"});
}

// The movie's headers and video track, as the tools open them.
struct opened_track {
    zarn_decoder record{};
    zarn_video_track* track = nullptr;
    bool open()
    {
        if (zarn_file_create(&record.file, MOVIE, true) != ZARN_OK || zarn_decoder_read_headers(&record) != ZARN_OK) {
            return false;
        }
        return zarn_video_track_create(&track, &record.video_track_headers[0], record.file,
                                       record.header.frame_blob_size) == ZARN_OK;
    }
    ~opened_track()
    {
        zarn_video_track_free(track);
        zarn_decoder_free_headers(&record);
        zarn_file_free(record.file);
    }
};

int32_t index_key_frames = 0;

double time_index_build()
{
    opened_track opened;
    if (!opened.open()) {
        return -1.0;
    }
    const double cpu = process_cpu();
    const auto start = clock_type::now();
    const int32_t result = zarn_video_track_scan_to_end(opened.track);
    const double seconds = seconds_since(start);
    last_cpu = process_cpu() - cpu;
    index_key_frames = opened.track->keyframe_count;
    return result == ZARN_OK ? seconds : -1.0;
}

// The worker's slices over the whole movie: longest and median.
bool time_slices(double* longest, double* median)
{
    opened_track opened;
    if (!opened.open()) {
        return false;
    }
    std::vector<double> times;
    while (!zarn_video_track_index_complete(opened.track)) {
        const auto start = clock_type::now();
        if (zarn_video_track_scan_ahead(opened.track, ZARN_VIDEO_TRACK_SCAN_SLICE) != ZARN_OK) {
            return false;
        }
        times.push_back(seconds_since(start));
    }
    std::sort(times.begin(), times.end());
    *longest = times.back();
    *median = times[times.size() / 2];
    return true;
}

void install_file_services(bool with_read_at)
{
    const zarn_file_handlers handlers = {
        zarn_file_open,
        [](void* handle) { return fclose(static_cast<FILE*>(handle)); },
        [](void* buffer, size_t size, size_t count, void* handle) {
            return fread(buffer, size, count, static_cast<FILE*>(handle));
        },
        [](const void* buffer, size_t size, size_t count, void* handle) {
            return fwrite(buffer, size, count, static_cast<FILE*>(handle));
        },
        zarn_file_seek,
        zarn_file_tell,
        [](void* handle) { return feof(static_cast<FILE*>(handle)); },
        with_read_at ? zarn_file_read_at : nullptr,
    };
    zarn_initialise(ZARN_INTERFACE_VERSION, &handlers, nullptr);
}

}  // namespace

int main()
{
    install_file_services(true);
    if (!movie_exists()) {
        printf("writing %s (%d packets, 1280x720 VP8)...\n", MOVIE, PACKETS);
        fflush(stdout);
        if (!write_movie()) {
            fprintf(stderr, "bench_index: can't write %s\n", MOVIE);
            return 1;
        }
    }
    struct stat info {};
    stat(MOVIE, &info);
    printf("movie: %s, %d packets, %.2f GB, %.1f KB a packet\n", MOVIE, PACKETS, static_cast<double>(info.st_size) / 1e9,
           static_cast<double>(info.st_size) / PACKETS / 1024.0);

    const char* how = drop_cache();
    const char* cold = how != nullptr ? how : "cold: not possible";
    const std::function<void()> warm = [] {};
    const std::function<void()> drop = [] { drop_cache(); };

    warm_cache();
    print("zarn_open", "warm", repeat(9, warm, time_open), "0.02 s");
    if (how != nullptr) {
        print("zarn_open", cold, repeat(3, drop, time_open), "0.15 s");
    }
    warm_cache();
    print("seek to the last minute after zarn_open", "warm", repeat(5, warm, time_seek_to_end), "0.3 s");
    if (how != nullptr) {
        print("seek to the last minute after zarn_open", cold, repeat(2, drop, time_seek_to_end), "");
    }
    warm_cache();
    print("zrn info", "warm", repeat(5, warm, time_zrn_info), "0.15 s");
    if (how != nullptr) {
        print("zrn info", cold, repeat(2, drop, time_zrn_info), "");
    }
    warm_cache();
    print("zrn thumbnail -s 256", "warm", repeat(7, warm, time_zrn_thumbnail), "0.2 s");
    if (how != nullptr) {
        print("zrn thumbnail -s 256", cold, repeat(3, drop, time_zrn_thumbnail), "0.5 s");
    }

    warm_cache();
    print("whole index, read_at (one pread a header)", "warm", repeat(7, warm, time_index_build), "");
    printf("  %d key frames, index of %zu bytes\n", index_key_frames,
           static_cast<size_t>(index_key_frames) * sizeof(zarn_keyframe_info));
    install_file_services(false);
    print("whole index, read and seek (no read_at)", "warm", repeat(7, warm, time_index_build), "");
    install_file_services(true);

    double longest = 0.0;
    double median = 0.0;
    if (time_slices(&longest, &median)) {
        printf("%-42s %-20s longest %.5f s, median %.6f s\n", "worker scan slice (128 headers)", "warm", longest,
               median);
    }
    if (how != nullptr) {
        drop_cache();
        if (time_slices(&longest, &median)) {
            printf("%-42s %-20s longest %.5f s, median %.6f s\n", "worker scan slice (128 headers)", cold, longest,
                   median);
        }
    }
    return 0;
}
