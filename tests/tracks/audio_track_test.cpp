// The audio track: PCM equal to an independent Tremor decode, silence at and
// after the end, seeking, refusals at creation, and the in-memory source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <tremor/ivorbisfile.h>

#include "decoder/zarn_audio_track.h"
#include "track_fixtures.h"
#include "zarn_results.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using namespace tracks;

namespace {

// Size in bytes of each buffer given to zarn_audio_track_decode_block and of Tremor's read buffer.
// A frame is 2 bytes per channel, so the end of a block may not fit a whole frame: with six
// channels a frame is 12 bytes and 4096 % 12 = 4, leaving 4 spare bytes.
constexpr int32_t BLOCK = 4096;

// Lets unique_ptr release a track through zarn_audio_track_free, so no test path leaks one.
struct track_deleter {
    void operator()(zarn_audio_track* track) const { zarn_audio_track_free(track); }
};
using track_pointer = std::unique_ptr<zarn_audio_track, track_deleter>;

// Wraps whatever zarn_audio_track_create left in `track` so it is freed when it goes out of scope.
// When `result` is given, the creation code is copied there; the refusal tests need both the code
// and the pointer.
track_pointer create_track(opened_movie& movie, const zarn_track_header& header, int32_t* result = nullptr)
{
    // Starts as null so that a create call that leaves it untouched hands null to the wrapper.
    zarn_audio_track* track = nullptr;
    const int32_t code = zarn_audio_track_create(&track, &header, movie.file);
    if (result != nullptr) {
        *result = code;
    }
    return track_pointer(track);
}

// The whole PCM of an Ogg Vorbis file decoded with Tremor on its own,
// optionally after seeking to `seek_ms`; at most `limit` bytes.
std::vector<uint8_t> reference_pcm(const std::string& ogg_path, ogg_int64_t seek_ms = -1,
                                   size_t limit = SIZE_MAX)
{
    // Opened here because ov_open takes a FILE*; once ov_open succeeds, ov_clear closes it.
    FILE* file = fopen(ogg_path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << ogg_path;
    if (file == nullptr) {
        return {};
    }
    OggVorbis_File vorbis;
    // On failure ov_open has not taken the file, so it is closed here by hand.
    if (ov_open(file, &vorbis, nullptr, 0) < 0) {
        ADD_FAILURE() << "Tremor couldn't open " << ogg_path;
        fclose(file);
        return {};
    }
    // -1 is the default meaning no seek. Tremor's ov_time_seek takes milliseconds, which is why
    // callers convert seconds to milliseconds.
    if (seek_ms >= 0) {
        EXPECT_EQ(ov_time_seek(&vorbis, seek_ms), 0);
    }
    std::vector<uint8_t> pcm;
    char buffer[BLOCK];
    // Stops when `limit` bytes are collected, at the end of the stream (0), or on a read error
    // (negative); an error also ends the reference early.
    while (pcm.size() < limit) {
        int bitstream = 0;
        // Tremor returns interleaved 16-bit samples, the same layout the track writes into its
        // blocks.
        const long got = ov_read(&vorbis, buffer, BLOCK, &bitstream);
        if (got <= 0) {
            break;
        }
        pcm.insert(pcm.end(), buffer, buffer + got);
    }
    ov_clear(&vorbis);  // closes the file
    // The last read can pass `limit` by up to BLOCK - 1 bytes, so the result is cut back to
    // exactly `limit`. This lets the seek test compare buffers of equal length.
    pcm.resize(std::min(pcm.size(), limit));
    return pcm;
}

// Builds "<movie>.a<index>.ogg"; for example "stereo.zrn" with index 0 gives "stereo.zrn.a0.ogg".
std::string ogg_beside(const std::string& movie, int index)
{
    return movie + ".a" + std::to_string(index) + ".ogg";
}

// Decodes `blocks` blocks; returns their whole-frame parts one after the
// other and checks that the few bytes after the last whole frame of each
// block are zero.
std::vector<uint8_t> decode_blocks(zarn_audio_track* track, int32_t channels, int blocks)
{
    // Counts the bytes at the end of a block that cannot hold a whole frame. Stereo gives 4096 % 4
    // = 0, so there is no tail; six channels give 4096 % 12 = 4.
    const int32_t tail = BLOCK % (2 * channels);
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> block(BLOCK);
    for (int i = 0; i < blocks; ++i) {
        // Each block is prefilled with 0xA5 so that bytes the track leaves unwritten cannot pass
        // as silence. They fail the tail check and the comparison with Tremor.
        std::fill(block.begin(), block.end(), uint8_t{0xA5});
        EXPECT_EQ(zarn_audio_track_decode_block(track, block.data(), BLOCK), ZARN_OK);
        for (int32_t j = BLOCK - tail; j < BLOCK; ++j) {
            EXPECT_EQ(block[static_cast<size_t>(j)], 0) << "block " << i << " byte " << j;
        }
        // Only whole frames are appended, so the blocks joined together line up with Tremor's
        // continuous PCM.
        pcm.insert(pcm.end(), block.begin(), block.end() - tail);
    }
    return pcm;
}

// ----------------------------------------------------------------------------
// Decoding

struct stream_case {
    const char* movie;
    int track;
};

void PrintTo(const stream_case& test, std::ostream* out)
{
    *out << test.movie << " track " << test.track;
}

class AudioTrackDecode : public testing::TestWithParam<stream_case> {};

TEST_P(AudioTrackDecode, EqualsAnIndependentDecodeThenSilence)
{
    const stream_case& test = GetParam();
    const std::string path = test_movie(test.movie);
    const std::vector<uint8_t> expected = reference_pcm(ogg_beside(path, test.track));
    ASSERT_FALSE(expected.empty());

    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    const zarn_track_header& header = movie.headers.audio_track_headers[test.track];
    track_pointer track = create_track(movie, header);
    ASSERT_NE(track, nullptr);

    const int32_t channels = header.audio.channels;
    // Counts the useful bytes per block; for six channels that is 4096 - 4 = 4092.
    const size_t per_block = static_cast<size_t>(BLOCK - BLOCK % (2 * channels));
    // The truncated quotient covers the sound. The three extra blocks hold the rest of the last
    // partial block and at least two whole blocks after the end, which must all be silence.
    const int blocks = static_cast<int>(expected.size() / per_block) + 3;
    const std::vector<uint8_t> got = decode_blocks(track.get(), channels, blocks);
    ASSERT_GE(got.size(), expected.size());
    // Compares only the prefix; the assertion above makes sure `got` is long enough for it.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(expected.size()), got.end(),
                            [](uint8_t byte) { return byte == 0; }))
        << "the end of the stream is followed by silence";
    // Without this check, a track that wrote only zeros could pass the silence check whenever the
    // comparison above was also passed vacuously.
    EXPECT_TRUE(std::any_of(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(per_block),
                            [](uint8_t byte) { return byte != 0; }))
        << "the first block holds sound";
}

