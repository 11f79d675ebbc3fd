// zrn extract and zrn remux, run as a user runs them. What they write is read
// back with readers of the test's own (a plain IVF parser, libogg's packet
// reader, libwebm's parser with a callback of the test's, mkvinfo and mkvmerge
// from mkvtoolnix) and held against the movie's records read one by one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ogg/ogg.h>
#include <string>
#include <vector>
#include <webm/callback.h>
#include <webm/file_reader.h>
#include <webm/webm_parser.h>

#include "formats/webm.h"
#include "movie_builder.h"
#include "writer/zarn_writer.h"
#include "zrn_test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

// Copies the characters of a string into a byte vector, so file contents read as text can be fed
// to the byte-based Ogg reader.
bytes to_bytes(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

bool program_exists(const char* name)
{
    // `command -v` exits 0 only when the shell finds the program, and its output is thrown away,
    // so only system()'s status decides the result.
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

// Runs a shell command line, returning its exit status and output.
int run_shell(const std::string& command, std::string* output)
{
    // Standard error is joined to the pipe, so the output also holds the program's complaints; the
    // caller's string is appended to, not cleared here.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        // -1 covers both a popen that failed and a command that did not exit normally, and no test
        // takes it as a success status.
        return -1;
    }
    char buffer[4096];
    size_t got = 0;
    // Reads in 4096-byte pieces until fread returns 0, so output of any length is gathered.
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output->append(buffer, got);
    }
    const int status = pclose(pipe);
    // A command ended by a signal is reported as -1, not as an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The one-line failure of a command: exit status 1, nothing but
// "zrn: FILE: reason" on standard error.
void expect_one_line_failure(const zrn_run& run, const std::string& file)
{
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = split_lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // rfind at position 0 only matches at the start, so the line must begin with the prefix; e.g.
    // for file "/tmp/a.webm" it must start with "zrn: /tmp/a.webm: ".
    EXPECT_EQ(lines[0].rfind("zrn: " + file + ": ", 0), 0u) << lines[0];
    // The line must be longer than the prefix, so a message with nothing after the colon fails.
    EXPECT_GT(lines[0].size(), ("zrn: " + file + ": ").size());
}

// ---- Ogg, read with libogg ----

struct ogg_packet_record {
    // Each packet's bytes are copied, because packet.packet points into libogg's buffers, which
    // are freed at the end of ogg_packets.
    bytes data;
    int64_t granule;  // of the page it ends, for the last packet on a page; else -1
};

// Splits a whole Ogg stream into its packets: all bytes go into one sync buffer at once, pages
// come out one by one, and each page's packets are drained before the next page goes in. Only the
// first page's serial number opens the stream state, so this reads single-stream files.
std::vector<ogg_packet_record> ogg_packets(const bytes& data)
{
    std::vector<ogg_packet_record> out;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // ogg_sync_buffer gives room for at least the requested size, so the whole input fits in one
    // copy.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(data.size()));
    memcpy(buffer, data.data(), data.size());
    ogg_sync_wrote(&sync, static_cast<long>(data.size()));
    ogg_stream_state stream;
    // The stream state can only be set up once the first page gives its serial number. This flag
    // tells whether there is anything to clear; empty input yields no pages and an empty result.
    bool started = false;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        // Only the last packet on a page carries that page's granule position; the others get -1
        // from libogg, as the record's field says.
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            out.push_back({bytes(packet.packet, packet.packet + packet.bytes), packet.granulepos});
        }
    }
    if (started) {
        ogg_stream_clear(&stream);
    }
    ogg_sync_clear(&sync);
    return out;
}

// An Ogg stream of the given packets, one page each.
bytes ogg_stream_of(const std::vector<bytes>& packets)
{
    bytes out;
    ogg_stream_state stream;
    // The serial number is arbitrary; nothing reads it back.
    ogg_stream_init(&stream, 1234);
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(packets[i].data());
        packet.bytes = static_cast<long>(packets[i].size());
        // The first packet opens the stream and the last closes it. Granule positions are all
        // zero, since no test here reads them.
        packet.b_o_s = i == 0;
        packet.e_o_s = i + 1 == packets.size();
        packet.granulepos = 0;
        packet.packetno = static_cast<int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        // Flushing after every packet puts each packet on its own page, instead of letting libogg
        // gather several on one page.
        while (ogg_stream_flush(&stream, &page) != 0) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    }
    ogg_stream_clear(&stream);
    return out;
}

// Gets one audio track's Ogg bytes straight from a .zrn file. Tracks follow the fixed file header,
// each a track header and then data_size bytes; e.g. for track 1, with track 0 holding 1000 bytes,
// the data starts at sizeof(zarn_header) + sizeof(zarn_track_header) + 1000 +
// sizeof(zarn_track_header).
bytes track_ogg(const reference_movie& movie, const std::string& path, size_t track)
{
    (void)movie;
    // read_reference_movie does not keep the audio data: take it from the file.
    const std::string file = read_file(path);
    const zarn_track_header& header = movie.audio_tracks[track];
    int64_t at = static_cast<int64_t>(sizeof(zarn_header));
    for (size_t i = 0; i < track; ++i) {
        at += static_cast<int64_t>(sizeof(zarn_track_header)) + movie.audio_tracks[i].audio.data_size;
    }
    at += static_cast<int64_t>(sizeof(zarn_track_header));
    bytes data(file.begin() + at, file.begin() + at + header.audio.data_size);
    const size_t n = data.size();
    for (size_t i = 0; i < n; ++i) {
        // Each stored byte is XORed with (n + 33 * i + 75) mod 256, where n is the track's length
        // and i the byte's place; e.g. with n = 1000, byte 0 is XORed with 1075 mod 256 = 51. XOR
        // undoes itself, so this turns the stored bytes into the Ogg stream that callers parse.
        data[i] ^= static_cast<uint8_t>((n + 33 * i + 75) % 256);
    }
    return data;
}

