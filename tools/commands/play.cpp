// zrn play: plays a movie in real time through the codec's public interface
// only, with sound on ALSA's "default" device and no window. It takes each
// picture as it falls due, as the player does, and reports the codec's
// counts of pictures shown, dropped as late and skipped.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

#include "commands/cli.h"
#include "commands/commands.h"
#include "common/zarn_checked_math.h"
#include "common/zarn_format.h"
#include "zarn.h"

namespace {

const cli_command_syntax syntax = {
    "play",
    "FILE [--loop] [--start SECONDS] [--audio-track N|none]",
    "Plays a movie in real time as the player does, through the codec's public\n"
    "interface, with sound on ALSA's \"default\" device and no window. Each picture\n"
    "is taken as it falls due. Shows the time as 'hh:mm:ss / hh:mm:ss' (one line\n"
    "kept up to date on a terminal, a line per second otherwise) and, at the end,\n"
    "how many pictures the codec showed, dropped as late and skipped (decoding\n"
    "fell behind and jumped to a later key frame). Ends at the end of\n"
    "the movie, or runs on with --loop; Ctrl+C stops and closes cleanly (exit 0).\n"
    "--audio-track picks the sound (track N from 0, or none); by default track 0.\n"
    "Without a usable sound device the movie plays silent (the codec says why).\n"
    "A movie the codec cannot open exits 1 after the codec's own lines.\n",
    {
        {"--loop", nullptr, "start again from the beginning at the end"},
        {"--start", "SECONDS", "start at this time (decimal seconds)"},
        {"--audio-track", "N|none", "play audio track N (from 0; default 0), or none for no sound"},
    },
    1,
    1,
    {"zrn play movie.zrn", "zrn play movie.zrn --loop --start 30.5", "zrn play movie.zrn --audio-track 1"},
};

volatile sig_atomic_t interrupted = 0;

void on_interrupt(int)
{
    interrupted = 1;
}

struct play_events {
    bool ended = false;
    int64_t loops = 0;
};

// Wakes the playing loop when the codec publishes a picture, so it sleeps
// between pictures instead of polling.
struct frame_signal {
    std::mutex mutex;
    std::condition_variable published;
    bool pending = false;
};

// Called on the movie's worker thread, with its frame lock held: only signal.
void on_frame_published(void* user_data)
{
    frame_signal* signal = static_cast<frame_signal*>(user_data);
    {
        std::lock_guard<std::mutex> lock(signal->mutex);
        signal->pending = true;
    }
    signal->published.notify_one();
}

// Sleeps until a picture is published, at most `limit`.
void wait_for_frame(frame_signal* signal, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(signal->mutex);
    signal->published.wait_for(lock, limit, [&] { return signal->pending; });
    signal->pending = false;
}

void on_event(void* user_data, int32_t event)
{
    play_events* events = static_cast<play_events*>(user_data);
    if (event == ZARN_EVENT_END_OF_MOVIE) {
        events->ended = true;
        ++events->loops;
    }
}

// Whole seconds of `time`, 0 for a time before the start or out of range.
int64_t whole_seconds(double time)
{
    int64_t whole = 0;
    if (!zarn_checked_from_double(time, zarn_rounding::toward_zero, &whole) || whole < 0) {
        return 0;
    }
    return whole;
}

std::string clock_text(double seconds)
{
    const int64_t whole = whole_seconds(seconds);
    char text[32];
    snprintf(text, sizeof(text), "%02" PRId64 ":%02" PRId64 ":%02" PRId64, whole / 3600, whole / 60 % 60,
             whole % 60);
    return text;
}

bool parse_seconds(const std::string& text, double* out)
{
    errno = 0;
    char* end = nullptr;
    const double value = strtod(text.c_str(), &end);
    // The codec counts time in 100-ns units of 64 bits.
    int64_t units = 0;
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !(value >= 0.0) ||
        !zarn_checked_from_double(value * static_cast<double>(ZARN_TIME_UNITS_PER_SECOND),
                                  zarn_rounding::toward_zero, &units)) {
        return false;
    }
    *out = value;
    return true;
}

