// zrn remux: moves a movie's streams between .zrn and WebM without decoding
// them, in the direction the file names give.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/zarn_checked_math.h"
#include "common/error.h"
#include "common/file_handle.h"
#include "commands/cli.h"
#include "commands/commands.h"
#include "commands/movie_packets.h"
#include "formats/ogg_vorbis.h"
#include "formats/webm.h"
#include "writer/zarn_writer.h"

namespace {

const cli_command_syntax syntax = {
    "remux",
    "IN OUT",
    "Moves a movie's VP8 video and Vorbis audio between a .zrn movie and a WebM\n"
    "file, in the direction the names' extensions give (.zrn to .webm or .webm to\n"
    ".zrn). Nothing is decoded or encoded again: the frames and packets stay as\n"
    "they are. A WebM file gets one VP8 track and one Vorbis track per audio\n"
    "track, a cluster at every key frame, cues on the key frames and the duration.\n"
    "From WebM, the one VP8 track and every Vorbis track are taken; a track of any\n"
    "other codec is refused. The frame rate comes from the video track's default\n"
    "duration, or else from the frames' timestamps; timestamps that lie on the\n"
    "frame rate's grid (within the file's millisecond precision) are put back on\n"
    "it exactly.\n",
    {},
    2,
    2,
    {"zrn remux movie.zrn movie.webm", "zrn remux movie.webm movie.zrn"},
};

constexpr int64_t NS_PER_SECOND = 1000000000;
// Movie timestamps are multiplied by this to get WebM nanoseconds, and WebM nanoseconds are
// divided by it, rounded to nearest, on the way back; for example, 400000 units become 40,000,000
// ns.
constexpr int64_t NS_PER_UNIT = NS_PER_SECOND / ZARN_TIME_UNITS_PER_SECOND;  // 100

// Compares the last characters of the path after lowering their case, so "Movie.WEBM" matches
// ".webm". The extension must be passed in lower case, because only the path's tail is lowered. A
// path no longer than the extension, such as ".zrn" alone, never matches.
bool has_extension(const std::string& path, const char* extension)
{
    const std::string ext = extension;
    if (path.size() <= ext.size()) {
        return false;
    }
    std::string tail = path.substr(path.size() - ext.size());
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return tail == ext;
}

// a * b / c rounded to nearest, or -1 when it does not fit (callers pass
// non-negative values and refuse a negative result).
int64_t scale_rounded(int64_t a, int64_t b, int64_t c)
{
    int64_t out = 0;
    // Example: 960 samples at 48000 Hz with b = 10^9 gives 20,000,000 ns. An overflow inside the
    // rescale yields -1 rather than a wrapped value.
    return zarn_checked_rescale(a, b, c, zarn_rounding::nearest, &out) ? out : -1;
}

// ---- .zrn to WebM ----

struct audio_source {
    vorbis_stream stream;
    uint64_t track_number = 0;
    size_t next = 0;  // next packet to store