// ---- IVF ----

struct ivf_frame {
    // In ticks of the header's time base (scale / rate seconds), not in the movie's units.
    uint64_t timestamp;
    bytes data;
};
// The fields of a 32-byte IVF file header, with the frames that follow it.
struct ivf_file {
    std::string fourcc;
    int width = 0;
    int height = 0;
    uint32_t rate = 0;
    uint32_t scale = 0;
    // The header's length field; the frame-period test expects it to run to the end of the last
    // frame in ticks, so with gaps it is larger than frames.size().
    uint32_t frame_count = 0;
    std::vector<ivf_frame> frames;
};

// Reads `size` bytes at `at` as a little-endian number, starting from the last byte so each
// earlier byte ends up lower; e.g. the bytes 0x20 0x00 give 32. Callers make sure the bytes exist.
uint64_t le(const std::string& data, size_t at, int size)
{
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(data[at + static_cast<size_t>(i)]);
    }
    return value;
}

bool parse_ivf(const std::string& data, ivf_file* ivf)
{
    // Checks for at least 32 bytes, the "DKIF" signature, version 0 and a header length of 32
    // before reading any field, so the fixed offsets below stay in range.
    if (data.size() < 32 || data.compare(0, 4, "DKIF") != 0 || le(data, 4, 2) != 0 || le(data, 6, 2) != 32) {
        ADD_FAILURE() << "not an IVF file header";
        return false;
    }
    ivf->fourcc = data.substr(8, 4);
    ivf->width = static_cast<int>(le(data, 12, 2));
    ivf->height = static_cast<int>(le(data, 14, 2));
    ivf->rate = static_cast<uint32_t>(le(data, 16, 4));
    ivf->scale = static_cast<uint32_t>(le(data, 20, 4));
    ivf->frame_count = static_cast<uint32_t>(le(data, 24, 4));
    // Each frame is a 12-byte header (4-byte size, 8-byte timestamp) followed by its data, up to
    // the exact end of the file; a file that stops inside a header or a frame fails the test.
    for (size_t at = 32; at < data.size();) {
        if (data.size() - at < 12) {
            ADD_FAILURE() << "a frame header is cut short";
            return false;
        }
        const size_t size = le(data, at, 4);
        const uint64_t timestamp = le(data, at + 4, 8);
        at += 12;
        // Compares with the bytes left rather than computing at + size, so a huge size read from a
        // broken file can't wrap around.
        if (data.size() - at < size) {
            ADD_FAILURE() << "a frame is cut short";
            return false;
        }
        ivf->frames.push_back({timestamp, bytes(data.begin() + at, data.begin() + at + size)});
        at += size;
    }
    return true;
}

// ---- WebM, read with libwebm's parser ----

struct parsed_frame {
    uint64_t track;
    // One frame as the parser hands it out, with the fields of its block attached.
    int64_t timecode;  // absolute, in timecode units
    bool key_frame;
    bytes data;
};
struct parsed_webm {
    // Stays kOkPartial when the file could not be opened, and completed_ok rejects that status.
    webm::Status status{webm::Status::kOkPartial};
    std::string doc_type;
    webm::Info info;
    std::vector<webm::TrackEntry> tracks;
    std::vector<webm::CuePoint> cues;
    std::vector<parsed_frame> frames;
};

