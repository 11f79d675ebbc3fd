// Hostile inputs to the zrn commands, each made to hit one kind of fault:
// time arithmetic near the 64-bit limit, sizes a file claims but does not
// hold, and lengths that would make a command write without end. Each must
// end in exit status 1 and one reason line, within bounded memory and
// output, and (in the sanitizer builds) without a sanitizer report.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <ogg/ogg.h>
#include <ostream>
#include <string>
#include <vector>

#include "zrn_test_support.h"

namespace {

constexpr int64_t INT64_LIMIT = std::numeric_limits<int64_t>::max();

// ---- Ogg pages of a test movie's audio, with granule positions changed ----

struct ogg_page_span {
    size_t offset = 0;
    size_t header_size = 0;
    size_t body_size = 0;
};

std::vector<ogg_page_span> ogg_pages(const std::string& data)
{
    std::vector<ogg_page_span> pages;
    size_t at = 0;
    while (at + 27 <= data.size() && data.compare(at, 4, "OggS") == 0) {
        ogg_page_span page;
        page.offset = at;
        const size_t segments = static_cast<uint8_t>(data[at + 26]);
        page.header_size = 27 + segments;
        for (size_t i = 0; i < segments; ++i) {
            page.body_size += static_cast<uint8_t>(data[at + 27 + i]);
        }
        pages.push_back(page);
        at += page.header_size + page.body_size;
    }
    return pages;
}

// Sets the page's granule position and its checksum to match, so that only
// the granule is wrong.
void set_granule(std::string* data, const ogg_page_span& page, int64_t granule)
{
    for (int i = 0; i < 8; ++i) {
        (*data)[page.offset + 6 + i] = static_cast<char>(static_cast<uint64_t>(granule) >> (8 * i));
    }
    ogg_page view;
    view.header = reinterpret_cast<unsigned char*>(data->data() + page.offset);
    view.header_len = static_cast<long>(page.header_size);
    view.body = view.header + page.header_size;
    view.body_len = static_cast<long>(page.body_size);
    ogg_page_checksum_set(&view);
}

// A test movie's Ogg stream (of `channels` at `rate`), the granules of its
// last pages replaced by `granules`, as the audio track of a made-up movie.
std::string movie_with_granules(const scratch_dir& dir, const char* name, int32_t channels, int32_t rate,
                                const std::vector<int64_t>& granules)
{
    std::string ogg = read_file(test_movie_ogg(name, 0));
    const std::vector<ogg_page_span> pages = ogg_pages(ogg);
    EXPECT_GE(pages.size(), 2 + granules.size());
    const size_t first = pages.size() - granules.size();
    for (size_t i = 0; i < granules.size(); ++i) {
        set_granule(&ogg, pages[first + i], granules[i]);
    }
    fake_movie_setup setup;
    setup.ogg_data.assign(ogg.begin(), ogg.end());
    setup.audio_channels = channels;
    setup.audio_sample_rate = rate;
    return write_fake_movie(dir, setup).path;
}

std::string movie_with_times(const scratch_dir& dir, int64_t first_timestamp, int64_t duration)
{
    fake_movie_setup setup;
    setup.first_timestamp = first_timestamp;
    setup.duration = duration;
    return write_fake_movie(dir, setup).path;
}

// ---- A Vorbis stream whose setup header asks for large codebooks ----

// Writes Vorbis fields least significant bit first.
struct bit_writer {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void put(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i, ++bits) {
            if (bits % 8 == 0) {
                bytes.push_back(0);
            }
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (bits % 8));
        }
    }
};

int bit_length(uint32_t value)
{
    int bits = 0;
    for (; value != 0; value >>= 1) {
        ++bits;
    }
    return bits;
}

