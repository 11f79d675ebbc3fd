// zrn info: a movie's facts, read the way the codec reads them (headers,
// video track with its key-frame index, which counts the video packets as
// it reads each packet header once).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

#include "commands/cli.h"
#include "commands/commands.h"
#include "common/zarn_format.h"

namespace {

const cli_command_syntax syntax = {
    "info",
    "[--json] FILE",
    "Shows a movie's picture size, frame rate, duration, largest packet, its video\n"
    "track (packets and key frames) and its audio tracks. The movie is opened as\n"
    "the player opens it, so a movie the player refuses is refused here too.\n",
    {{"--json", nullptr, "print exactly one JSON object instead of text"}},
    1,
    1,
    {"zrn info movie.zrn", "zrn info --json movie.zrn"},
};

// A track name as a quoted JSON string. The name is NUL-terminated within
// its 64 bytes, or fills them when a file is careless; bytes that are not
// UTF-8 become U+FFFD so the output always parses.
std::string json_string(const char (&name)[64])
{
    const unsigned char* text = reinterpret_cast<const unsigned char*>(name);
    // strnlen stops at the 64th byte, so a name with no NUL ends at the array's edge.
    const size_t length = strnlen(name, sizeof(name));
    std::string out = "\"";
    for (size_t i = 0; i < length;) {
        const unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            i += 1;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
            i += 1;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            i += 1;
        } else {
            // Length of a well-formed UTF-8 sequence starting here, or 0.
            size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            // Every continuation byte must lie within the name and have 10 as its top bits. C3 A9
            // is kept whole, while C3 41 makes n zero.
            for (size_t k = 1; n != 0 && k < n; ++k) {
                if (i + k >= length || (text[i + k] & 0xC0) != 0x80) {
                    n = 0;
                }
            }
            if (n == 3 && ((c == 0xE0 && text[i + 1] < 0xA0) || (c == 0xED && text[i + 1] > 0x9F))) {
                n = 0;  // overlong form or surrogate
            }
            if (n == 4 && ((c == 0xF0 && text[i + 1] < 0x90) || (c == 0xF4 && text[i + 1] > 0x8F))) {
                n = 0;  // overlong form or beyond U+10FFFF
            }
            // Only the bad lead byte is replaced and passed over, so the next byte is looked at
            // afresh. Lead bytes C0, C1 and F5 to FF never start a sequence.
            if (n == 0) {
                out += "\\ufffd";
                i += 1;
            } else {
                out.append(name + i, n);
                i += n;
            }
        }
    }
    out += '"';
    return out;
}

// Seconds of a count of 100-ns units, exactly: "2", "1.001", "-0.5".
std::string seconds_text(int64_t units)
{
    const bool negative = units < 0;
    // The magnitude is taken in unsigned arithmetic, so even the most negative int64 turns
    // positive without overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    const uint64_t per_second = static_cast<uint64_t>(ZARN_TIME_UNITS_PER_SECOND);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / per_second);
    // Seven zero-padded digits hold the fraction of a second, and trailing zeros are then cut. For
    // example, 10010000 units gives 1 and 10000, which becomes "0010000", then "001", then
    // "1.001".
    uint64_t fraction = magnitude % per_second;
    if (fraction != 0) {
        char digits[16];
        snprintf(digits, sizeof(digits), "%07" PRIu64, fraction);
        std::string decimals = digits;
        decimals.erase(decimals.find_last_not_of('0') + 1);
        text += "." + decimals;
    }
    return text;
}

// A duration for people, to the millisecond (truncated, as the clock form
// is): "10.000 s (00:00:10.000)"; a negative one only as its seconds.
std::string duration_text(int64_t units)
{
    // Division truncates toward zero. For example, -15000000 units gives -1500 ms and "-1.500 s
    // (negative)".
    const int64_t millis = units / (ZARN_TIME_UNITS_PER_SECOND / 1000);
    char text[96];
    if (units < 0) {
        snprintf(text, sizeof(text), "-%" PRId64 ".%03" PRId64 " s (negative)", -(millis / 1000), -(millis % 1000));
    } else {
        // Hours do not wrap at 24. For example, 3723456 ms prints "3723.456 s (01:02:03.456)".
        snprintf(text, sizeof(text),
                 "%" PRId64 ".%03" PRId64 " s (%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64 ")",
                 millis / 1000, millis % 1000, millis / 3600000, millis / 60000 % 60, millis / 1000 % 60,
                 millis % 1000);
    }
    return text;
}

