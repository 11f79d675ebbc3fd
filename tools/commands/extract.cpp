// zrn extract: a movie's video packets as an IVF file and one audio track's
// Ogg Vorbis stream, both exactly as the movie holds them once descrambled.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <numeric>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/zarn_checked_math.h"
#include "commands/cli.h"
#include "commands/commands.h"
#include "commands/movie_packets.h"
#include "formats/ivf.h"
#include "formats/ogg_vorbis.h"

namespace {

const cli_command_syntax syntax = {
    "extract",
    "FILE [--video OUT.ivf] [--audio OUT.ogg] [--audio-track N]",
    "Copies a movie's streams out without decoding them. OUT.ivf gets every video\n"
    "packet's VP8 frame unchanged, in stream order (fourcc VP80, the movie's picture\n"
    "size). Its time base is one frame period and its length field counts frames\n"
    "to the end of the last one, so ffprobe and mkvmerge read the movie's frame\n"
    "rate and duration. Each frame gets the tick nearest its time, later than the\n"
    "frame before; times on the frame grid are kept exactly.\n"
    "OUT.ogg gets one audio track's Ogg Vorbis stream byte for byte.\n"
    "At least one of --video and --audio is needed.\n",
    {
        {"--video", "OUT.ivf", "write the video packets here"},
        {"--audio", "OUT.ogg", "write the audio track here"},
        {"--audio-track", "N", "which audio track to write, from 0 (default 0)"},
    },
    1,
    1,
    {"zrn extract movie.zrn --video movie.ivf --audio movie.ogg",
     "zrn extract movie.zrn --audio second.ogg --audio-track 1"},
};

// The IVF time base: one frame period (the movie's frame rate upside down,
// reduced). FFmpeg and mkvmerge take rate / scale as the frame rate and
// FFmpeg the length field as the stream's length in ticks, so that length
// in frame ticks gives them the real frame rate and duration.
bool frame_period(const zarn_header& header, uint32_t* numerator, uint32_t* denominator)
{
    if (header.frame_rate_numerator <= 0 || header.frame_rate_denominator <= 0) {
        return false;
    }
    const int32_t divisor = std::gcd(header.frame_rate_numerator, header.frame_rate_denominator);
    *numerator = static_cast<uint32_t>(header.frame_rate_denominator / divisor);
    *denominator = static_cast<uint32_t>(header.frame_rate_numerator / divisor);
    return true;
}

// The tick nearest to `timestamp` (100-ns units), or false when it is out of
// range. A movie whose times sit on its frame grid keeps them exactly: the
// tick converted back (truncating, as the movie's times are made) gives the
// timestamp again.
bool nearest_tick(int64_t timestamp, uint32_t numerator, uint32_t denominator, int64_t* tick)
{
    int64_t units_per_tick_numerator = 0;
    return zarn_checked_multiply(ZARN_TIME_UNITS_PER_SECOND, numerator, &units_per_tick_numerator) &&
        zarn_checked_rescale(timestamp, denominator, units_per_tick_numerator, zarn_rounding::nearest, tick);
}

int extract_audio(cli_movie* movie, int32_t index, const std::string& out_path)
{
    const std::string track = "audio track " + std::to_string(index);
    std::vector<uint8_t> data;
    std::string reason;
    if (!movie_read_audio(movie, index, &data, &reason)) {
        return cli_fail(movie->path, track + ": " + reason);
    }
    // The stream is copied as it is, but only once it is known to be the
    // Ogg Vorbis stream the file's name will promise.
    vorbis_stream stream;
    if (!ogg_vorbis_read(data.data(), data.size(), &stream, &reason)) {
        return cli_fail(movie->path, track + ": " + reason);
    }
    FILE* out = fopen(out_path.c_str(), "wb");
    if (out == nullptr) {
        return cli_fail(out_path, "can't create the file");
    }
    const bool ok = data.empty() || fwrite(data.data(), data.size(), 1, out) == 1;
    if (fclose(out) != 0 || !ok) {
        return cli_fail(out_path, "can't write the file");
    }
    return ZRN_EXIT_OK;
}

// A failed extraction leaves no half-written file behind (a device such as
// /dev/null is left alone).
void remove_output(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        remove(path.c_str());
    }
}