// A setup header of `books` one-dimensional codebooks of `entries` entries
// each, their code lengths given in the format's compact ordered form (a few
// bits for any number of entries) so that every tree is complete; then the
// smallest floor, residue, mapping and mode that use book 0.
std::vector<uint8_t> setup_header(uint32_t books, uint32_t entries)
{
    bit_writer out;
    for (char c : std::string("\x05vorbis", 7)) {
        out.put(static_cast<uint8_t>(c), 8);
    }
    out.put(books - 1, 8);
    // 2^L - entries codes of length L-1 and the rest of length L fill a tree.
    const int length = bit_length(entries - 1);
    const uint32_t shorter = (uint32_t{1} << length) - entries;
    for (uint32_t b = 0; b < books; ++b) {
        out.put(0x564342, 24);
        out.put(1, 16);        // dimensions
        out.put(entries, 24);  // entries
        out.put(1, 1);         // ordered
        out.put(static_cast<uint32_t>(length - 2), 5);
        out.put(shorter, bit_length(entries));
        out.put(entries - shorter, bit_length(entries - shorter));
        out.put(0, 4);  // no lookup table
    }
    out.put(0, 6);    // one time-domain entry
    out.put(0, 16);   // of type 0
    out.put(0, 6);    // one floor
    out.put(1, 16);   // of type 1
    out.put(0, 5);    // with no partitions
    out.put(0, 2);    // multiplier
    out.put(4, 4);    // range bits
    out.put(0, 6);    // one residue
    out.put(0, 16);   // of type 0
    out.put(0, 24);   // begin
    out.put(0, 24);   // end
    out.put(0, 24);   // partition size - 1
    out.put(0, 6);    // one classification
    out.put(0, 8);    // classification book 0
    out.put(0, 3);    // cascade: no books
    out.put(0, 1);
    out.put(0, 6);    // one mapping
    out.put(0, 16);   // of type 0
    out.put(0, 1);    // one submap
    out.put(0, 1);    // no coupling
    out.put(0, 2);    // reserved
    out.put(0, 8);    // submap 0: time, floor 0, residue 0
    out.put(0, 8);
    out.put(0, 8);
    out.put(0, 6);    // one mode
    out.put(0, 1);    // short blocks
    out.put(0, 16);
    out.put(0, 16);
    out.put(0, 8);    // mapping 0
    out.put(1, 1);    // framing
    return out.bytes;
}

std::vector<uint8_t> ogg_stream(const std::vector<std::vector<uint8_t>>& packets)
{
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    std::vector<uint8_t> out;
    auto take = [&](ogg_page* page) {
        out.insert(out.end(), page->header, page->header + page->header_len);
        out.insert(out.end(), page->body, page->body + page->body_len);
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet{};
        std::vector<uint8_t> bytes = packets[i];
        packet.packet = bytes.data();
        packet.bytes = static_cast<long>(bytes.size());
        packet.b_o_s = i == 0 ? 1 : 0;
        packet.e_o_s = i + 1 == packets.size() ? 1 : 0;
        packet.granulepos = i < 3 ? 0 : 128;
        packet.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        if (i != 1) {  // the comment header shares a page with the setup header
            while (ogg_stream_flush(&stream, &page) != 0) {
                take(&page);
            }
        }
    }
    ogg_stream_clear(&stream);
    return out;
}

// A mono 44100 Hz movie whose audio asks for `books` codebooks of
// `entries` entries, with one short audio packet.
std::string movie_with_codebooks(const scratch_dir& dir, uint32_t books, uint32_t entries)
{
    std::vector<uint8_t> identification = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 1, 0x44, 0xAC, 0, 0};
    identification.resize(28, 0);
    identification.push_back(0xB8);  // blocks of 256 and 2048 samples
    identification.push_back(1);     // framing
    const std::vector<uint8_t> comment = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    fake_movie_setup setup;
    setup.ogg_data = ogg_stream({identification, comment, setup_header(books, entries), {0}});
    setup.audio_channels = 1;
    setup.audio_sample_rate = 44100;
    return write_fake_movie(dir, setup).path;
}

// ---- Movies with one header field or the first packet replaced ----

