// The check an Ogg Vorbis stream passes before Tremor sees it: each kind of
// damage, made on a good stream (with the page checksum made right again
// where the damage is to get past it), is refused with its reason; a movie
// whose track is damaged so is refused by the audio track with its code.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "decoder/zarn_audio_track.h"
#include "decoder/zarn_vorbis_check.h"
#include "track_fixtures.h"
#include "zarn_results.h"

using namespace tracks;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using bytes = std::vector<uint8_t>;

// Reads the whole file into memory. A file that can't be opened gives an empty vector, which the
// size assertion in each test then catches.
bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where each page starts.
std::vector<size_t> page_starts(const bytes& ogg)
{
    std::vector<size_t> starts;
    size_t at = 0;
    while (at + 27 <= ogg.size()) {
        starts.push_back(at);
        const size_t segments = ogg[at + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) {
            body += ogg[at + 27 + i];
        }
        at += 27 + segments + body;
    }
    return starts;
}

// The same sum as in page_starts, for a single page: header, lacing table and body.
size_t page_size(const bytes& ogg, size_t start)
{
    const size_t segments = ogg[start + 26];
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) {
        body += ogg[start + 27 + i];
    }
    return 27 + segments + body;
}

// The page checksum covers the whole page with its own field (bytes 22 to 25) read as zero.
void fix_crc(bytes* ogg, size_t start)
{
    // The field must be zeroed before the sum is taken, or the old checksum would be folded into
    // the new one.
    memset(ogg->data() + start + 22, 0, 4);
    const uint32_t crc = zarn_ogg_crc(0, ogg->data() + start, page_size(*ogg, start));
    memcpy(ogg->data() + start + 22, &crc, 4);
}

// Offset of the setup header: the second page holds the comment header and
// then the setup header (as libvorbis pages them).
size_t setup_offset(const bytes& ogg)
{
    const size_t page = page_starts(ogg)[1];
    const size_t segments = ogg[page + 26];
    size_t comment = 0;
    size_t i = 0;
    for (; i < segments; ++i) {
        comment += ogg[page + 27 + i];
        if (ogg[page + 27 + i] < 255) {
            break;
        }
    }
    return page + 27 + segments + comment;
}

// Sets `count` bits at bit `bit` of the setup header (LSB first).
void put_setup_bits(bytes* ogg, uint64_t bit, int count, uint32_t value)
{
    const size_t base = setup_offset(*ogg);
    for (int i = 0; i < count; ++i) {
        const uint64_t at = bit + static_cast<uint64_t>(i);
        uint8_t& byte = (*ogg)[base + at / 8];
        byte = static_cast<uint8_t>((byte & ~(1u << (at % 8))) | (((value >> i) & 1u) << (at % 8)));
    }
    fix_crc(ogg, page_starts(*ogg)[1]);
}

// Reads bits in the same low-bit-first order as put_setup_bits, with the first bit read becoming
// bit 0 of the result.
uint32_t get_setup_bits(const bytes& ogg, uint64_t bit, int count)
{
    const size_t base = setup_offset(ogg);
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t at = bit + static_cast<uint64_t>(i);
        value |= static_cast<uint32_t>((ogg[base + at / 8] >> (at % 8)) & 1u) << i;
    }
    return value;
}

// The first codebook starts after the packet type, "vorbis" and the book
// count (64 bits): sync 24, dimensions 16, entries 24, ordered 1, sparse 1,
// then the lengths. The test streams' first book is neither ordered nor
// sparse, so its first length (minus one) sits at bit 130.
constexpr uint64_t FIRST_LENGTH_BIT = 130;

// name becomes the test's name, spoil damages a good stream in place, and reason is a substring
// the refusal must contain.
struct damage_case {
    const char* name;
    std::function<void(bytes*)> spoil;
    const char* reason;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const damage_case& test, std::ostream* out)
{
    *out << test.name;
}

class DamagedStream : public testing::TestWithParam<damage_case> {};