// A libwebm callback that fills a parsed_webm while the parser runs. The parser reports elements
// one at a time, so the cluster's time and the current block's fields are kept between calls and
// joined with the frame bytes in OnFrame.
class collector : public webm::Callback {
public:
    explicit collector(parsed_webm* out) : out_(out) {}
    webm::Status OnEbml(const webm::ElementMetadata&, const webm::Ebml& ebml) override
    {
        out_->doc_type = ebml.doc_type.value();
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override
    {
        out_->info = info;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry& entry) override
    {
        out_->tracks.push_back(entry);
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnCuePoint(const webm::ElementMetadata&, const webm::CuePoint& cue) override
    {
        out_->cues.push_back(cue);
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnClusterBegin(const webm::ElementMetadata&, const webm::Cluster& cluster,
                                webm::Action* action) override
    {
        // A cluster's timecode is the base for the relative timecodes of its blocks, so it is kept
        // until the next cluster begins.
        cluster_time_ = static_cast<int64_t>(cluster.timecode.value());
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnSimpleBlockBegin(const webm::ElementMetadata&, const webm::SimpleBlock& block,
                                    webm::Action* action) override
    {
        // Adding the cluster time makes the block's relative timecode absolute; e.g. a cluster at
        // 2000 and a block at 40 give 2040. kRead makes the parser go into the block, so OnFrame
        // gets its data.
        block_ = {block.track_number, cluster_time_ + block.timecode, block.is_key_frame, {}};
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnBlockBegin(const webm::ElementMetadata&, const webm::Block& block, webm::Action* action) override
    {
        // A plain Block carries no key-frame flag, so its frames are counted as key frames here.
        block_ = {block.track_number, cluster_time_ + block.timecode, true, {}};
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnFrame(const webm::FrameMetadata& metadata, webm::Reader* reader,
                         std::uint64_t* bytes_remaining) override
    {
        // Each frame starts as a copy of its block's fields, so all frames of a laced block share
        // the same track, time and key flag.
        parsed_frame frame = block_;
        frame.data.resize(metadata.size);
        uint64_t done = 0;
        // Reader::Read may return fewer bytes than asked for, so it is called until the whole
        // frame is in.
        while (done < metadata.size) {
            uint64_t got = 0;
            const webm::Status status = reader->Read(metadata.size - done, frame.data.data() + done, &got);
            done += got;
            // A read that stops short with an ok status means the file ended inside the frame.
            // That is returned as kEndOfFile, so the parse does not count as complete.
            if (!status.ok() || got == 0) {
                return status.ok() ? webm::Status(webm::Status::kEndOfFile) : status;
            }
        }
        *bytes_remaining = 0;
        // Setting bytes_remaining to 0 just above tells the parser the whole frame was consumed.
        out_->frames.push_back(std::move(frame));
        return webm::Status(webm::Status::kOkCompleted);
    }

private:
    parsed_webm* out_;
    int64_t cluster_time_ = 0;
    // The block being read, kept from its Begin call until its frames arrive.
    parsed_frame block_;
};

// Parses the file with a single Feed call, which runs until the file is read through or a callback
// or the reader fails; the returned status says which. A file that can't be opened fails the test
// and returns the default partial status.
parsed_webm parse_webm(const std::string& path)
{
    parsed_webm out;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "can't open " << path;
        return out;
    }
    webm::FileReader reader(file);
    webm::WebmParser parser;
    collector callback(&out);
    out.status = parser.Feed(&callback, &reader);
    return out;
}

// The three Vorbis headers from a Xiph-laced CodecPrivate.
std::vector<bytes> unlace(const bytes& data)
{
    std::vector<bytes> out;
    // The first byte is the packet count minus one; any value other than 2 means this is not three
    // headers. The empty result then fails the callers' check for 3.
    if (data.empty() || data[0] != 2) {
        return out;
    }
    size_t at = 1;
    size_t sizes[2] = {0, 0};
    // Each of the first two sizes is a run of 255s plus one last byte below 255; e.g. the bytes
    // 255, 30, 60 give sizes 285 and 60. The third size is not stored: it is whatever remains.
    for (size_t& size : sizes) {
        while (at < data.size() && data[at] == 255) {
            size += 255;
            at += 1;
        }
        size += at < data.size() ? data[at++] : 0;
    }
    // `at` never passes data.size(), so the subtraction can't wrap. The two stored sizes must fit
    // in what is left, or the slices below would run past the end.
    if (sizes[0] + sizes[1] > data.size() - at) {
        return out;
    }
    out.emplace_back(data.begin() + at, data.begin() + at + sizes[0]);
    at += sizes[0];
    out.emplace_back(data.begin() + at, data.begin() + at + sizes[1]);
    at += sizes[1];
    // The third header takes the rest of the data, which may be empty.
    out.emplace_back(data.begin() + at, data.end());
    return out;
}

// ---- Movies made for the failure cases ----

// Writes a movie with the given audio tracks and timestamps, its packets the
// VP8 frames of video_64x48.zrn.
bool write_movie(const std::string& path, const zarn_writer_movie& movie, const std::vector<int64_t>& timestamps)
{
    reference_movie source;
    // The payloads come from video_64x48, so a caller can give at most as many timestamps as that
    // movie has packets; source.packets.at throws past that.
    if (!read_reference_movie(test_movie("video_64x48"), &source)) {
        return false;
    }
    std::vector<movie_packet> packets;
    for (size_t i = 0; i < timestamps.size(); ++i) {
        const reference_packet& packet = source.packets.at(i);
        // Only the key-frame flag and the payload come from the source; the timestamps are the
        // caller's, which lets tests build movies whose times are off the frame grid.
        packets.push_back({timestamps[i], (packet.flags & PACKET_FLAG_KEY_FRAME) != 0, packet.payload});
    }
    return build_movie(path, movie, packets);
}

// A WebM file of the given tracks, made with the project's WebM writer, each
// track given a few frames of bytes.
bool write_webm(const std::string& path, const std::vector<webm_track>& tracks)
{
    std::string error;
    webm_writer writer;
    if (!webm_begin(&writer, path.c_str(), tracks, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    // One fixed 16-byte frame whose first bytes are set and the rest zero; every frame of every
    // track uses these same bytes.
    const uint8_t frame[16] = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a};
    for (int i = 0; i < 3; ++i) {
        for (const webm_track& track : tracks) {
            // Three frames per track, 40000000 apart (vp8_track's default_duration), placed track
            // by track at each time. Only the first frame of each track is marked as a key frame.
            if (!webm_add_frame(&writer, track.number, i * 40000000LL, i == 0, frame, sizeof(frame), 0, &error)) {
                ADD_FAILURE() << error;
                return false;
            }
        }
    }
    // The duration given is three such frame periods.
    return webm_finish(&writer, 120000000, &error);
}

// The base track for the foreign-track cases, each of which changes one field of it.
webm_track vp8_track()
{
    webm_track track;
    track.number = 1;
    track.type = WEBM_TRACK_TYPE_VIDEO;
    track.codec_id = "V_VP8";
    track.width = 64;
    track.height = 48;
    track.default_duration = 40000000;
    return track;
}

// Each test gets its own scratch_dir, and dir.path names files inside it, so different tests can
// use the same names such as "movie.webm".
class remux : public ::testing::Test {
protected:
    scratch_dir dir;
};

// ---- zrn extract ----

TEST_F(remux, extracted_audio_is_the_ogg_stream_that_went_in)
{
    const struct {
        const char* movie;
        int track;
    } cases[] = {{"stereo", 0}, {"mono", 0}, {"six_channel", 0}, {"two_audio", 0}, {"two_audio", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.movie) + " track " + std::to_string(c.track));
        const std::string out = dir.path("audio.ogg");
        // The output name is the same for every case; each case overwrites the file of the one
        // before.
        const zrn_run run = run_zrn({"extract", test_movie(c.movie), "--audio", out,
                                     "--audio-track", std::to_string(c.track)});
        ASSERT_EQ(run.status, 0) << run.err;
        // The extracted file must match, byte for byte, the Ogg stream the test movie was made
        // from.
        EXPECT_EQ(read_file(out), read_file(test_movie_ogg(c.movie, c.track)));
    }
}

TEST_F(remux, extracted_video_holds_the_movies_frames_on_its_frame_rate)
{
    const struct {
        const char* movie;
        uint32_t rate;
        uint32_t scale;
    } cases[] = {{"video_64x48", 25, 1}, {"video_65x49", 25, 1}, {"keyint10s", 1, 1}, {"ntsc", 30000, 1001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        const std::string movie_path = test_movie(c.movie);
        reference_movie movie;
        ASSERT_TRUE(read_reference_movie(movie_path, &movie));
        const std::string out = dir.path("video.ivf");
        const zrn_run run = run_zrn({"extract", movie_path, "--video", out});
        ASSERT_EQ(run.status, 0) << run.err;
        ivf_file ivf;
        ASSERT_TRUE(parse_ivf(read_file(out), &ivf));
        EXPECT_EQ(ivf.fourcc, "VP80");
        EXPECT_EQ(ivf.width, movie.header.width);
        EXPECT_EQ(ivf.height, movie.header.height);
        EXPECT_EQ(ivf.rate, c.rate);
        EXPECT_EQ(ivf.scale, c.scale);
        // These movies sit on the frame grid with no gaps, so the length in ticks equals the
        // packet count.
        EXPECT_EQ(ivf.frame_count, movie.packets.size());
        ASSERT_EQ(ivf.frames.size(), movie.packets.size());
        for (size_t i = 0; i < ivf.frames.size(); ++i) {
            // Frame i must be on tick i. Converted back at 100-ns units, ntsc's tick 1 gives
            // 10000000 * 1001 / 30000 = 333666 after integer division, and that must equal the
            // movie's own timestamp.
            EXPECT_EQ(ivf.frames[i].timestamp, i) << "frame " << i;
            EXPECT_EQ(ivf.frames[i].data, movie.packets[i].payload) << "frame " << i;
            // The tick, back in 100-ns units as the movie's times are made.
            EXPECT_EQ(static_cast<int64_t>(ivf.frames[i].timestamp * ZARN_TIME_UNITS_PER_SECOND * c.scale / c.rate),
                      movie.packets[i].timestamp);
        }
    }
}

// FFmpeg and mkvmerge take rate / scale as the frame rate and FFmpeg the
// length field as the length in ticks, so the time base is always one frame
// period (reduced) and the length runs to the end of the last frame; times
// off the frame grid go to the nearest tick, each later than the last.
TEST_F(remux, extracted_video_keeps_a_frame_period_time_base)
{
    const struct {
        const char* name;
        int32_t rate_numerator;
        int32_t rate_denominator;
        std::vector<int64_t> timestamps;
        uint32_t rate;
        uint32_t scale;
        std::vector<uint64_t> ticks;
        uint32_t length;
    } cases[] = {
        {"off_the_grid", 25, 1, {0, 400000, 410001, 1200000}, 25, 1, {0, 1, 2, 3}, 4},
        {"milliseconds_at_30", 30, 1, {0, 330000, 670000, 1000000}, 30, 1, {0, 1, 2, 3}, 4},
        {"rate_reduced", 12500, 1000, {0, 800000, 1600000}, 25, 2, {0, 1, 2}, 3},
        {"gap_kept", 25, 1, {0, 400000, 2000000}, 25, 1, {0, 1, 5}, 6},
    };
    // Traces: in off_the_grid, 410001 is 1.025 periods of 400000, so its nearest tick is 1; tick 1
    // is taken, so it goes to 2. In milliseconds_at_30, 670000 is 2.01 periods of 333333 and lands
    // on 2. rate_reduced's 12500/1000 reduces to 25/2, a period of 800000. gap_kept's 2000000
    // lands on tick 5, and the length is 6.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zarn_writer_movie setup = movie_description(64, 48);
        setup.frame_rate_numerator = c.rate_numerator;
        setup.frame_rate_denominator = c.rate_denominator;
        const std::string movie_path = dir.path("irregular.zrn");
        // Builds a movie whose packets carry exactly these timestamps, with the case's frame rate
        // in its header.
        ASSERT_TRUE(write_movie(movie_path, setup, c.timestamps));
        const std::string out = dir.path("video.ivf");
        const zrn_run run = run_zrn({"extract", movie_path, "--video", out});
        ASSERT_EQ(run.status, 0) << run.err;
        ivf_file ivf;
        ASSERT_TRUE(parse_ivf(read_file(out), &ivf));
        EXPECT_EQ(ivf.rate, c.rate);
        EXPECT_EQ(ivf.scale, c.scale);
        // The length is compared as the last tick plus one, not as the frame count.
        EXPECT_EQ(ivf.frame_count, c.length);
        ASSERT_EQ(ivf.frames.size(), c.ticks.size());
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            EXPECT_EQ(ivf.frames[i].timestamp, c.ticks[i]) << "frame " << i;
        }
    }
}

// A WebM from ffmpeg (millisecond times at 30 frames per second), remuxed and
// extracted: ffprobe reads the IVF's real frame rate and duration, and
// vpxdec decodes every picture. (vpxdec's Y4M header takes rate / (2 * scale)
// as the frame rate, a guess for files of early libvpx encoders that would
// contradict every other reader, so it is not asked for.)
TEST_F(remux, extracted_video_reads_right_in_ffprobe_and_vpxdec)
{
    // Each of the three tools is needed, so any one that is missing skips the test.
    for (const char* program : {"ffmpeg", "ffprobe", "vpxdec"}) {
        if (!program_exists(program)) {
            GTEST_SKIP() << program << " is not installed (Debian packages ffmpeg and vpx-tools)";
        }
    }
    const std::string webm = dir.path("ffmpeg.webm");
    std::string output;
    // 45 frames of ffmpeg's lavfi test source at 30 frames per second, 64x48, encoded to VP8 with
    // libvpx and a key frame every 15 frames.
    ASSERT_EQ(run_shell("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 45 "
                        "-c:v libvpx -g 15 -y '" + webm + "'",
                        &output),
              0)
        << output;
    const std::string movie = dir.path("movie.zrn");
    // The IVF under test comes from two zrn steps: WebM to movie, then movie to IVF.
    const zrn_run remuxed = run_zrn({"remux", webm, movie});
    ASSERT_EQ(remuxed.status, 0) << remuxed.err;
    const std::string ivf = dir.path("video.ivf");
    const zrn_run extracted = run_zrn({"extract", movie, "--video", ivf});
    ASSERT_EQ(extracted.status, 0) << extracted.err;

    output.clear();
    // ffprobe prints one key=value line each for the stream's r_frame_rate and the format's
    // duration.
    ASSERT_EQ(run_shell("ffprobe -v error -select_streams v:0 -show_entries format=duration:stream=r_frame_rate "
                        "-of default=noprint_wrappers=1 '" + ivf + "'",
                        &output),
              0)
        << output;
    EXPECT_NE(output.find("r_frame_rate=30/1\n"), std::string::npos) << output;
    const size_t at = output.find("duration=");
    ASSERT_NE(at, std::string::npos) << output;
    // 9 is the length of "duration=", so the number after it is read; 45 frames at 30 per second
    // make 1.5 seconds.
    EXPECT_NEAR(std::stod(output.substr(at + 9)), 1.5, 1e-3) << output;

    const std::string y4m = dir.path("video.y4m");
    output.clear();
    ASSERT_EQ(run_shell("vpxdec -o '" + y4m + "' '" + ivf + "'", &output), 0) << output;
    y4m_stream stream;
    ASSERT_TRUE(parse_y4m(read_file(y4m), &stream));
    // Padding the header with spaces makes " W64 H48 " match those two fields as whole tokens; the
    // frame rate fields are left unchecked, for the reason given above the test.
    EXPECT_NE((" " + stream.header + " ").find(" W64 H48 "), std::string::npos) << stream.header;
    // Every one of the 45 pictures must come out of the decoder.
    EXPECT_EQ(stream.pictures.size(), 45u);
}

// ---- zrn remux, .zrn to WebM ----

TEST_F(remux, webm_holds_the_movies_frames_and_packets)
{
    for (const char* name : {"video_64x48", "stereo", "two_audio", "ntsc"}) {
        SCOPED_TRACE(name);
        const std::string movie_path = test_movie(name);
        reference_movie movie;
        ASSERT_TRUE(read_reference_movie(movie_path, &movie));
        const std::string out = dir.path("movie.webm");
        const zrn_run run = run_zrn({"remux", movie_path, out});
        ASSERT_EQ(run.status, 0) << run.err;

        const parsed_webm webm = parse_webm(out);
        // The status code is printed when the parse did not complete.
        ASSERT_TRUE(webm.status.completed_ok()) << webm.status.code;
        EXPECT_EQ(webm.doc_type, "webm");
        // A timecode scale of 1000000 ns makes WebM times milliseconds. The movie's duration, in
        // 100-ns units, is divided by 10000 to match; e.g. 20000000 gives 2000.
        EXPECT_EQ(webm.info.timecode_scale.value(), 1000000u);
        EXPECT_DOUBLE_EQ(webm.info.duration.value(), static_cast<double>(movie.header.duration) / 10000);
        // Video must come first in the track list, then one entry per audio track in the movie's
        // order.
        ASSERT_EQ(webm.tracks.size(), 1 + movie.audio_tracks.size());
        const webm::TrackEntry& video = webm.tracks[0];
        EXPECT_EQ(video.codec_id.value(), "V_VP8");
        EXPECT_EQ(video.video.value().pixel_width.value(), static_cast<uint64_t>(movie.header.width));
        EXPECT_EQ(video.video.value().pixel_height.value(), static_cast<uint64_t>(movie.header.height));

        // Frames of all tracks are interleaved in the file, so the video frames are picked out by
        // track number.
        std::vector<const parsed_frame*> frames;
        for (const parsed_frame& frame : webm.frames) {
            if (frame.track == video.track_number.value()) {
                frames.push_back(&frame);
            }
        }
        ASSERT_EQ(frames.size(), movie.packets.size());
        size_t key_frames = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const reference_packet& packet = movie.packets[i];
            EXPECT_EQ(frames[i]->data, packet.payload) << "frame " << i;
            EXPECT_EQ(frames[i]->key_frame, (packet.flags & PACKET_FLAG_KEY_FRAME) != 0) << "frame " << i;
            // Movie times are rounded to the nearest millisecond: adding 5000 before dividing by
            // 10000 rounds halves up; e.g. 333667 becomes 338667 / 10000 = 33.
            EXPECT_EQ(frames[i]->timecode, (packet.timestamp + 5000) / 10000) << "frame " << i;
            key_frames += frames[i]->key_frame ? 1 : 0;
        }
        // One cue for every key frame, so players can seek to each.
        ASSERT_EQ(webm.cues.size(), key_frames);

        for (size_t t = 0; t < movie.audio_tracks.size(); ++t) {
            SCOPED_TRACE("audio track " + std::to_string(t));
            const webm::TrackEntry& track = webm.tracks[t + 1];
            EXPECT_EQ(track.codec_id.value(), "A_VORBIS");
            EXPECT_EQ(track.audio.value().channels.value(),
                      static_cast<uint64_t>(movie.audio_tracks[t].audio.channels));
            EXPECT_EQ(track.audio.value().sampling_frequency.value(), movie.audio_tracks[t].audio.sample_rate);
            // The source Ogg's first three packets are the Vorbis headers, which must match the
            // CodecPrivate as split by unlace. The remaining packets must equal the track's WebM
            // frames, in order.
            const std::vector<ogg_packet_record> ogg =
                ogg_packets(to_bytes(read_file(test_movie_ogg(name, static_cast<int>(t)))));
            // More than three packets means at least one audio packet follows the headers.
            ASSERT_GT(ogg.size(), 3u);
            const std::vector<bytes> headers = unlace(track.codec_private.value());
            ASSERT_EQ(headers.size(), 3u);
            for (size_t h = 0; h < 3; ++h) {
                EXPECT_EQ(headers[h], ogg[h].data) << "header " << h;
            }
            std::vector<bytes> packets;
            for (const parsed_frame& frame : webm.frames) {
                if (frame.track == track.track_number.value()) {
                    packets.push_back(frame.data);
                }
            }
            ASSERT_EQ(packets.size(), ogg.size() - 3);
            for (size_t p = 0; p < packets.size(); ++p) {
                EXPECT_EQ(packets[p], ogg[p + 3].data) << "packet " << p;
            }
        }
    }
}

TEST_F(remux, mkvinfo_reads_the_webm_file)
{
    if (!program_exists("mkvinfo")) {
        GTEST_SKIP() << "mkvinfo (mkvtoolnix) is not installed";
    }
    const struct {
        const char* movie;
        std::vector<std::string> lines;
    } cases[] = {
        {"video_64x48",
         {"Document type: webm", "Codec ID: V_VP8", "Pixel width: 64", "Pixel height: 48",
          "Default duration: 00:00:00.040000000 (25.000 frames/fields per second", "Duration: 00:00:02.000000000"}},
        {"two_audio",
         {"Codec ID: V_VP8", "Codec ID: A_VORBIS", "Sampling frequency: 44100", "Channels: 2",
          "Sampling frequency: 22050", "Channels: 1", "Name: Audio 2", "Duration: 00:00:02.000000000"}},
        {"ntsc", {"Default duration: 00:00:00.033366667 (29.970 frames/fields per second", "Duration: 00:00:01.001"}},
    };
    // Each expected line is searched for as a substring anywhere in mkvinfo's output, so order and
    // indentation don't matter, and a line may be cut short, as the default-duration lines are.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        const std::string out = dir.path("movie.webm");
        ASSERT_EQ(run_zrn({"remux", test_movie(c.movie), out}).status, 0);
        std::string info;
        ASSERT_EQ(run_shell("mkvinfo '" + out + "'", &info), 0) << info;
        for (const std::string& line : c.lines) {
            EXPECT_NE(info.find(line), std::string::npos) << "no \"" << line << "\" in\n" << info;
        }
        // An "Error" or "Warning" anywhere in the output fails the case, even when every expected
        // line is found.
        EXPECT_EQ(info.find("Error"), std::string::npos) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    }
}

// ---- Round trips ----

void expect_same_movie(const std::string& original_path, const std::string& copy_path, bool exact_audio_end)
{
    // Compares the header fields, every video packet, and each audio track's name, channels, rate
    // and Ogg packets. With exact_audio_end false, only the last packet's granule position is
    // skipped.
    reference_movie original;
    reference_movie copy;
    ASSERT_TRUE(read_reference_movie(original_path, &original));
    ASSERT_TRUE(read_reference_movie(copy_path, &copy));
    EXPECT_EQ(copy.header.width, original.header.width);
    EXPECT_EQ(copy.header.height, original.header.height);
    EXPECT_EQ(copy.header.frame_rate_numerator, original.header.frame_rate_numerator);
    EXPECT_EQ(copy.header.frame_rate_denominator, original.header.frame_rate_denominator);
    // Stops before indexing when the packet counts differ.
    ASSERT_EQ(copy.packets.size(), original.packets.size());
    for (size_t i = 0; i < copy.packets.size(); ++i) {
        EXPECT_EQ(copy.packets[i].timestamp, original.packets[i].timestamp) << "packet " << i;
        EXPECT_EQ(copy.packets[i].flags, original.packets[i].flags) << "packet " << i;
        EXPECT_EQ(copy.packets[i].payload, original.packets[i].payload) << "packet " << i;
    }
    ASSERT_EQ(copy.audio_tracks.size(), original.audio_tracks.size());
    for (size_t t = 0; t < copy.audio_tracks.size(); ++t) {
        SCOPED_TRACE("audio track " + std::to_string(t));
        EXPECT_STREQ(copy.audio_tracks[t].name, original.audio_tracks[t].name);
        EXPECT_EQ(copy.audio_tracks[t].audio.channels, original.audio_tracks[t].audio.channels);
        EXPECT_EQ(copy.audio_tracks[t].audio.sample_rate, original.audio_tracks[t].audio.sample_rate);
        // reference_movie doesn't hold the audio bytes, so each side's Ogg is read from its own
        // file.
        const std::vector<ogg_packet_record> a = ogg_packets(track_ogg(original, original_path, t));
        const std::vector<ogg_packet_record> b = ogg_packets(track_ogg(copy, copy_path, t));
        ASSERT_EQ(b.size(), a.size());
        for (size_t p = 0; p < a.size(); ++p) {
            EXPECT_EQ(b[p].data, a[p].data) << "packet " << p;
            // The last packet's granule position carries the samples that run past the end, and
            // only some sources keep that.
            if (p + 1 < a.size() || exact_audio_end) {
                EXPECT_EQ(b[p].granule, a[p].granule) << "packet " << p;
            }
        }
    }
}

TEST_F(remux, round_trip_through_webm_gives_the_movie_back)
{
    for (const char* name : {"video_64x48", "video_65x49", "keyint10s", "ntsc", "mono", "stereo", "six_channel",
                             "two_audio"}) {
        SCOPED_TRACE(name);
        const std::string original = test_movie(name);
        const std::string webm = dir.path("movie.webm");
        const std::string copy = dir.path("movie.zrn");
        zrn_run run = run_zrn({"remux", original, webm});
        ASSERT_EQ(run.status, 0) << run.err;
        run = run_zrn({"remux", webm, copy});
        ASSERT_EQ(run.status, 0) << run.err;
        // Passing true also compares the last granule position of each track.
        expect_same_movie(original, copy, true);
        // The duration too, and with it every byte: the writer and the Ogg
        // paging are the ones the movie was made with.
        EXPECT_EQ(read_file(copy), read_file(original));
    }
}

// Decodes both the source Ogg and the track extracted after a WebM round trip, and requires the
// same channels, rate and samples.
TEST_F(remux, round_trip_decodes_to_the_same_samples)
{
    const std::string webm = dir.path("movie.webm");
    const std::string copy = dir.path("movie.zrn");
    ASSERT_EQ(run_zrn({"remux", test_movie("two_audio"), webm}).status, 0);
    ASSERT_EQ(run_zrn({"remux", webm, copy}).status, 0);
    for (int track = 0; track < 2; ++track) {
        SCOPED_TRACE(track);
        const std::string ogg = dir.path("track.ogg");
        ASSERT_EQ(run_zrn({"extract", copy, "--audio", ogg, "--audio-track", std::to_string(track)}).status, 0);
        int channels[2] = {0, 0};
        int rates[2] = {0, 0};
        std::vector<int16_t> samples[2];
        ASSERT_TRUE(tremor_decode(test_movie_ogg("two_audio", track), &channels[0], &rates[0], &samples[0]));
        ASSERT_TRUE(tremor_decode(ogg, &channels[1], &rates[1], &samples[1]));
        EXPECT_EQ(channels[1], channels[0]);
        EXPECT_EQ(rates[1], rates[0]);
        EXPECT_EQ(samples[1].size(), samples[0].size());
        // A plain == inside EXPECT_TRUE keeps a mismatch from printing both sample vectors in
        // full.
        EXPECT_TRUE(samples[1] == samples[0]);
    }
}

// A WebM file made by another muxer (mkvmerge, from the streams zrn extract
// gives) comes in with the same frames, timestamps, rate and packets.
TEST_F(remux, webm_from_another_muxer_becomes_the_same_movie)
{
    if (!program_exists("mkvmerge")) {
        GTEST_SKIP() << "mkvmerge (mkvtoolnix) is not installed";
    }
    for (const char* name : {"stereo", "ntsc"}) {
        SCOPED_TRACE(name);
        const std::string original = test_movie(name);
        // Only stereo's audio is extracted and passed to mkvmerge; for ntsc, only the video is.
        const bool audio = std::string(name) == "stereo";
        const std::string ivf = dir.path("video.ivf");
        const std::string ogg = dir.path("audio.ogg");
        std::vector<std::string> extract = {"extract", original, "--video", ivf};
        if (audio) {
            extract.insert(extract.end(), {"--audio", ogg});
        }
        ASSERT_EQ(run_zrn(extract).status, 0);
        const std::string webm = dir.path("muxed.webm");
        std::string output;
        // mkvmerge -q --webm muxes the IVF, plus the Ogg when there is audio, into a WebM file.
        ASSERT_EQ(run_shell("mkvmerge -q --webm -o '" + webm + "' '" + ivf + "'" + (audio ? " '" + ogg + "'" : ""),
                            &output),
                  0)
            << output;
        const std::string copy = dir.path("movie.zrn");
        const zrn_run run = run_zrn({"remux", webm, copy});
        ASSERT_EQ(run.status, 0) << run.err;
        // mkvmerge keeps no record of the samples the last packet decodes
        // past the end, so the last granule position is left out.
        expect_same_movie(original, copy, false);
    }
}

// ---- Broken and foreign inputs ----

TEST_F(remux, cut_short_webm_is_refused)
{
    const std::string whole = dir.path("whole.webm");
    ASSERT_EQ(run_zrn({"remux", test_movie("two_audio"), whole}).status, 0);
    const std::string data = read_file(whole);
    // Cuts at 0, 3, 40 and 300 bytes, at half the file and one byte short of the end. Only the
    // empty file must be "not a WebM file"; every other cut must be reported as "cut short".
    for (size_t size : {size_t{0}, size_t{3}, size_t{40}, size_t{300}, data.size() / 2, data.size() - 1}) {
        SCOPED_TRACE(size);
        const std::string cut = dir.path("cut.webm");
        write_file(cut, data.substr(0, size));
        const zrn_run run = run_zrn({"remux", cut, dir.path("out.zrn")});
        expect_one_line_failure(run, cut);
        EXPECT_NE(run.err.find(size == 0 ? "not a WebM file" : "cut short"), std::string::npos) << run.err;
        // The output must not be openable: a refused input leaves no movie behind.
        EXPECT_FALSE(std::ifstream(dir.path("out.zrn")).good()) << "a half-written movie was left behind";
    }
}

TEST_F(remux, foreign_webm_tracks_are_refused)
{
    // Each case changes one thing from a file zrn accepts, so each refusal has a single cause.
    webm_track vp9 = vp8_track();
    vp9.codec_id = "V_VP9";
    webm_track opus;
    opus.number = 2;
    opus.type = WEBM_TRACK_TYPE_AUDIO;
    opus.codec_id = "A_OPUS";
    opus.sampling_frequency = 48000;
    opus.channels = 2;
    webm_track subtitles;
    subtitles.number = 2;
    // A track type that is neither video nor audio.
    subtitles.type = 0x11;
    subtitles.codec_id = "S_TEXT/WEBVTT";
    webm_track bad_vorbis = opus;
    bad_vorbis.codec_id = "A_VORBIS";
    // Valid Xiph lacing of three one-byte packets, 'x', 'y' and 'z' (count byte 2, sizes 1 and 1),
    // whose contents are not Vorbis headers.
    bad_vorbis.codec_private = {2, 1, 1, 'x', 'y', 'z'};
    const struct {
        const char* name;
        std::vector<webm_track> tracks;
        const char* reason;
    } cases[] = {
        {"vp9 video", {vp9}, "V_VP9 video; a movie holds VP8 video only"},
        {"opus audio", {vp8_track(), opus}, "A_OPUS audio; a movie holds Vorbis audio only"},
        {"subtitles", {vp8_track(), subtitles}, "neither video nor audio"},
        {"no video", {opus}, "A_OPUS"},
        {"vorbis without vorbis headers", {vp8_track(), bad_vorbis}, "not a Vorbis stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.path("foreign.webm");
        ASSERT_TRUE(write_webm(in, c.tracks));
        // libwebm reads the file through to the end, so the refusal must come from zrn's rules on
        // tracks, not from a broken file.
        ASSERT_TRUE(parse_webm(in).status.completed_ok());  // a well-formed file of its kind
        const zrn_run run = run_zrn({"remux", in, dir.path("out.zrn")});
        expect_one_line_failure(run, in);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

TEST_F(remux, audio_that_is_not_ogg_vorbis_is_refused)
{
    // Packets of a non-Vorbis codec that ogg_stream_of packs into a valid Ogg stream, so only a
    // check of the codec can refuse them.
    const bytes opus_head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0};
    const bytes opus_tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        bytes data;
        const char* reason;
    } cases[] = {
        {"ogg opus", ogg_stream_of({opus_head, opus_tags, {0xFC, 0xFF, 0xFE}}), "not a Vorbis stream"},
        {"not ogg", bytes(500, 0x5A), "Ogg"},
        {"empty", {}, "not an Ogg stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zarn_writer_movie movie = movie_description(64, 48);
        zarn_writer_audio_track track;
        track.name = "Audio 1";
        track.channels = 2;
        track.sample_rate = 48000;
        track.ogg_data = c.data;
        movie.audio_tracks.push_back(track);
        const std::string in = dir.path("foreign_audio.zrn");
        if (c.data.empty()) {
            // The writer cannot make an empty track: put its header in by hand.
            ASSERT_TRUE(write_movie(in, movie_description(64, 48), {0, 400000, 800000}));
            std::string file = read_file(in);
            zarn_track_header header{};
            header.type = ZARN_TRACK_TYPE_AUDIO;
            strcpy(header.name, "Audio 1");
            header.audio.channels = 2;
            header.audio.sample_rate = 48000;
            // The track header goes right after the file header, where tracks are stored (see
            // track_ogg); its zeroed data_size leaves the track empty.
            file.insert(sizeof(zarn_header), reinterpret_cast<const char*>(&header), sizeof(header));
            const int32_t count = 1;
            // The file header's audio_track_count is overwritten in place with 1, so the inserted
            // header is read as a track; the count is copied in the host's byte order.
            file.replace(offsetof(zarn_header, audio_track_count), sizeof(count),
                         reinterpret_cast<const char*>(&count), sizeof(count));
            write_file(in, file);
        } else {
            ASSERT_TRUE(write_movie(in, movie, {0, 400000, 800000}));
        }
        // Both commands that read audio must refuse the same track, and name it in their message.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"remux", in, dir.path("out.webm")},
              std::vector<std::string>{"extract", in, "--audio", dir.path("out.ogg")}}) {
            SCOPED_TRACE(args[0]);
            const zrn_run run = run_zrn(args);
            expect_one_line_failure(run, in);
            EXPECT_NE(run.err.find("audio track 0: "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        }
    }
}

TEST_F(remux, command_line_mistakes_are_usage_errors)
{
    const std::string movie = test_movie("video_64x48");
    // A missing output, an .mkv output, a .zrn made from a .zrn, extract with no stream asked for,
    // --audio-track with video only, and a negative track.
    const std::vector<std::vector<std::string>> cases = {
        {"remux", movie},
        {"remux", movie, dir.path("out.mkv")},
        {"remux", movie, dir.path("out.zrn")},
        {"extract", movie},
        {"extract", movie, "--video", dir.path("v.ivf"), "--audio-track", "0"},
        {"extract", movie, "--audio", dir.path("a.ogg"), "--audio-track", "-1"},
    };
    for (const std::vector<std::string>& args : cases) {
        // The last argument tells which case failed.
        SCOPED_TRACE(args.back());
        const zrn_run run = run_zrn(args);
        // Exit status 2 marks a usage error, apart from the 1 of a command that failed on its
        // input.
        EXPECT_EQ(run.status, 2) << run.err;
    }
    // A track the movie lacks is the movie's failing, not the command line's.
    expect_one_line_failure(run_zrn({"extract", movie, "--audio", dir.path("a.ogg")}), movie);
}

}  // namespace
