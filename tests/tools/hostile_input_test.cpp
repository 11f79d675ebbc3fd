// Hostile inputs to the zrn commands, each made to hit one kind of fault:
// time arithmetic near the 64-bit limit, sizes a file claims but does not
// hold, and lengths that would make a command write without end. Each must
// end in exit status 1 and one reason line, within bounded memory and
// output, and (in the sanitizer builds) without a sanitizer report.
#include <gtest/gtest.h>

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

// One VP8 track, one cluster at `cluster_time` holding a SimpleBlock of
// `block_size` bytes, of which only the first few are in the file; the
// cluster's and segment's sizes agree with the block's claim.
std::string webm_file(uint64_t cluster_time, uint64_t block_size)
{
    const std::string header = element(0x1A45DFA3, element(0x4282, "webm"));
    const std::string info = element(0x1549A966, uint_element(0x2AD7B1, 1000000));
    const std::string video = element(0xE0, uint_element(0xB0, 64) + uint_element(0xBA, 48));
    const std::string track = element(0xAE, uint_element(0xD7, 1) + uint_element(0x83, 1) +
                                                 element(0x86, "V_VP8") + video);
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

std::string write_webm(const scratch_dir& dir, uint64_t cluster_time, uint64_t block_size)
{
    const std::string path = dir.path("in.webm");
    write_file(path, webm_file(cluster_time, block_size));
    return path;
}

// ---- The cases ----

struct hostile_case {
    const char* name;
    // Makes the input in `dir`; returns the command line and sets *named to
    // the file the error line must name.
    std::function<std::vector<std::string>(const scratch_dir& dir, std::string* named)> make;
    const char* reason;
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
    EXPECT_LT(run.peak_kib, 1 << 20) << "KiB at the peak";
    for (const auto& entry : std::filesystem::directory_iterator(dir.root)) {
        EXPECT_LT(entry.file_size(), uint64_t{16} << 20) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(hostile_cases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) { return info.param.name; });

}  // namespace