INSTANTIATE_TEST_SUITE_P(TestMovies, AudioTrackDecode,
                         testing::Values(stream_case{"stereo.zrn", 0}, stream_case{"mono.zrn", 0},
                                         stream_case{"six_channel.zrn", 0}, stream_case{"two_audio.zrn", 0},
                                         stream_case{"two_audio.zrn", 1}),
                         [](const testing::TestParamInfo<stream_case>& info) {
                             // gtest names allow only letters, digits and underscores, so the
                             // extension is dropped; for example "two_audio.zrn" with track 1
                             // becomes "two_audio_1".
                             std::string name = info.param.movie;
                             return name.substr(0, name.find('.')) + "_" + std::to_string(info.param.track);
                         });

// ----------------------------------------------------------------------------
// Seeking

struct seek_case {
    const char* name;
    const char* movie;
    int blocks_before;  // decoded before the seek
    double time;
    bool silent;        // at or past the end: silence
};

void PrintTo(const seek_case& test, std::ostream* out)
{
    *out << test.name;
}

class AudioTrackSeek : public testing::TestWithParam<seek_case> {};

TEST_P(AudioTrackSeek, ContinuesFromTheTimeSought)
{
    const seek_case& test = GetParam();
    const std::string path = test_movie(test.movie);
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    const zarn_track_header& header = movie.headers.audio_track_headers[0];
    const int32_t channels = header.audio.channels;
    track_pointer track = create_track(movie, header);
    ASSERT_NE(track, nullptr);

    // Decoding some blocks first makes set_time act on a track in mid-stream, not only on a fresh
    // one. The blocks decoded here are discarded.
    decode_blocks(track.get(), channels, test.blocks_before);
    EXPECT_EQ(zarn_audio_track_set_time(track.get(), test.time), ZARN_OK);
    const std::vector<uint8_t> got = decode_blocks(track.get(), channels, 2);

    // Past the end the track is silent; before the start it plays from it.
    std::vector<uint8_t> expected;
    if (test.silent) {
        expected.assign(got.size(), 0);
    } else {
        // A negative time is clamped to 0 and seconds become milliseconds (0.5 gives 500). The
        // reference is cut to got.size() so the two buffers compare byte for byte.
        expected = reference_pcm(ogg_beside(path, 0), static_cast<ogg_int64_t>(std::max(test.time, 0.0) * 1000),
                                 got.size());
    }
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);
}