// Each case starts from a stream that passes the check, so any refusal comes from the damage
// alone.
TEST_P(DamagedStream, IsRefusedWithItsReason)
{
    const damage_case& test = GetParam();
    bytes ogg = read_file(test_movie("stereo.zrn.a0.ogg"));
    ASSERT_GT(ogg.size(), 1000u);
    // A null reason means the stream was accepted.
    ASSERT_EQ(zarn_vorbis_check_stream(ogg.data(), ogg.size(), nullptr), nullptr) << "the good stream is refused";
    // Bits 128 and 129 are the first codebook's ordered and sparse flags. Both must be zero for
    // FIRST_LENGTH_BIT to land on a code length.
    ASSERT_EQ(get_setup_bits(ogg, 128, 2), 0u) << "the first codebook is ordered or sparse";
    test.spoil(&ogg);
    const char* reason = zarn_vorbis_check_stream(ogg.data(), ogg.size(), nullptr);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::string(reason).find(test.reason), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Check, DamagedStream,
    testing::Values(
        damage_case{"CapturePatternBroken", [](bytes* ogg) { (*ogg)[page_starts(*ogg)[2]] = 'X'; },
                    "bytes that are not a page"},
        damage_case{"UnknownVersion",
                    [](bytes* ogg) {
                        (*ogg)[page_starts(*ogg)[2] + 4] = 1;
                        // Byte 4 is the stream structure version. The checksum is made right again
                        // so the check reaches the version test instead of stopping at the
                        // checksum.
                        fix_crc(ogg, page_starts(*ogg)[2]);
                    },
                    "unknown version"},
        damage_case{"OneBitFlippedInAudio", [](bytes* ogg) { (*ogg)[page_starts(*ogg)[2] + 100] ^= 0x10; },
                    "bad checksum"},
        damage_case{"CutInsideTheLastPage", [](bytes* ogg) { ogg->resize(page_starts(*ogg).back() + 30); },
                    "runs past the end"},
        damage_case{"CutInsideASegmentTable", [](bytes* ogg) { ogg->resize(page_starts(*ogg).back() + 28); },
                    "segment table runs past"},
        damage_case{"PageMissing",
                    [](bytes* ogg) {
                        // The third page is cut out whole. The remaining pages keep valid
                        // checksums, so only the gap in page order is left to catch.
                        const std::vector<size_t> starts = page_starts(*ogg);
                        ASSERT_GE(starts.size(), 4u);
                        ogg->erase(ogg->begin() + static_cast<long>(starts[2]),
                                   ogg->begin() + static_cast<long>(starts[3]));
                    },
                    "missing or out of order"},
        damage_case{"ContinuationFlagWrong",
                    [](bytes* ogg) {
                        // Byte 5 holds the header type flags. Bit 0 marks a page that continues a
                        // packet from the previous page.
                        const size_t page = page_starts(*ogg)[2];
                        (*ogg)[page + 5] ^= 1;
                        fix_crc(ogg, page);
                    },
                    "continuation flag"},
        damage_case{"SecondStreamBegins",
                    [](bytes* ogg) {
                        // Bit 1 of the flags marks the first page of a stream, which is only
                        // allowed on the first page.
                        const size_t page = page_starts(*ogg)[2];
                        (*ogg)[page + 5] |= 2;
                        fix_crc(ogg, page);
                    },
                    "more than one stream"},
        damage_case{"GranuleGoesBack",
                    [](bytes* ogg) {
                        // Bytes 6 to 13 hold the granule position. Setting it to 1 on the last
                        // page puts it below the positions the earlier audio pages reached.
                        const std::vector<size_t> starts = page_starts(*ogg);
                        const size_t page = starts[starts.size() - 1];
                        const int64_t granule = 1;
                        memcpy(ogg->data() + page + 6, &granule, 8);
                        fix_crc(ogg, page);
                    },
                    "granule position is out of order"},
        damage_case{"NoChannels",
                    [](bytes* ogg) {
                        (*ogg)[page_starts(*ogg)[0] + 28 + 11] = 0;
                        // The first page starts at offset 0. Offset 28 skips the 27-byte header
                        // and its single lacing value, and 11 more bytes (packet type, "vorbis",
                        // version) reach the channel count.
                        fix_crc(ogg, 0);
                    },
                    "identification header is damaged"},
        damage_case{"CodeLengthLeavesTheTreeUnderFull",
                    [](bytes* ogg) {
                        // The 5-bit field stores the code length minus one, so it must stay below
                        // 31 for one to be added. A longer code covers less of the tree, leaving a
                        // gap in a tree that was full.
                        const uint32_t length = get_setup_bits(*ogg, FIRST_LENGTH_BIT, 5);
                        ASSERT_LT(length, 31u);
                        put_setup_bits(ogg, FIRST_LENGTH_BIT, 5, length + 1);
                    },
                    "under-full"},
        damage_case{"CodeLengthOverFillsTheTree",
                    [](bytes* ogg) { put_setup_bits(ogg, FIRST_LENGTH_BIT, 5, 0); },
                    "over-fill"},
        damage_case{"CodebookSyncBroken", [](bytes* ogg) { put_setup_bits(ogg, 64, 8, 0); }, "sync pattern"},
        damage_case{"Empty", [](bytes* ogg) { ogg->clear(); }, "no Ogg pages"}),
    [](const testing::TestParamInfo<damage_case>& info) { return std::string(info.param.name); });

// The flipped code length that made Tremor divide by zero: the movie's
// track is refused with its own code and line, before Tremor opens it.
TEST(DamagedTrack, IsRefusedBeforeTremorOpensIt)
{
    // This applies the same under-full damage as the parameterised case, to a stream placed inside
    // a movie.
    bytes ogg = read_file(test_movie("stereo.zrn.a0.ogg"));
    const uint32_t length = get_setup_bits(ogg, FIRST_LENGTH_BIT, 5);
    put_setup_bits(&ogg, FIRST_LENGTH_BIT, 5, length + 1);

    const std::vector<encoded_frame> frames = encode_frames(64, 48, 2, 1);
    zarn_writer_audio_track audio;
    audio.name = "Audio 1";
    audio.channels = 2;
    audio.sample_rate = 44100;
    audio.ogg_data = ogg;
    const std::string path = scratch_path("under_full.zrn");
    write_movie(path, 64, 48, frames, timestamps_every(400000, 2), {}, {audio});

    // The container opens; only the audio track's own validation refuses the data.
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    zarn_audio_track* track = nullptr;
    // Stderr is captured around the create call alone, so the log comparison sees just the line
    // the refusal prints.
    CaptureStderr();
    const int32_t result = zarn_audio_track_create(&track, &movie.headers.audio_track_headers[0], movie.file);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(result, ZARN_AUDIO_TRACK_ERROR_VALIDATE);
    // On refusal the out pointer stays null, so nothing is left to free.
    EXPECT_EQ(track, nullptr);
    EXPECT_EQ(log, "Zarn error: zarn_audio_track_create() : Couldn't validate audio track data: a codebook's code "
                   "lengths leave its Huffman tree under-full.\n");
}

}  // namespace