void abandon(ivf_writer* writer, const std::string& path)
{
    ivf_abandon(writer);
    remove_output(path);
}

int extract_video(cli_movie* movie, const std::string& out_path)
{
    const zarn_header& header = movie->headers.header;
    if (header.width > 0xFFFF || header.height > 0xFFFF) {
        return cli_fail(movie->path, "the picture is too large for an IVF file");
    }
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    if (!frame_period(header, &numerator, &denominator)) {
        return cli_fail(movie->path, cli_reason(ZARN_DECODER_ERROR_BAD_FRAME_RATE));
    }
    std::string reason;
    if (!movie_rewind_packets(movie, &reason)) {
        return cli_fail(movie->path, reason);
    }
    std::string error;
    ivf_writer writer;
    if (!ivf_begin(&writer, out_path.c_str(), "VP80", static_cast<uint16_t>(header.width),
                   static_cast<uint16_t>(header.height), numerator, denominator, &error)) {
        ivf_abandon(&writer);
        return cli_fail(out_path, error);
    }
    // Ticks strictly increase, so two times that fall on one tick still give
    // each frame a tick of its own.
    int64_t previous = -1;
    movie_packet packet;
    for (;;) {
        const movie_read_result got = movie_next_packet(movie, &packet, true, &reason);
        if (got == movie_read_result::failed) {
            abandon(&writer, out_path);
            return cli_fail(movie->path, reason);
        }
        if (got == movie_read_result::end) {
            break;
        }
        int64_t tick = 0;
        if (!nearest_tick(packet.timestamp, numerator, denominator, &tick)) {
            abandon(&writer, out_path);
            return cli_fail(movie->path, "a video packet's time is out of range");
        }
        tick = std::max(tick, previous + 1);
        previous = tick;
        if (!ivf_add_frame(&writer, tick, packet.payload.data(), static_cast<uint32_t>(packet.payload.size()),
                           &error)) {
            abandon(&writer, out_path);
            return cli_fail(out_path, error);
        }
    }
    // The length: up to the end of the last frame, one tick after it starts
    // (the frame count when no frame is missing, as libvpx writes it).
    const int64_t length = previous + 1;
    if (length > UINT32_MAX) {
        abandon(&writer, out_path);
        return cli_fail(movie->path, "the movie is too long for an IVF file's length field");
    }
    if (!ivf_finish(&writer, &error, static_cast<uint32_t>(length))) {
        remove_output(out_path);
        return cli_fail(out_path, error);
    }
    return ZRN_EXIT_OK;
}

}  // namespace

const cli_command_syntax& zrn_extract_syntax()
{
    return syntax;
}

int zrn_extract(const cli_args& args)
{
    const std::string* video_path = args.value("--video");
    const std::string* audio_path = args.value("--audio");
    if (video_path == nullptr && audio_path == nullptr) {
        return cli_usage_error(syntax, "nothing to extract: give --video, --audio or both");
    }
    int64_t track = 0;
    if (const int usage = cli_audio_track_option(syntax, args, "--audio", &track); usage >= 0) {
        return usage;
    }

    cli_movie movie;
    int status = cli_movie_open(&movie, args.operands[0]);
    if (status == ZRN_EXIT_OK && audio_path != nullptr) {
        status = cli_require_audio_track(movie, track);
    }
    if (status == ZRN_EXIT_OK && audio_path != nullptr) {
        status = extract_audio(&movie, static_cast<int32_t>(track), *audio_path);
    }
    if (status == ZRN_EXIT_OK && video_path != nullptr) {
        status = extract_video(&movie, *video_path);
    }
    cli_movie_close(&movie);
    return status;
}