INSTANTIATE_TEST_SUITE_P(
    Times, AudioTrackSeek,
    testing::Values(seek_case{"OneSecond", "stereo.zrn", 3, 1.0, false},
                    seek_case{"HalfASecondMono", "mono.zrn", 0, 0.5, false},
                    seek_case{"BackToTheStart", "six_channel.zrn", 5, 0.0, false},
                    seek_case{"BeyondTheEndIsSilent", "stereo.zrn", 3, 100.0, true},
                    seek_case{"NegativeStartsFromTheStart", "stereo.zrn", 3, -1.0, false}),
    [](const testing::TestParamInfo<seek_case>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------
// Creation failures

struct creation_failure {
    // Used as the test name and by PrintTo.
    const char* name;
    // Changes the movie file before its headers are read (may be null).
    std::function<void(const std::string& path, const movie_records& records)> spoil;
    // Changes the header handed to the track (may be null).
    std::function<void(zarn_track_header& header, const movie_records& records)> edit;
    // The result zarn_audio_track_create must return.
    int32_t code;
    // The sentence expected after the function prefix in the single stderr line.
    const char* sentence;
};

void PrintTo(const creation_failure& test, std::ostream* out)
{
    *out << test.name;
}

class AudioTrackRefuses : public testing::TestWithParam<creation_failure> {};

TEST_P(AudioTrackRefuses, WithItsCodeAndLineAndNoBigAllocation)
{
    const creation_failure& test = GetParam();
    // The spoil and edit steps work on a copy in scratch space, so the shared test movie stays
    // whole for the other tests.
    const std::string original = test_movie("stereo.zrn");
    const movie_records records = read_records(original);
    const std::string path = scratch_path("audio.zrn");
    ASSERT_TRUE(copy_file(original, path));
    if (test.spoil) {
        test.spoil(path, records);
    }
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    // A copy of the header, so that `edit` changes only what the track receives and not the
    // movie's own headers.
    zarn_track_header header = movie.headers.audio_track_headers[0];
    if (test.edit) {
        test.edit(header, records);
    }

    counting_memory memory;
    int32_t result = 0;
    // Capture covers only the create call, so `log` must be exactly its one error line.
    CaptureStderr();
    track_pointer track = create_track(movie, header, &result);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(result, test.code);
    EXPECT_EQ(track, nullptr);
    EXPECT_EQ(log, std::string("Zarn error: zarn_audio_track_create() : ") + test.sentence + "\n");
    // No single allocation made while `memory` lives may reach 64 MiB, even when the header claims
    // a huge data size.
    EXPECT_LT(counting_memory::largest, size_t{64} << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, AudioTrackRefuses,
    testing::Values(
        creation_failure{"SampleRateDiffersFromTheStream",
                         [](const std::string& path, const movie_records& records) {
                             // Written into the file before the headers are read, at offset 72 of
                             // the first audio track header. The reader takes the value as it is,
                             // and only track creation compares it with the stream.
                             const int32_t rate = 48000;
                             zarn_writer_patch(path.c_str(), records.audio_header_positions[0] + 72, &rate,
                                               sizeof(rate));
                         },
                         nullptr, ZARN_AUDIO_TRACK_ERROR_FORMAT_MISMATCH,
                         "Track header channels/sample rate doesn't match with track data channels/sample rate."},
        creation_failure{"ChannelsDifferFromTheStream", nullptr,
                         [](zarn_track_header& header, const movie_records&) { header.audio.channels = 1; },
                         ZARN_AUDIO_TRACK_ERROR_FORMAT_MISMATCH,
                         "Track header channels/sample rate doesn't match with track data channels/sample rate."},
        creation_failure{"DataSizeRunsPastTheEnd", nullptr,
                         [](zarn_track_header& header, const movie_records&) { header.audio.data_size = 0x7FFFFFF0u; },
                         ZARN_AUDIO_TRACK_ERROR_READ_DATA, "Track data runs past the end of the file."},
        creation_failure{"DataSizeOneMoreThanTheFileHolds", nullptr,
                         [](zarn_track_header& header, const movie_records& records) {
                             // One byte more than lies between data_position and the end of the
                             // file: the smallest size that overruns. A size one smaller would fit
                             // exactly.
                             header.audio.data_size =
                                 static_cast<uint32_t>(records.file_size - header.audio.data_position + 1);
                         },
                         ZARN_AUDIO_TRACK_ERROR_READ_DATA, "Track data runs past the end of the file."},
        creation_failure{"DataPositionPastTheEnd", nullptr,
                         [](zarn_track_header& header, const movie_records& records) {
                             // The data starts beyond the end of the file, so even one byte cannot
                             // be read.
                             header.audio.data_position = records.file_size + 10;
                             header.audio.data_size = 1;
                         },
                         ZARN_AUDIO_TRACK_ERROR_READ_DATA, "Track data runs past the end of the file."},
        creation_failure{"DataIsNoVorbisStream", nullptr,
                         [](zarn_track_header& header, const movie_records& records) {
                             // Points the track at a packet record instead of Ogg pages: the bytes
                             // are in the file but are not a Vorbis stream.
                             header.audio.data_position = records.packets[0].position;
                             header.audio.data_size = 200;
                         },
                         ZARN_AUDIO_TRACK_ERROR_VALIDATE,
                         "Couldn't validate audio track data: the Ogg data holds bytes that are not a page."}),
    [](const testing::TestParamInfo<creation_failure>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------
// The in-memory source Tremor reads through

struct mem_seek_case {
    const char* name;
    int64_t from;  // current position before the seek
    int64_t offset;
    int whence;
    int result;
    int64_t position;  // current position after
};

void PrintTo(const mem_seek_case& test, std::ostream* out)
{
    *out << test.name;
}

class MemFileSeek : public testing::TestWithParam<mem_seek_case> {};

TEST_P(MemFileSeek, KeepsTheCurrentPositionInRange)
{
    const mem_seek_case& test = GetParam();
    uint8_t data[10] = {};
    // The fields are, in order, the current position, the start and the size; the case's `from`
    // sets the starting position.
    zarn_mem_file file{data + test.from, data, 10};
    EXPECT_EQ(zarn_mem_file_seek(&file, test.offset, test.whence), test.result);
    EXPECT_EQ(file.current - file.start, test.position);
    EXPECT_EQ(zarn_mem_file_tell(&file), test.position);
}

// Every seek that would land outside [0, 10] returns -1 and leaves the position at the nearer end,
// including the INT64_MAX and INT64_MIN offsets that would overflow if simply added. An unknown
// whence returns -1 and leaves the position as it was.
INSTANTIATE_TEST_SUITE_P(
    Rules, MemFileSeek,
    testing::Values(mem_seek_case{"FromStart", 5, 3, SEEK_SET, 0, 3},
                    mem_seek_case{"FromStartToTheEnd", 0, 10, SEEK_SET, 0, 10},
                    mem_seek_case{"BeforeStartClampsToStart", 5, -1, SEEK_SET, -1, 0},
                    mem_seek_case{"PastTheEndClampsToTheEnd", 5, 11, SEEK_SET, -1, 10},
                    mem_seek_case{"FromCurrent", 3, 5, SEEK_CUR, 0, 8},
                    mem_seek_case{"FromCurrentBackBeforeStart", 3, -4, SEEK_CUR, -1, 0},
                    mem_seek_case{"FromEnd", 3, 0, SEEK_END, 0, 10},
                    mem_seek_case{"FromEndBack", 3, -10, SEEK_END, 0, 0},
                    mem_seek_case{"FromEndForward", 3, 1, SEEK_END, -1, 10},
                    mem_seek_case{"HugeOffsetDoesNotWrap", 3, INT64_MAX, SEEK_CUR, -1, 10},
                    mem_seek_case{"HugeNegativeOffsetDoesNotWrap", 3, INT64_MIN, SEEK_END, -1, 0},
                    mem_seek_case{"UnknownWhenceChangesNothing", 4, 1, 7, -1, 4}),
    [](const testing::TestParamInfo<mem_seek_case>& info) { return std::string(info.param.name); });

TEST(MemFileRead, CopiesWhatRemainsThenNothing)
{
    uint8_t data[30];
    for (int i = 0; i < 30; ++i) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    zarn_mem_file file{data + 20, data, 30};
    uint8_t buffer[100] = {};
    // With an item size of 1 the count returned is a byte count: 10 bytes remain from position 20
    // of 30, holding the values 21 to 30.
    EXPECT_EQ(zarn_mem_file_read(buffer, 1, 100, &file), 10u);
    EXPECT_EQ(buffer[0], 21);
    EXPECT_EQ(buffer[9], 30);
    // Nothing is written past the 10 bytes that remained.
    EXPECT_EQ(buffer[10], 0);
    EXPECT_EQ(zarn_mem_file_tell(&file), 30);
    // At the end, a read returns 0 items.
    EXPECT_EQ(zarn_mem_file_read(buffer, 1, 100, &file), 0u);
    EXPECT_EQ(zarn_mem_file_close(&file), 0);
}

}  // namespace
