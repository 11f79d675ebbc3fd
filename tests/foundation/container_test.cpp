// Payload scrambling and the byte layout of movies written by the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/zarn_crypt.h"
#include "common/zarn_file.h"
#include "common/zarn_format.h"
#include "movie_builder.h"
#include "scratch_dir.h"
#include "writer/zarn_writer.h"

namespace {

TEST(Crypt, ScramblesWithTheBlockLengthAndRestoresWhenAppliedTwice)
{
    // Three known bytes are scrambled in place; the fixed expected bytes pin the scrambling, so
    // any change to it fails here.
    uint8_t abc[] = {0x61, 0x62, 0x63};
    // The return value is the number of bytes processed.
    EXPECT_EQ(zarn_crypt_encrypt(abc, 3), 3);
    EXPECT_EQ(abc[0], 0x2F);
    EXPECT_EQ(abc[1], 0x0D);
    EXPECT_EQ(abc[2], 0xF3);

    uint8_t one[] = {0x00};
    zarn_crypt_encrypt(one, 1);
    EXPECT_EQ(one[0], 0x4C);

    // 300 bytes of i * 7 truncated to 8 bits; the length exceeds 256, so the pattern wraps.
    std::vector<uint8_t> block(300);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> copy = block;
    zarn_crypt_encrypt(copy.data(), 300);
    // Guards against a scrambler that leaves data unchanged, which would pass the round trip
    // trivially.
    EXPECT_NE(copy, block);
    EXPECT_EQ(zarn_crypt_decrypt(copy.data(), 300), 300);
    EXPECT_EQ(copy, block);

    uint8_t untouched[] = {1, 2};
    // Zero and negative lengths return 0 and must not touch the buffer.
    EXPECT_EQ(zarn_crypt_encrypt(untouched, 0), 0);
    EXPECT_EQ(zarn_crypt_encrypt(untouched, -5), 0);
    EXPECT_EQ(untouched[0], 1);
}

class Layout : public testing::Test {
protected:
    // Gives packet i the timestamp i * 400000 and marks only the first as a key frame, then
    // returns the offsets build_movie reports.
    zarn_movie_layout write(const zarn_writer_movie& movie, const std::vector<std::vector<uint8_t>>& payloads)
    {
        std::vector<movie_packet> packets;
        for (size_t i = 0; i < payloads.size(); ++i) {
            packets.push_back({static_cast<int64_t>(i) * 400000, i == 0, payloads[i]});
        }
        zarn_movie_layout layout;
        EXPECT_TRUE(build_movie(path, movie, packets, {}, &layout));
        return layout;
    }

    // Seeks, then reads sizeof(Record) raw bytes into a zeroed record, so a failed read yields
    // zeros as well as a failed expectation.
    template <typename Record>
    Record read_at(zarn_file* file, int64_t offset)
    {
        Record record{};
        EXPECT_EQ(zarn_fseek(file, offset, SEEK_SET), 0);
        EXPECT_EQ(zarn_fread(file, &record, sizeof(record), 1), 1u);
        return record;
    }