    // A packet's time is where its samples begin: the previous packet's
    // granule (the first two packets both begin at the stream's start).
    int64_t packet_time(size_t index) const
    {
        // Example: at 48000 Hz, when the previous packet's granule is 960, the packet begins at
        // 960 * 10^9 / 48000 = 20,000,000 ns.
        const int64_t samples = index == 0 ? stream.packets[0].granule : stream.packets[index - 1].granule;
        return scale_rounded(samples, NS_PER_SECOND, stream.setup.sample_rate);
    }
};

// The WebM tracks of a movie: its video track, and one Vorbis track per
// audio track, whose stream is read into `audio`. Returns the exit status,
// after the error line.
int describe_tracks(cli_movie* movie, std::vector<webm_track>* tracks, std::vector<audio_source>* audio)
{
    const zarn_header& header = movie->headers.header;
    webm_track video;
    // The video is always WebM track 1; write_frames passes 1 for every video frame, and the audio
    // tracks are numbered from 2.
    video.number = 1;
    video.type = WEBM_TRACK_TYPE_VIDEO;
    video.codec_id = "V_VP8";
    // strnlen stops at 64 bytes, so a name that fills its field with no terminating NUL still ends
    // there.
    video.name = std::string(movie->headers.video_track_headers[0].name,
                             strnlen(movie->headers.video_track_headers[0].name, 64));
    // Nanoseconds per frame, rounded. Example: 30000/1001 fps gives 10^9 * 1001 / 30000 =
    // 33,366,666.67, stored as 33,366,667.
    video.default_duration = static_cast<uint64_t>(
        scale_rounded(NS_PER_SECOND, header.frame_rate_denominator, header.frame_rate_numerator));
    video.width = static_cast<uint64_t>(header.width);
    video.height = static_cast<uint64_t>(header.height);
    tracks->push_back(video);

    std::string reason;
    // Sized before the loop so each source is filled in place; audio[i] becomes WebM track i + 2.
    audio->resize(static_cast<size_t>(header.audio_track_count));
    for (int32_t i = 0; i < header.audio_track_count; ++i) {
        const zarn_track_header& track_header = movie->headers.audio_track_headers[i];
        audio_source& source = (*audio)[static_cast<size_t>(i)];
        const std::string what = "audio track " + std::to_string(i) + ": ";
        std::vector<uint8_t> data;
        // The whole track is read into memory, then split into Vorbis packets with their granules;
        // either step failing ends the command with its reason.
        if (!movie_read_audio(movie, i, &data, &reason) ||
            !ogg_vorbis_read(data.data(), data.size(), &source.stream, &reason)) {
            return cli_fail(movie->path, what + reason);
        }
        const zarn_vorbis_setup& setup = source.stream.setup;
        if (setup.channels != track_header.audio.channels || setup.sample_rate != track_header.audio.sample_rate) {
            return cli_fail(movie->path, what + "its header's channels or sample rate differ from its stream");
        }
        // Packet times grow with the granules, so the last one bounds them all.
        const std::vector<vorbis_packet>& packets = source.stream.packets;
        // Both conversions are checked once here, so store_audio_before uses packet_time and the
        // end-trim conversion without checking them again.
        if (!packets.empty() &&
            (source.packet_time(packets.size() - 1) < 0 ||
             scale_rounded(source.stream.end_trim, NS_PER_SECOND, setup.sample_rate) < 0)) {
            return cli_fail(movie->path, what + "its sample positions are out of range");
        }
        webm_track track;
        track.number = static_cast<uint64_t>(i) + 2;
        track.type = WEBM_TRACK_TYPE_AUDIO;
        track.codec_id = "A_VORBIS";
        track.name = std::string(track_header.name, strnlen(track_header.name, 64));
        // The stream's three headers are packed as CodecPrivate, which read_audio_track unpacks
        // again with vorbis_unpack_headers in the other direction.
        track.codec_private = vorbis_pack_headers(source.stream.headers);
        track.sampling_frequency = setup.sample_rate;
        track.channels = static_cast<uint64_t>(setup.channels);
        tracks->push_back(track);
        // Kept so that store_audio_before tags each packet of this source with its WebM track.
        source.track_number = track.number;
    }
    return ZRN_EXIT_OK;
}

// Stores the audio packets that begin before `limit` (all that are left,
// when `all`), earliest first, so that the streams are interleaved by time;
// at equal times the video frame comes first and opens its cluster.
bool store_audio_before(webm_writer* writer, std::vector<audio_source>* audio, int64_t limit, bool all,
                        std::string* error)
{
    // Each pass takes the next packet of whichever source begins earliest. On equal times the
    // source found first keeps its place, because the comparison is strict. The loop stops when
    // every source is used up, or when the earliest packet is not before the limit.
    for (;;) {
        audio_source* earliest = nullptr;
        for (audio_source& source : *audio) {
            if (source.next < source.stream.packets.size() &&
                (earliest == nullptr ||
                 source.packet_time(source.next) < earliest->packet_time(earliest->next))) {
                earliest = &source;
            }
        }
        // With >= a packet at exactly the frame's time waits for the next call. Example: a frame
        // at 40 ms holds back an audio packet at 40 ms until after that frame is written.
        if (earliest == nullptr || (!all && earliest->packet_time(earliest->next) >= limit)) {
            return true;
        }
        const size_t index = earliest->next++;
        const vorbis_packet& packet = earliest->stream.packets[index];
        // Only a source's last packet carries its end trim, as discard padding in ns.
        // read_audio_track turns that padding back into end_trim.
        const bool last = index + 1 == earliest->stream.packets.size();
        const int64_t padding =
            last ? scale_rounded(earliest->stream.end_trim, NS_PER_SECOND, earliest->stream.setup.sample_rate) : 0;
        // Every audio packet is passed as a key frame.
        if (!webm_add_frame(writer, earliest->track_number, earliest->packet_time(index), true, packet.data.data(),
                            packet.data.size(), padding, error)) {
            return false;
        }
    }
}

// Writes the video packets with the audio packets in front of the frame
// they precede, then the cues and the duration. Returns the exit status,
// after the error line.
int write_frames(cli_movie* movie, webm_writer* writer, std::vector<audio_source>* audio, const std::string& out_path)
{
    std::string reason;
    std::string error;
    if (!movie_rewind_packets(movie, &reason)) {
        return cli_fail(movie->path, reason);
    }
    movie_packet packet;
    for (;;) {
        const movie_read_result got = movie_next_packet(movie, &packet, true, &reason);
        if (got == movie_read_result::failed) {
            return cli_fail(movie->path, reason);
        }
        if (got == movie_read_result::end) {
            // At the end of the video, all = true flushes every audio packet still waiting, and
            // the limit of 0 is ignored.
            if (!store_audio_before(writer, audio, 0, true, &error)) {
                return cli_fail(out_path, error);
            }
            break;
        }
        int64_t time = 0;
        // Movie units become ns. Example: 400000 units times 100 gives 40,000,000 ns. A negative
        // value or an overflow refuses the movie.
        if (packet.timestamp < 0 || !zarn_checked_multiply(packet.timestamp, NS_PER_UNIT, &time)) {
            return cli_fail(movie->path, packet.timestamp < 0 ? "a video packet's timestamp is negative"
                                                              : "a video packet's timestamp is out of range");
        }
        // Audio that begins before this frame goes in first, so the output stays ordered by time.
        // Writer errors are reported against the output path.
        if (!store_audio_before(writer, audio, time, false, &error) ||
            !webm_add_frame(writer, 1, time, packet.key_frame, packet.payload.data(), packet.payload.size(), 0,
                            &error)) {
            return cli_fail(out_path, error);
        }
    }
    int64_t duration_ns = 0;
    // A negative header duration counts as 0. Example: 10^7 units give 10^9 ns, one second.
    if (!zarn_checked_multiply(std::max<int64_t>(movie->headers.header.duration, 0), NS_PER_UNIT, &duration_ns)) {
        return cli_fail(movie->path, "the movie's duration is out of range");
    }
    if (!webm_finish(writer, duration_ns, &error)) {
        return cli_fail(out_path, error);
    }
    return ZRN_EXIT_OK;
}

int zrn_to_webm(const std::string& in_path, const std::string& out_path)
{
    cli_movie movie;
    // Each step runs only while status is still OK; the movie is closed whatever happened.
    int status = cli_movie_open(&movie, in_path);
    std::vector<webm_track> tracks;
    std::vector<audio_source> audio;
    if (status == ZRN_EXIT_OK) {
        status = describe_tracks(&movie, &tracks, &audio);
    }
    if (status == ZRN_EXIT_OK) {
        std::string error;
        webm_writer writer;
        if (!webm_begin(&writer, out_path.c_str(), tracks, &error)) {
            status = cli_fail(out_path, error);
        } else {
            status = write_frames(&movie, &writer, &audio, out_path);
        }
        // On any failure after the writer was set up, the partial output is abandoned and its file
        // removed.
        if (status != ZRN_EXIT_OK) {
            webm_abandon(&writer);
            unlink(out_path.c_str());
        }
    }
    cli_movie_close(&movie);
    return status;
}

// ---- WebM to .zrn ----

struct rational {
    // Zero over one until a rate is chosen.
    int64_t numerator = 0;
    int64_t denominator = 1;
};

// Whether every timestamp (ns) lies within `tolerance` of a whole frame of
// `rate`, at strictly increasing frame numbers; if so, those numbers.
bool fits_grid(const std::vector<int64_t>& times, rational rate, int64_t tolerance, std::vector<int64_t>* frames)
{
    // frame = round(time * numerator / (10^9 * denominator)), then frame_time is that frame's
    // start, truncated. Example: 30000/1001 fps, time 33,000,000 ns: unit = 1.001e12, frame =
    // round(0.989) = 1, and frame_time = 33,366,666, which is 366,666 ns away. That is under a
    // 1,000,000 ns tolerance, so it fits. An overflow anywhere gives false, and the caller then
    // keeps the frames' own times.
    frames->clear();
    for (int64_t time : times) {
        // frame = time * rate / 10^9, rounded
        int64_t unit = 0;
        int64_t frame = 0;
        int64_t frame_time = 0;
        if (!zarn_checked_multiply(NS_PER_SECOND, rate.denominator, &unit) ||
            !zarn_checked_rescale(time, rate.numerator, unit, zarn_rounding::nearest, &frame) ||
            !zarn_checked_rescale(frame, unit, rate.numerator, zarn_rounding::toward_zero, &frame_time)) {
            return false;
        }
        int64_t distance = 0;
        if (!zarn_checked_subtract(frame_time, time, &distance) || distance >= tolerance || distance <= -tolerance ||
            (!frames->empty() && frame <= frames->back())) {
            return false;
        }
        frames->push_back(frame);
    }
    return true;
}

// The frame rate of frames `period` ns apart, known to within `tolerance`
// ns: a whole number of frames per second, or one of the NTSC-style rates
// (N*1000/1001), when one fits; else the rate in thousandths.
rational rate_of_period(double period, double tolerance)
{
    // Whole rates are tried first (step 1), then rates of N * 1000 / 1001, whose numerator is a
    // multiple of 1000.
    for (int64_t denominator : {int64_t{1}, int64_t{1001}}) {
        const int64_t step = denominator == 1 ? 1 : 1000;
        int64_t steps = 0;
        // Example: period 33,366,667 ns, tolerance 1. With denominator 1, 29.97 rounds to 30, but
        // 10^9 / 30 is 33,333 ns off, so it is rejected. With 1001, the quotient is about 30.0
        // steps, giving 30000, and 10^9 * 1001 / 30000 lies 0.33 ns away, so the result is
        // 30000/1001.
        const double exact = static_cast<double>(NS_PER_SECOND) * static_cast<double>(denominator) / period / step;
        if (!zarn_checked_from_double(exact, zarn_rounding::nearest, &steps) ||
            steps <= 0 || steps > INT32_MAX / step) {
            continue;
        }
        const int64_t numerator = steps * step;
        if (std::fabs(static_cast<double>(NS_PER_SECOND) * static_cast<double>(denominator) / numerator - period) <=
            tolerance) {
            return {numerator, denominator};
        }
    }
    // Fallback example: period 40,100,000 ns gives 24937.66, which is stored as 24938/1000. A
    // failed conversion gives INT32_MAX, and the clamp keeps the result within 1 to INT32_MAX.
    int64_t thousandths = INT32_MAX;
    if (!zarn_checked_from_double(static_cast<double>(NS_PER_SECOND) * 1000.0 / period, zarn_rounding::nearest,
                                  &thousandths)) {
        thousandths = INT32_MAX;
    }
    return {std::clamp<int64_t>(thousandths, 1, INT32_MAX), 1000};
}

// The one VP8 track and the Vorbis tracks of a WebM file; false with the
// reason for any track a movie cannot hold.
bool choose_tracks(const webm_file& file, const webm_track** video, std::vector<const webm_track*>* audio,
                   std::string* reason)
{
    *video = nullptr;
    // The first track that is not VP8 video or Vorbis audio decides the reason. The pointers point
    // into file.tracks, so the file must outlive them.
    for (const webm_track& track : file.tracks) {
        const std::string what = "track " + std::to_string(track.number);
        if (track.type == WEBM_TRACK_TYPE_VIDEO) {
            if (track.codec_id != "V_VP8") {
                const std::string codec =
                    track.codec_id.empty() ? "video without a codec ID" : track.codec_id + " video";
                return fail(reason, what + " is " + codec + "; a movie holds VP8 video only");
            }
            if (*video != nullptr) {
                return fail(reason, "more than one video track; a movie holds one");
            }
            *video = &track;
        } else if (track.type == WEBM_TRACK_TYPE_AUDIO) {
            if (track.codec_id != "A_VORBIS") {
                const std::string codec =
                    track.codec_id.empty() ? "audio without a codec ID" : track.codec_id + " audio";
                return fail(reason, what + " is " + codec + "; a movie holds Vorbis audio only");
            }
            audio->push_back(&track);
        } else {
            return fail(reason, what + " is neither video nor audio (" + track.codec_id +
                                    "); a movie holds VP8 video and Vorbis audio only");
        }
        // Checked after the type, so a track of a refused codec reports its codec rather than its
        // encoding.
        if (track.encoded) {
            return fail(reason, what + " is compressed or encrypted, which a movie cannot hold");
        }
    }
    if (*video == nullptr) {
        return fail(reason, "no video track; a movie needs one VP8 track");
    }
    const webm_track& chosen = **video;
    if (chosen.width < 1 || chosen.height < 1 || chosen.width > 16383 || chosen.height > 16383) {
        return fail(reason, "the video track's picture size is missing or out of range");
    }
    // The timecode scale becomes the timing precision in webm_to_zrn and multiplies the duration
    // in movie_duration, so a value of 0 is refused.
    if (file.timecode_scale == 0) {
        return fail(reason, "damaged WebM file: its timecode scale is 0");
    }
    return true;
}

// The video track's frames in stream order, and their times (ns).
bool collect_video_frames(const webm_file& file, const webm_track& video, std::vector<const webm_frame*>* frames,
                          std::vector<int64_t>* times, std::string* reason)
{
    // Only the frame records are collected here; their data is read later by webm_read_frame_data
    // from the reopened file.
    for (const webm_frame& frame : file.frames) {
        if (frame.track != video.number) {
            continue;
        }
        if (frame.laced) {
            return fail(reason, "the video frames are laced, which is not supported");
        }
        // This bounds the size passed as uint32_t to zarn_writer_add_packet.
        if (frame.size > UINT32_MAX) {
            return fail(reason, "a video frame is too large");
        }
        // Strictly increasing times are what frame_rate_of's span and fits_grid's increasing frame
        // numbers rely on.
        if (!times->empty() && frame.timestamp <= times->back()) {
            return fail(reason, "the video frames' timestamps don't increase");
        }
        if (frame.timestamp < 0) {
            return fail(reason, "a video frame lies before the start of the file");
        }
        frames->push_back(&frame);
        times->push_back(frame.timestamp);
    }
    if (frames->empty()) {
        return fail(reason, "the video track has no frames");
    }
    if (!(*frames)[0]->key_frame) {
        return fail(reason, "the video doesn't start with a key frame");
    }
    return true;
}

// The frame rate: from the video track's default duration, else from the
// frames' times, known to the file's precision (ns).
rational frame_rate_of(const webm_track& video, const std::vector<int64_t>& times, int64_t precision)
{
    if (video.default_duration != 0) {
        // A default duration is exact in ns, so only 1 ns of tolerance is allowed.
        return rate_of_period(static_cast<double>(video.default_duration), 1.0);
    }
    if (times.size() > 1) {
        const double span = static_cast<double>(times.back() - times.front());
        const double count = static_cast<double>(times.size() - 1);
        // The error in each timestamp, up to the precision, spreads over count periods. Example:
        // 101 frames over 4000 ms at 1 ms precision give a 40 ms period with a tolerance of 10,000
        // ns, which yields 25/1.
        return rate_of_period(span / count, static_cast<double>(precision) / count);
    }
    // A single frame gives 1 frame per second.
    return {1, 1};
}

// One Vorbis track's packets, read from `in`, with granule positions
// computed from their block sizes, paged into the movie's Ogg stream. The
// reason names the track.
bool read_audio_track(FILE* in, const webm_file& file, const webm_track& track, size_t index,
                      zarn_writer_audio_track* out, std::string* reason)
{
    const std::string what = "track " + std::to_string(track.number) + ": ";
    std::string error;
    vorbis_stream stream;
    // Only the first and third headers are parsed into the setup; all three are kept in
    // stream.headers for the Ogg stream.
    if (!vorbis_unpack_headers(track.codec_private.data(), track.codec_private.size(), stream.headers, &error) ||
        !vorbis_parse_headers(stream.headers[0], stream.headers[2], &stream.setup, &error)) {
        return fail(reason, what + error);
    }
    if (stream.setup.sample_rate < ZARN_MIN_SAMPLE_RATE || stream.setup.sample_rate > ZARN_MAX_SAMPLE_RATE) {
        return fail(reason, what + "its sample rate (" + std::to_string(stream.setup.sample_rate) +
                                " Hz) is outside what a movie can hold (" + std::to_string(ZARN_MIN_SAMPLE_RATE) +
                                " to " + std::to_string(ZARN_MAX_SAMPLE_RATE) + " Hz)");
    }
    bool first = true;
    int64_t start = 0;
    uint64_t total = 0;
    for (const webm_frame& frame : file.frames) {
        if (frame.track != track.number) {
            continue;
        }
        // Sizes are added up before each frame is read, so an oversized track stops without
        // reading the rest of its data.
        total += frame.size;
        if (total > UINT32_MAX) {
            return fail(reason, what + "too much audio for a movie's track (4 GiB at most)");
        }
        vorbis_packet packet;
        if (!webm_read_frame_data(in, frame, &packet.data, &error)) {
            return fail(reason, what + error);
        }
        // A packet this setup can't give a block size for is refused; vorbis_compute_granules
        // works from these block sizes.
        if (vorbis_packet_block_size(stream.setup, packet.data.data(), packet.data.size()) < 0) {
            return fail(reason, what + "a packet is not a Vorbis audio packet of this track");
        }
        if (first) {
            // Only the first frame's time sets the starting sample. Example: 20 ms at 48000 Hz
            // gives sample 960.
            start = frame.timestamp > 0 ? scale_rounded(frame.timestamp, stream.setup.sample_rate, NS_PER_SECOND)
                                        : 0;
            first = false;
        }
        // This is overwritten on every frame, so only the last frame's discard padding remains as
        // end_trim.
        stream.end_trim = frame.discard_padding > 0
            ? scale_rounded(frame.discard_padding, stream.setup.sample_rate, NS_PER_SECOND)
            : 0;
        if (start < 0 || stream.end_trim < 0) {
            return fail(reason, what + "a frame's time is out of range");
        }
        stream.packets.push_back(std::move(packet));
    }
    if (!vorbis_compute_granules(&stream, start)) {
        return fail(reason, what + "the audio's sample positions are out of range");
    }
    // An unnamed track gets a name from its position, for example "Audio 1" for index 0.
    out->name = track.name.empty() ? "Audio " + std::to_string(index + 1) : track.name;
    out->channels = stream.setup.channels;
    out->sample_rate = stream.setup.sample_rate;
    if (!ogg_vorbis_build(stream, &out->ogg_data, &error)) {
        return fail(reason, what + error);
    }
    // The built Ogg stream can exceed the sum of the packets, so its own size is checked too.
    if (out->ogg_data.size() > UINT32_MAX) {
        return fail(reason, what + "too much audio for a movie's track (4 GiB at most)");
    }
    return true;
}

// The movie's times of the video frames (100-ns units): back on the frame
// rate's grid when they lie on it, else the frames' own times rounded.
struct frame_times {
    rational rate;
    bool on_grid = false;
    std::vector<int64_t> grid;   // frame numbers, when on the grid
    std::vector<int64_t> times;  // ns
};

bool movie_time(const frame_times& times, size_t i, int64_t* out)
{
    if (!times.on_grid) {
        // Off the grid: ns divided by 100, rounded. Example: 33,000,000 ns gives 330,000 units.
        return zarn_checked_rescale(times.times[i], 1, NS_PER_UNIT, zarn_rounding::nearest, out);
    }
    int64_t units_per_frame_numerator = 0;
    // On the grid: frame * 10^7 * denominator / numerator, truncated. Example: frame 1 at
    // 30000/1001 fps gives 10,010,000,000 / 30000 = 333,666 units.
    return zarn_checked_multiply(ZARN_TIME_UNITS_PER_SECOND, times.rate.denominator, &units_per_frame_numerator) &&
        zarn_checked_rescale(times.grid[i], units_per_frame_numerator, times.rate.numerator,
                             zarn_rounding::toward_zero, out);
}

// The file's own duration (100-ns units), unless it ends before the last
// frame (at `last`) has been shown for a frame period; -1 to let the writer
// take the last frame's end.
int64_t movie_duration(const webm_file& file, const zarn_writer_movie& movie, int64_t last)
{
    // period is one frame in units, truncated. If it can't be computed, shown_until stays at
    // INT64_MAX and the file's duration is never used; if last + period overflows, it is reset to
    // INT64_MAX.
    int64_t period = 0;
    int64_t shown_until = INT64_MAX;
    if (zarn_checked_rescale(ZARN_TIME_UNITS_PER_SECOND, movie.frame_rate_denominator, movie.frame_rate_numerator,
                             zarn_rounding::toward_zero, &period) &&
        !zarn_checked_add(last, period, &shown_until)) {
        shown_until = INT64_MAX;
    }
    if (file.duration >= 0) {
        int64_t units = 0;
        // file.duration counts timecode-scale ticks. Example: 4000.0 ticks at a scale of 1,000,000
        // ns give 4e9 ns, which is 40,000,000 units.
        if (zarn_checked_from_double(file.duration * static_cast<double>(file.timecode_scale) / NS_PER_UNIT,
                                     zarn_rounding::nearest, &units) &&
            units < int64_t{9000000000000000000} && units >= shown_until) {
            return units;
        }
    }
    return -1;
}

// Reads each video frame from `in` and writes it with its movie time, then
// finishes the movie. Returns the exit status, after the error line.
int write_video_frames(FILE* in, const std::string& in_path, const std::string& out_path, const webm_file& file,
                       const std::vector<const webm_frame*>& frames, const frame_times& times,
                       const zarn_writer_movie& movie)
{
    zarn_writer writer;
    int status = ZRN_EXIT_OK;
    // On a failed begin, the loop is skipped, but the abandon and unlink below still run.
    if (!zarn_writer_begin(&writer, out_path.c_str(), movie)) {
        status = cli_fail(out_path, "can't write the movie");
    }
    std::string error;
    std::vector<uint8_t> data;
    int64_t last = 0;
    // A failed add_packet ends the loop through its status test.
    for (size_t i = 0; i < frames.size() && status == ZRN_EXIT_OK; ++i) {
        if (!webm_read_frame_data(in, *frames[i], &data, &error)) {
            status = cli_fail(in_path, error);
            break;
        }
        if (!movie_time(times, i, &last)) {
            status = cli_fail(in_path, "a frame's time is out of range");
            break;
        }
        // The cast keeps the whole size, because collect_video_frames refused any frame over
        // UINT32_MAX.
        if (!zarn_writer_add_packet(&writer, last, frames[i]->key_frame, data.data(),
                                    static_cast<uint32_t>(data.size()))) {
            status = cli_fail(out_path, "can't write the movie");
        }
    }
    // last now holds the final frame's movie time, which movie_duration compares with the file's
    // duration.
    if (status == ZRN_EXIT_OK && !zarn_writer_finish(&writer, movie_duration(file, movie, last))) {
        status = cli_fail(out_path, "can't write the movie");
    }
    if (status != ZRN_EXIT_OK) {
        zarn_writer_abandon(&writer);
        unlink(out_path.c_str());
    }
    return status;
}

int webm_to_zrn(const std::string& in_path, const std::string& out_path)
{
    webm_file file;
    std::string error;
    // Only the file's structure is read here; payloads are read later by offset from the handle
    // opened below.
    if (!webm_read(in_path.c_str(), &file, &error)) {
        return cli_fail(in_path, error);
    }
    const webm_track* video = nullptr;
    std::vector<const webm_track*> audio;
    std::vector<const webm_frame*> frames;
    frame_times times;
    // Short-circuiting runs collect_video_frames only once choose_tracks has set a video track, so
    // *video is not null there.
    if (!choose_tracks(file, &video, &audio, &error) ||
        !collect_video_frames(file, *video, &frames, &times.times, &error)) {
        return cli_fail(in_path, error);
    }
    // Timestamps are known to one tick of the timecode scale, capped at one second. The common
    // scale of 1,000,000 gives 1 ms.
    const int64_t precision = static_cast<int64_t>(std::min<uint64_t>(file.timecode_scale, NS_PER_SECOND));
    times.rate = frame_rate_of(*video, times.times, precision);
    // The player shows a picture per frame period and no faster than this.
    if (times.rate.numerator > int64_t{ZARN_MAX_FRAME_RATE} * times.rate.denominator) {
        return cli_fail(in_path, "the video's frame rate is above " + std::to_string(ZARN_MAX_FRAME_RATE) +
                                     " frames per second, more than a movie can hold");
    }
    // When the times fail the grid, movie_time falls back to the frames' own times, rounded.
    times.on_grid = fits_grid(times.times, times.rate, precision, &times.grid);

    zarn_writer_movie movie;
    movie.width = static_cast<int32_t>(video->width);
    movie.height = static_cast<int32_t>(video->height);
    // These narrowings are within range: rate_of_period keeps numerators within INT32_MAX, and
    // denominators are 1, 1000 or 1001.
    movie.frame_rate_numerator = static_cast<int32_t>(times.rate.numerator);
    movie.frame_rate_denominator = static_cast<int32_t>(times.rate.denominator);
    movie.video_name = video->name.empty() ? "Video" : video->name;

    const file_handle in = open_file(in_path, "rb");
    if (!in) {
        return cli_fail(in_path, "can't open the file again");
    }
    // Every audio track is read and paged into Ogg in memory before any video is written.
    for (size_t n = 0; n < audio.size(); ++n) {
        zarn_writer_audio_track track;
        if (!read_audio_track(in.get(), file, *audio[n], n, &track, &error)) {
            return cli_fail(in_path, error);
        }
        movie.audio_tracks.push_back(std::move(track));
    }
    return write_video_frames(in.get(), in_path, out_path, file, frames, times, movie);
}

}  // namespace

// The help text and argument rules that the command-line layer shows for this command.
const cli_command_syntax& zrn_remux_syntax()
{
    return syntax;
}

int zrn_remux(const cli_args& args)
{
    const std::string& in = args.operands[0];
    const std::string& out = args.operands[1];
    // The direction comes only from the two extensions, matched case-insensitively. Any other
    // pair, such as .zrn to .zrn, is a usage error.
    if (has_extension(in, ".zrn") && has_extension(out, ".webm")) {
        return zrn_to_webm(in, out);
    }
    if (has_extension(in, ".webm") && has_extension(out, ".zrn")) {
        return webm_to_zrn(in, out);
    }
    return cli_usage_error(syntax, "can't tell the direction: give a .zrn and a .webm file, in either order");
}