// A fake movie (with its made-up audio track when `with_audio`) with the
// 32-bit field at `offset` set to `value`.
std::string movie_with_field(const scratch_dir& dir, bool with_audio, size_t offset, int32_t value)
{
    fake_movie_setup setup;
    setup.with_audio = with_audio;
    const std::string path = write_fake_movie(dir, setup).path;
    std::string data = read_file(path);
    for (size_t i = 0; i < 4; ++i) {
        data[offset + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
    }
    write_file(path, data);
    return path;
}

constexpr size_t FRAME_RATE_NUMERATOR_AT = offsetof(zarn_header, frame_rate_numerator);
constexpr size_t CHANNELS_AT = sizeof(zarn_header) + offsetof(zarn_track_header, audio.channels);
constexpr size_t SAMPLE_RATE_AT = sizeof(zarn_header) + offsetof(zarn_track_header, audio.sample_rate);

// A 64x48 movie whose first packet is a VP8 key frame header stating
// `width` x `height`, followed by zeros.
std::string movie_with_key_frame_size(const scratch_dir& dir, uint16_t width, uint16_t height)
{
    // Frame tag: key frame, version 0, shown, first partition of 20 bytes;
    // then the start code and the two sizes.
    std::vector<uint8_t> frame = {0x90, 0x02, 0x00, 0x9D, 0x01, 0x2A};
    for (uint16_t side : {width, height}) {
        frame.push_back(static_cast<uint8_t>(side));
        frame.push_back(static_cast<uint8_t>(side >> 8));
    }
    frame.resize(100, 0);
    fake_movie_setup setup;
    setup.first_payload = frame;
    return write_fake_movie(dir, setup).path;
}

// ---- A WebM file written element by element ----

std::string ebml_id(uint32_t id)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if ((id >> shift) != 0) {
            out.push_back(static_cast<char>(id >> shift));
        }
    }
    return out;
}

// A size as an 8-byte EBML number, so any size up to 2^56-2 can be claimed.
std::string ebml_size(uint64_t size)
{
    std::string out(1, '\x01');
    for (int shift = 48; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(size >> shift));
    }
    return out;
}

std::string element(uint32_t id, const std::string& body)
{
    return ebml_id(id) + ebml_size(body.size()) + body;
}

std::string uint_element(uint32_t id, uint64_t value)
{
    std::string body;
    for (int shift = 56; shift >= 0; shift -= 8) {
        body.push_back(static_cast<char>(value >> shift));
    }
    return element(id, body);
}

// One VP8 track (with a default frame duration in ns unless 0), one
// cluster at `cluster_time` holding a SimpleBlock of `block_size` bytes, of
// which only the first 12 are in the file; the cluster's and segment's sizes
// agree with the block's claim.
std::string webm_file(uint64_t cluster_time, uint64_t block_size, uint64_t default_duration = 0)
{
    const std::string header = element(0x1A45DFA3, element(0x4282, "webm"));
    const std::string info = element(0x1549A966, uint_element(0x2AD7B1, 1000000));
    const std::string video = element(0xE0, uint_element(0xB0, 64) + uint_element(0xBA, 48));
    const std::string duration = default_duration != 0 ? uint_element(0x23E383, default_duration) : "";
    const std::string track = element(0xAE, uint_element(0xD7, 1) + uint_element(0x83, 1) +
                                                 element(0x86, "V_VP8") + duration + video);
    const std::string tracks = element(0x1654AE6B, track);
    const std::string block_start = std::string("\x81\x00\x00\x80", 4) + std::string(8, '\x5A');
    const std::string timecode = uint_element(0xE7, cluster_time);
    const std::string block_head = ebml_id(0xA3) + ebml_size(block_size);
    const uint64_t cluster_size = timecode.size() + block_head.size() + block_size;
    const std::string cluster_head = ebml_id(0x1F43B675) + ebml_size(cluster_size);
    const uint64_t segment_size = info.size() + tracks.size() + cluster_head.size() + cluster_size;
    return header + ebml_id(0x18538067) + ebml_size(segment_size) + info + tracks + cluster_head + timecode +
           block_head + block_start;
}

std::string write_webm(const scratch_dir& dir, uint64_t cluster_time, uint64_t block_size,
                       uint64_t default_duration = 0)
{
    const std::string path = dir.path("in.webm");
    write_file(path, webm_file(cluster_time, block_size, default_duration));
    return path;
}

// ---- The cases ----

struct hostile_case {
    const char* name;
    // Makes the input in `dir`; returns the command line and sets *named to
    // the file the error line must name.
    std::function<std::vector<std::string>(const scratch_dir& dir, std::string* named)> make;
    const char* reason;
    // The most memory the command may take, MiB, and a part of a codec
    // line that must be among its lines with -v (empty for none).
    int64_t peak_mib = 1024;
    const char* codec_line = "";
};

