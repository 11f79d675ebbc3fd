// Fuzz target over the codec's reading and playing of a movie. Each input
// is a movie followed by a short command sequence: its last byte gives the
// number of commands (low 4 bits; none: the whole input is the movie), the
// two bytes per command before it say what to do, and the rest is the movie, served from memory by the file
// services. The movie is first read below the interface as the zrn tools
// read it (headers, every audio track through the Vorbis check and Tremor,
// the video track's index, decoding and seeking), then played through the
// public interface as the player plays it (worker, clock, sound render on
// ALSA's null device, frame hand-off, RGB conversion) with the commands.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/zarn_file.h"
#include "decoder/zarn_audio_track.h"
#include "decoder/zarn_movie_headers.h"
#include "decoder/zarn_video_track.h"
#include "zarn.h"
#include "zarn_handlers.h"
#include "zarn_results.h"

namespace {

const uint8_t* movie_data = nullptr;
size_t movie_size = 0;

// A read-only file over the movie's bytes, with its own position; the
// worker reads through it on its own thread.
struct memory_stream {
    const uint8_t* data;
    int64_t size;
    int64_t position;
};

void* open_movie(const char*, const char*)
{
    return new memory_stream{movie_data, static_cast<int64_t>(movie_size), 0};
}

int close_movie(void* handle)
{
    delete static_cast<memory_stream*>(handle);
    return 0;
}

int64_t read_at(void* handle, void* buffer, size_t size, int64_t offset)
{
    const memory_stream* stream = static_cast<const memory_stream*>(handle);
    if (offset < 0) {
        return -1;
    }
    if (offset >= stream->size || size == 0) {
        return 0;
    }
    const size_t count = std::min<size_t>(size, static_cast<size_t>(stream->size - offset));
    memcpy(buffer, stream->data + offset, count);
    return static_cast<int64_t>(count);
}

size_t read_movie(void* buffer, size_t item, size_t count, void* handle)
{
    memory_stream* stream = static_cast<memory_stream*>(handle);
    if (item == 0 || count == 0 || stream->position >= stream->size) {
        return 0;
    }
    const size_t items = std::min<size_t>(count, static_cast<size_t>(stream->size - stream->position) / item);
    memcpy(buffer, stream->data + stream->position, items * item);
    stream->position += static_cast<int64_t>(items * item);
    return items;
}

int seek_movie(void* handle, int64_t offset, int whence)
{
    memory_stream* stream = static_cast<memory_stream*>(handle);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? stream->position : stream->size;
    if (whence < 0 || whence > 2 || __builtin_add_overflow(base, offset, &offset) || offset < 0) {
        return -1;
    }
    stream->position = offset;  // past the end is allowed, as for a stream
    return 0;
}

int64_t tell_movie(void* handle)
{
    return static_cast<memory_stream*>(handle)->position;
}

int eof_movie(void* handle)
{
    const memory_stream* stream = static_cast<const memory_stream*>(handle);
    return stream->position >= stream->size ? 1 : 0;
}

// The tools' road: the tracks on their own, on the worker-less path.
void read_tracks()
{
    zarn_file* file = nullptr;
    if (zarn_file_create(&file, "input.zrn", true) != ZARN_OK) {
        return;
    }
    zarn_movie_headers headers;
    if (zarn_movie_headers_read(&headers, file) == ZARN_OK) {
        for (int32_t i = 0; i < headers.header.audio_track_count && i < 4; ++i) {
            zarn_audio_track* audio = nullptr;
            if (zarn_audio_track_create(&audio, &headers.audio_track_headers[i], file) == ZARN_OK) {
                uint8_t block[4096];
                for (int n = 0; n < 64; ++n) {
                    zarn_audio_track_decode_block(audio, block, sizeof(block));
                }
                zarn_audio_track_set_time(audio, 0.5);
                zarn_audio_track_decode_block(audio, block, sizeof(block));
                zarn_audio_track_free(audio);
            }
        }
        if (headers.header.video_track_count > 0) {
            zarn_video_track* video = nullptr;
            if (zarn_video_track_create(&video, &headers.video_track_headers[0], file,
                                        headers.header.frame_blob_size) == ZARN_OK) {
                for (int n = 0; n < 64; ++n) {
                    zarn_video_track_scan_ahead(video, 2);  // as the worker does between pictures
                    if (zarn_video_track_decode_frame(video) != ZARN_OK ||
                        zarn_packet_ends_stream(video->packet_header)) {
                        break;
                    }
                    if (video->picture != nullptr) {
                        zarn_video_track_get_frame_image(video);
                    }
                }
                zarn_video_track_set_time(video, 0.04);
                zarn_video_track_decode_frame(video);
                zarn_video_track_set_time(video, 1e6);  // scans on to the end first
                zarn_video_track_decode_frame(video);
                zarn_video_track_free(video);
            }
        }
    }
    zarn_movie_headers_free(&headers);
    zarn_file_free(file);
}

// A seek target from one byte: times across the movie and a little beyond
// either end, and the far ends of a double's range.
double seek_target(uint8_t value, double duration)
{
    if (value == 255) {
        return 1e300;
    }
    if (value == 254) {
        return -1e300;
    }
    const double span = duration > 0.0 && duration < 1e6 ? duration : 10.0;
    return (static_cast<double>(value) - 16.0) / 200.0 * span;
}

// The player's road: the public interface, driven by the commands.
void play(const uint8_t* commands, size_t count)
{
    zarn_decoder* movie = nullptr;
    if (zarn_open("input.zrn", &movie, nullptr, nullptr) != ZARN_OK) {
        return;
    }
    double duration = 0.0;
    zarn_get_duration(movie, &duration);
    const zarn_track_header* track = nullptr;
    zarn_video_track_info info{};
    std::vector<uint8_t> pixels;
    int32_t stride = 0;
    if (zarn_get_track(movie, ZARN_TRACK_VIDEO, 0, &track) == ZARN_OK &&
        zarn_get_video_track_info(movie, track, &info) == ZARN_OK && info.width > 0 && info.height > 0 &&
        int64_t{info.width} * info.height <= (int64_t{1} << 22)) {
        stride = info.width * 4;
        pixels.resize(static_cast<size_t>(stride) * static_cast<size_t>(info.height));
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t operation = commands[2 * i];
        const uint8_t argument = commands[2 * i + 1];
        bool ready = false;
        switch (operation % 9) {
        case 0:
            zarn_play(movie);
            break;
        case 1:
            zarn_pause(movie);
            break;
        case 2:
            zarn_stop(movie);
            break;
        case 3:
            zarn_set_time(movie, seek_target(argument, duration));
            break;
        case 4:
            if (zarn_is_frame_ready(movie, &ready) == ZARN_OK && ready) {
                zarn_frame frame;
                zarn_get_current_frame(movie, &frame);
            }
            break;
        case 5:
            if (!pixels.empty()) {
                if (argument % 2 == 0) {
                    zarn_blit_current_frame_rgba(movie, pixels.data(), stride);
                } else {
                    zarn_blit_current_frame_bgra(movie, pixels.data(), stride);
                }
            }
            break;
        case 6:
            std::this_thread::sleep_for(std::chrono::milliseconds(argument % 16));
            break;
        case 7:
            zarn_set_loop(movie, argument % 2 != 0);
            break;
        default: {
            zarn_pulse_events(movie);
            double time = 0.0;
            int32_t state = 0;
            zarn_get_time(movie, &time);
            zarn_get_state(movie, &state);
            break;
        }
        }
    }
    zarn_close(movie);
}

// ALSA's configuration for this process: "default" discards what it is
// given. The file goes when the process ends.
std::string alsa_conf;

void remove_alsa_conf()
{
    remove(alsa_conf.c_str());
}

void use_null_sound_device()
{
    const char* folder = getenv("TMPDIR");
    alsa_conf = std::string(folder != nullptr ? folder : "/tmp") + "/zarn-fuzz-alsa-" + std::to_string(getpid()) +
                ".conf";
    if (FILE* conf = fopen(alsa_conf.c_str(), "w")) {
        fputs("pcm.!default {\n    type null\n}\n", conf);
        fclose(conf);
        setenv("ALSA_CONFIG_PATH", alsa_conf.c_str(), 1);
        atexit(remove_alsa_conf);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = [] {
        use_null_sound_device();
        const zarn_file_handlers handlers = {open_movie, close_movie, read_movie,
                                             [](const void*, size_t, size_t, void*) { return size_t{0}; },
                                             seek_movie, tell_movie, eof_movie};
        zarn_initialise(ZARN_INTERFACE_VERSION, &handlers, nullptr);
        zarn_set_file_read_at(read_at);
        // The codec's lines would drown the fuzzer's own output. Only the
        // streams they are written to go elsewhere: descriptors 1 and 2 stay
        // open for libFuzzer's lines and the sanitizers' reports.
        if (FILE* quiet = fopen("/dev/null", "w")) {
            stderr = quiet;
            stdout = quiet;
        }
        return true;
    }();
    (void)installed;
    if (size == 0) {
        return 0;
    }
    // A last byte that asks for no commands is the movie's own, so that a
    // whole movie (whose last byte is its end-of-stream flags' 0) plays as
    // it is.
    const size_t commands = std::min<size_t>(data[size - 1] & 15u, (size - 1) / 2);
    movie_data = data;
    movie_size = commands == 0 ? size : size - 1 - 2 * commands;
    read_tracks();
    play(data + movie_size, commands);
    return 0;
}