// A frame rate as its reduced fraction: 12500/1000 is "25/2".
std::string rate_text(int32_t numerator, int32_t denominator)
{
    // The values are widened to 64 bits before gcd and the divisions. A gcd of zero happens only
    // for 0/0, which is then printed as "0/0".
    const int64_t divisor = std::gcd(static_cast<int64_t>(numerator), static_cast<int64_t>(denominator));
    const int64_t n = divisor == 0 ? numerator : numerator / divisor;
    const int64_t d = divisor == 0 ? denominator : denominator / divisor;
    return std::to_string(n) + "/" + std::to_string(d);
}

void print_json(const cli_movie& movie)
{
    const zarn_header& header = movie.headers.header;
    const zarn_track_header& video = movie.headers.video_track_headers[0];
    // The duration goes through seconds_text, so the JSON number is exact rather than rounded to
    // milliseconds.
    printf("{\"width\": %" PRId32 ", \"height\": %" PRId32 ", \"frame_rate\": [%" PRId32 ", %" PRId32
           "], \"duration\": %s, \"frame_blob_size\": %" PRIu32 ", \"audio_tracks\": [",
           header.width, header.height, header.frame_rate_numerator, header.frame_rate_denominator,
           seconds_text(header.duration).c_str(), header.frame_blob_size);
    for (int32_t i = 0; i < header.audio_track_count; ++i) {
        const zarn_track_header& audio = movie.headers.audio_track_headers[i];
        // The separator is printed before every track but the first, so the array never has a
        // trailing comma.
        printf("%s{\"name\": %s, \"channels\": %" PRId32 ", \"sample_rate\": %" PRId32 ", \"data_size\": %" PRIu32
               "}",
               i == 0 ? "" : ", ", json_string(audio.name).c_str(), audio.audio.channels, audio.audio.sample_rate,
               audio.audio.data_size);
    }
    // "valid" is printed as true because this function is only reached once the movie has opened.
    printf("], \"video\": {\"name\": %s, \"width\": %" PRId32 ", \"height\": %" PRId32 ", \"packets\": %" PRId64
           ", \"key_frames\": %" PRId32 "}, \"valid\": true}\n",
           json_string(video.name).c_str(), video.video.width, video.video.height, movie.video->packet_count,
           movie.video->keyframe_count);
}

void print_text(const cli_movie& movie)
{
    const zarn_header& header = movie.headers.header;
    const zarn_track_header& video = movie.headers.video_track_headers[0];
    printf("%s\n", movie.path.c_str());
    printf("  picture:          %" PRId32 "x%" PRId32 "\n", header.width, header.height);
    // The reduced fraction is shown beside its decimal value. For example, 30000/1001 prints
    // "30000/1001 (29.970 frames per second)".
    printf("  frame rate:       %s (%.3f frames per second)\n",
           rate_text(header.frame_rate_numerator, header.frame_rate_denominator).c_str(),
           static_cast<double>(header.frame_rate_numerator) / header.frame_rate_denominator);
    printf("  duration:         %s\n", duration_text(header.duration).c_str());
    printf("  largest packet:   %" PRIu32 " bytes\n", header.frame_blob_size);
    // The name goes through json_string here too, so it appears quoted and escaped just as in the
    // JSON output.
    printf("  video track:      %s, %" PRId32 "x%" PRId32 ", %s, %s\n", json_string(video.name).c_str(),
           video.video.width, video.video.height, cli_count(movie.video->packet_count, "packet").c_str(),
           cli_count(movie.video->keyframe_count, "key frame").c_str());
    // A movie with no audio tracks prints "none" rather than a count of zero.
    printf("  audio tracks:     %s\n",
           header.audio_track_count == 0 ? "none" : cli_count(header.audio_track_count, "audio track").c_str());
    for (int32_t i = 0; i < header.audio_track_count; ++i) {
        const zarn_track_header& audio = movie.headers.audio_track_headers[i];
        // The index is left-aligned in four columns, so the track lines stay lined up up to index
        // 9999.
        printf("  audio track %-4" PRId32 "  %s, %" PRId32 " channel%s, %" PRId32 " Hz, %" PRIu32 " bytes\n", i,
               json_string(audio.name).c_str(), audio.audio.channels, audio.audio.channels == 1 ? "" : "s",
               audio.audio.sample_rate, audio.audio.data_size);
    }
}

}  // namespace

const cli_command_syntax& zrn_info_syntax()
{
    return syntax;
}

int zrn_info(const cli_args& args)
{
    cli_movie movie;
    int status = cli_movie_open(&movie, args.operands[0]);
    // Something is printed only when the open succeeds; on failure the status from cli_movie_open
    // is returned as it is.
    if (status == ZRN_EXIT_OK) {
        if (args.has("--json")) {
            print_json(movie);
        } else {
            print_text(movie);
        }
    }
    // Closing runs whether or not the open succeeded.
    cli_movie_close(&movie);
    fflush(stdout);
    return status;
}