void PrintTo(const hostile_case& c, std::ostream* out)
{
    *out << c.name;
}

const hostile_case hostile_cases[] = {
    // The last page claims nearly 2^63 samples: the WAV sizes must not
    // overflow, and the audio ends where the packets end.
    {"wav_size_from_huge_granule",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_granules(dir, "stereo", 2, 44100, {55872, INT64_LIMIT - 1});
         return std::vector<std::string>{"decode", *named, "--audio", dir.path("out.wav")};
     },
     "audio track 0: its audio ends after"},
    // A damaged page moves the stream's position 2^40 samples ahead, which
    // once made decode write silence without end.
    {"decode_audio_position_jumps_ahead",
     [](const scratch_dir& dir, std::string* named) {
         const int64_t ahead = int64_t{1} << 40;
         *named = movie_with_granules(dir, "six_channel", 6, 48000,
                                      {ahead + 47808, ahead + 64192, ahead + 80576, ahead + 95744, ahead + 96000});
         return std::vector<std::string>{"decode", *named, "--audio", dir.path("out.wav")};
     },
     "audio track 0: its audio ends after"},
    // Granules that leave no room for the packets' durations after them.
    {"ogg_granule_plus_packet_durations",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_granules(dir, "stereo", 2, 44100, {INT64_LIMIT - 10, INT64_LIMIT});
         return std::vector<std::string>{"remux", *named, dir.path("out.webm")};
     },
     "audio track 0: the Vorbis stream's granule positions are out of range"},
    // Timestamps in 100 ns units that overflow as nanoseconds.
    {"remux_timestamp_times_100",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_times(dir, INT64_LIMIT / 100 + 1, -1);
         return std::vector<std::string>{"remux", *named, dir.path("out.webm")};
     },
     "a video packet's timestamp is out of range"},
    {"remux_duration_times_100",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_times(dir, 0, INT64_LIMIT - 1);
         return std::vector<std::string>{"remux", *named, dir.path("out.webm")};
     },
     "the movie's duration is out of range"},
    // A cluster timecode whose product with the 1 ms TimecodeScale
    // overflows.
    {"webm_cluster_timecode_times_scale",
     [](const scratch_dir& dir, std::string* named) {
         *named = write_webm(dir, uint64_t{1} << 62, 12);
         return std::vector<std::string>{"remux", *named, dir.path("out.zrn")};
     },
     "damaged WebM file: a block's time is out of range"},
    // A file of 231 bytes whose block claims nearly 4 GiB.
    {"webm_block_claims_4_gib",
     [](const scratch_dir& dir, std::string* named) {
         *named = write_webm(dir, 0, 0xFFFFFF00);
         return std::vector<std::string>{"remux", *named, dir.path("out.zrn")};
     },
     "damaged WebM file: a frame runs past the end of the file"},
    // A 50-byte Y4M header of the largest picture size: refused before the
    // encoder is built for it.
    {"y4m_header_16383_square",
     [](const scratch_dir& dir, std::string* named) {
         *named = dir.path("in.y4m");
         write_file(*named, "YUV4MPEG2 W16383 H16383 F25:1 Ip A1:1 C420jpeg\nFRAME\n");
         return std::vector<std::string>{"create", "-o", dir.path("out.zrn"), "--video", *named};
     },
     "are too large to encode"},
    // A header and no picture: the encoder (some 400 MiB for this size) is
    // not built before the first picture has been read.
    {"y4m_header_4000_square_without_picture",
     [](const scratch_dir& dir, std::string* named) {
         *named = dir.path("in.y4m");
         write_file(*named, "YUV4MPEG2 W4000 H4000 F25:1 Ip A1:1 C420jpeg\nFRAME\n");
         return std::vector<std::string>{"create", "-o", dir.path("out.zrn"), "--video", *named};
     },
     "frame 0 is cut short", 128},
    // One codebook of 2^20-1 entries in 200 bytes: Tremor's set-up put an
    // array of 8 MiB on the stack.
    {"vorbis_codebook_of_a_million_entries",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_codebooks(dir, 1, (1u << 20) - 1);
         return std::vector<std::string>{"decode", *named, "--audio", dir.path("out.wav")};
     },
     "audio track 0: the sound data is not a valid Ogg Vorbis stream", 256,
     "a codebook is larger than any encoder writes"},
    // 256 codebooks of 65536 entries, each within the limit for one book:
    // together some 350 MiB of Tremor's tables.
    {"vorbis_codebooks_too_large_together",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_codebooks(dir, 256, 1u << 16);
         return std::vector<std::string>{"decode", *named, "--audio", dir.path("out.wav")};
     },
     "audio track 0: the sound data is not a valid Ogg Vorbis stream", 256,
     "the codebooks together are larger than any encoder writes"},
    // A 64x48 track whose first key frame states 16383x16383: libvpx would
    // allocate its frames for that size before decoding.
    {"vp8_key_frame_larger_than_its_track_check",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_key_frame_size(dir, 16383, 16383);
         return std::vector<std::string>{"check", *named};
     },
     "the codec can't open it", 128, "Key frame's picture size differs from the track's"},
    {"vp8_key_frame_larger_than_its_track_decode",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_key_frame_size(dir, 16383, 16383);
         return std::vector<std::string>{"decode", *named, "--video", dir.path("out.y4m")};
     },
     "a key frame's picture size differs from the video track's", 128},
    // Track header values the engine cannot live with, refused at open.
    {"audio_channels_zero",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_field(dir, true, CHANNELS_AT, 0);
         return std::vector<std::string>{"check", *named};
     },
     "an audio track's channel count is out of range", 128},
    {"audio_channels_negative",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_field(dir, true, CHANNELS_AT, -1);
         return std::vector<std::string>{"check", *named};
     },
     "an audio track's channel count is out of range", 128},
    // 2 * channels overflows 32 bits in the render's block arithmetic.
    {"audio_channels_above_2_to_the_30",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_field(dir, true, CHANNELS_AT, (1 << 30) + 1);
         return std::vector<std::string>{"check", *named};
     },
     "an audio track's channel count is out of range", 128},
    {"audio_sample_rate_zero",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_field(dir, true, SAMPLE_RATE_AT, 0);
         return std::vector<std::string>{"check", *named};
     },
     "an audio track's sample rate is out of range", 128},
    // 10^8 frames per second kept the worker busy for ever.
    {"frame_rate_of_a_hundred_million",
     [](const scratch_dir& dir, std::string* named) {
         *named = movie_with_field(dir, false, FRAME_RATE_NUMERATOR_AT, 100000000);
         return std::vector<std::string>{"check", *named};
     },
     "the movie's frame rate is above 1000 frames per second", 128},
    // A default frame duration of 1 ns: remux would write 10^9 frames per
    // second into the movie.
    {"webm_default_duration_of_one_ns",
     [](const scratch_dir& dir, std::string* named) {
         *named = write_webm(dir, 0, 12, 1);
         return std::vector<std::string>{"remux", *named, dir.path("out.zrn")};
     },
     "frame rate is above 1000 frames per second", 128},
};

class HostileInput : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileInput, FailsWithOneReasonLineWithinBounds)
{
    const hostile_case& c = GetParam();
    scratch_dir dir;
    std::string named;
    const std::vector<std::string> args = c.make(dir, &named);
    const zrn_run run = run_zrn(args);

    EXPECT_EQ(run.status, 1) << run.err;
    // One line of our own and nothing else (the codec's lines only show
    // with -v). A sanitizer's report would add lines of its own (and exit 1
    // as well).
    const std::vector<std::string> lines = split_lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("zrn: " + named + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_LT(run.peak_kib, c.peak_mib << 10) << "KiB at the peak";
    // The codec's own line shows where the fault was caught.
    if (*c.codec_line != '\0') {
        std::vector<std::string> verbose = {"-v"};
        verbose.insert(verbose.end(), args.begin(), args.end());
        const zrn_run told = run_zrn(verbose);
        EXPECT_NE(told.err.find(c.codec_line), std::string::npos) << told.err;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.root)) {
        EXPECT_LT(entry.file_size(), uint64_t{16} << 20) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(hostile_cases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return info.param.name; });

}  // namespace