// Plays until the end (unless looping) or an interrupt; returns the exit status.
int run(zarn_decoder* movie, const std::string& path, play_events* events, bool loop)
{
    frame_signal frames;
    zarn_set_frame_callback(movie, on_frame_published, &frames);
    const zarn_track_header* track = nullptr;
    zarn_video_track_info info{};
    double duration = 0.0;
    if (zarn_get_track(movie, ZARN_TRACK_VIDEO, 0, &track) != ZARN_OK ||
        zarn_get_video_track_info(movie, track, &info) != ZARN_OK || zarn_get_duration(movie, &duration) != ZARN_OK) {
        return cli_fail(path, "the codec gives no video track information");
    }
    int32_t result = zarn_play(movie);
    if (result != ZARN_OK) {
        return cli_fail(path, "can't start playing (codec code " + std::to_string(result) + ")");
    }

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const std::string total = clock_text(duration);
    int64_t last_second = -1;
    while (!interrupted) {
        zarn_pulse_events(movie);
        int32_t state = ZARN_STATE_PLAYING;
        zarn_get_state(movie, &state);
        // The movie has rewound by the time its end event is delivered.
        if ((events->ended || state == ZARN_STATE_STOPPED) && !loop) {
            break;
        }
        bool ready = false;
        zarn_is_frame_ready(movie, &ready);
        double time = 0.0;
        zarn_get_time(movie, &time);
        if (ready) {
            zarn_frame frame;
            zarn_get_current_frame(movie, &frame);
        }
        const int64_t second = whole_seconds(time);
        if (second != last_second) {
            last_second = second;
            if (terminal) {
                printf("\r%s / %s", clock_text(time).c_str(), total.c_str());
            } else {
                printf("%s / %s\n", clock_text(time).c_str(), total.c_str());
            }
            fflush(stdout);
        }
        if (events->ended) {
            events->ended = false;  // looping: play on
        }
        // The time line, the end and Ctrl+C are looked at at least every
        // 100 ms; pictures are taken as they come.
        wait_for_frame(&frames, std::chrono::milliseconds(100));
    }
    zarn_set_frame_callback(movie, nullptr, nullptr);
    if (terminal) {
        printf("\n");
    }
    int32_t state = ZARN_STATE_STOPPED;
    zarn_get_state(movie, &state);
    if (state != ZARN_STATE_STOPPED) {
        zarn_stop(movie);
    }
    zarn_picture_counts counts{};
    zarn_get_picture_counts(movie, &counts);
    printf("%s: %s shown, %" PRId64 " dropped, %" PRId64 " skipped%s\n", path.c_str(),
           cli_count(counts.shown, "picture").c_str(), counts.dropped, counts.skipped,
           interrupted ? " (interrupted)" : "");
    return ZRN_EXIT_OK;
}

// Chooses the sound before playing. A track the movie lacks fails; a sound
// device that cannot be opened for it leaves the movie playing silent, as at
// open (the codec says why).
int select_audio_track(zarn_decoder* movie, const std::string& path, int64_t index)
{
    int32_t count = 0;
    zarn_get_track_count(movie, ZARN_TRACK_AUDIO, &count);
    if (index >= count) {
        return cli_fail(path, "it has no audio track " + std::to_string(index) + " (it has " +
                                  std::to_string(count) + (count == 1 ? " track)" : " tracks)"));
    }
    const int32_t result = zarn_select_audio_track(movie, static_cast<int32_t>(index));
    if (result == ZARN_DECODER_ERROR_CREATE_AUDIO_RENDER || result == ZARN_DECODER_ERROR_SELECT_START_AUDIO) {
        return ZRN_EXIT_OK;
    }
    if (result != ZARN_OK) {
        return cli_fail(path, "can't play audio track " + std::to_string(index) + " (codec code " +
                                  std::to_string(result) + ")");
    }
    return ZRN_EXIT_OK;
}

}  // namespace

const cli_command_syntax& zrn_play_syntax()
{
    return syntax;
}

int zrn_play(const cli_args& args)
{
    double start = 0.0;
    if (const std::string* text = args.value("--start")) {
        if (!parse_seconds(*text, &start)) {
            return cli_usage_error(syntax, "--start wants seconds from 0 (decimal), not '" + *text + "'");
        }
    }
    // -1 for none; unset: the track the movie opens with.
    int64_t audio_track = 0;
    const std::string* track_text = args.value("--audio-track");
    if (track_text != nullptr && *track_text == "none") {
        audio_track = -1;
    } else if (track_text != nullptr && !cli_parse_int(*track_text, 0, INT32_MAX, &audio_track)) {
        return cli_usage_error(syntax, "--audio-track wants a track number from 0 or none, not '" + *track_text + "'");
    }
    const std::string& path = args.operands[0];
    const bool loop = args.has("--loop");

    if (zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr) != ZARN_OK) {
        return cli_fail(path, "the codec refuses its interface version");
    }
    play_events events;
    zarn_decoder* movie = nullptr;
    const int32_t result = zarn_open(path.c_str(), &movie, on_event, &events);
    if (result != ZARN_OK) {
        zarn_finalise();
        return cli_fail(path, "the codec can't open it (code " + std::to_string(result) +
                                  "; its lines above say why)");
    }

    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int status = ZRN_EXIT_OK;
    double duration = 0.0;
    if (start > 0.0 && zarn_get_duration(movie, &duration) == ZARN_OK && duration > 0.0 && start > duration) {
        status = cli_usage_error(syntax, "--start " + *args.value("--start") + " lies beyond the movie's end (" +
                                             clock_text(duration) + ")");
    }
    zarn_set_loop(movie, loop);
    if (status == ZRN_EXIT_OK && track_text != nullptr) {
        status = select_audio_track(movie, path, audio_track);
    }
    if (status == ZRN_EXIT_OK && start > 0.0) {
        const int32_t seek = zarn_set_time(movie, start);
        if (seek != ZARN_OK) {
            status = cli_fail(path, "can't seek to " + std::to_string(start) + " s (codec code " +
                                        std::to_string(seek) + ")");
        }
    }
    if (status == ZRN_EXIT_OK) {
        status = run(movie, path, &events, loop);
    }
    zarn_close(movie);
    zarn_finalise();
    return status;
}