    scratch_dir scratch;
    // Declared after scratch so that scratch is constructed first; path's initializer calls into
    // it.
    const std::string path = scratch.path("layout.zrn");
};

TEST_F(Layout, VideoHeaderFollowsTheMovieHeaderWithoutAudio)
{
    zarn_writer_movie movie;
    movie.width = 64;
    movie.height = 48;
    movie.frame_rate_numerator = 25;
    const zarn_movie_layout layout = write(movie, {{1, 2, 3}});
    // Without audio, the video track header starts at 72, right after the movie header, and the
    // first packet starts 96 bytes later, at 168.
    EXPECT_EQ(layout.video_track_header, 72);
    EXPECT_EQ(layout.packet_headers.at(0), 72 + 96);
}

TEST_F(Layout, RecordsReadBackFieldByField)
{
    zarn_writer_movie movie;
    movie.width = 320;
    movie.height = 240;
    movie.frame_rate_numerator = 30000;
    movie.frame_rate_denominator = 1001;
    movie.video_name = "Video";
    movie.header_word = 0xCAFEF00D;
    zarn_writer_audio_track audio;
    audio.name = "Audio 1";
    audio.channels = 2;
    audio.sample_rate = 44100;
    audio.ogg_data.assign(1000, 0x5A);
    movie.audio_tracks.push_back(audio);
    const std::vector<uint8_t> payload = {10, 20, 30, 40, 50};
    const zarn_movie_layout layout = write(movie, {payload, {7, 7}});

    // 1168 = 72 + 96 (the audio track header) + 1000 (its data); the packet at 1264 adds the
    // 96-byte video track header.
    EXPECT_EQ(layout.video_track_header, 1168);
    EXPECT_EQ(layout.packet_headers.at(0), 1264);

    zarn_file* file = nullptr;
    // true opens for reading; the file-service test shows this maps to mode "rb".
    ASSERT_EQ(zarn_file_create(&file, path.c_str(), true), 0);
    const auto header = read_at<zarn_header>(file, 0);
    EXPECT_EQ(memcmp(header.magic, "KTW ZARN", 8), 0);
    EXPECT_EQ(header.frame_rate_numerator, 30000);
    EXPECT_EQ(header.frame_rate_denominator, 1001);
    EXPECT_EQ(header.audio_track_count, 1);
    EXPECT_EQ(header.video_track_count, 1);
    EXPECT_EQ(header.frame_blob_size, 5u) << "the largest payload";
    // One frame period is 10000000 * 1001 / 30000 = 333666 in integer math, so the duration is
    // 733666.
    EXPECT_EQ(header.duration, 400000 + 10000000LL * 1001 / 30000) << "last timestamp plus one frame period";
    EXPECT_EQ(header.width, 320);
    EXPECT_EQ(header.height, 240);

    const auto audio_header = read_at<zarn_track_header>(file, 72);
    EXPECT_STREQ(audio_header.name, "Audio 1");
    EXPECT_EQ(audio_header.audio.channels, 2);
    EXPECT_EQ(audio_header.audio.sample_rate, 44100);
    EXPECT_EQ(audio_header.audio.data_size, 1000u);
    std::vector<uint8_t> data(1000);
    // The track data is read straight after its header with no seek, which checks that it lies
    // directly behind the header.
    ASSERT_EQ(zarn_fread(file, data.data(), data.size(), 1), 1u);
    zarn_crypt_decrypt(data.data(), 1000);
    EXPECT_EQ(data, audio.ogg_data) << "track data is stored scrambled as one block";

    const auto video_header = read_at<zarn_track_header>(file, 1168);
    EXPECT_STREQ(video_header.name, "Video");
    EXPECT_EQ(video_header.video.width, 320);
    EXPECT_EQ(video_header.video.height, 240);
    EXPECT_EQ(video_header.video.header_word, 0xCAFEF00Du);

    const auto packet = read_at<zarn_packet_header>(file, 1264);
    EXPECT_EQ(packet.timestamp, 0);
    EXPECT_EQ(packet.size, 5u);
    EXPECT_EQ(packet.flags, PACKET_FLAG_KEY_FRAME);
    std::vector<uint8_t> frame(5);
    ASSERT_EQ(zarn_fread(file, frame.data(), frame.size(), 1), 1u);
    zarn_crypt_decrypt(frame.data(), 5);
    EXPECT_EQ(frame, payload);

    const auto second = read_at<zarn_packet_header>(file, layout.packet_headers.at(1));
    EXPECT_EQ(second.timestamp, 400000);
    EXPECT_EQ(second.flags, 0u);

    const auto end = read_at<zarn_packet_header>(file, layout.end_of_stream_header);
    EXPECT_EQ(end.flags, PACKET_FLAG_END_OF_STREAM);
    EXPECT_EQ(end.size, 0u);
    // The end-of-stream header is 16 bytes long and the last thing in the file.
    EXPECT_EQ(layout.end_of_stream_header + 16, layout.file_size);
    zarn_file_free(file);
}

}  // namespace
