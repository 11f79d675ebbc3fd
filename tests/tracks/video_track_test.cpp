// The video track: seeking through the key-frame index, decoding exactness
// against libvpx, the frame image layout, and refusal of broken streams.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "common/zarn_memory.h"
#include "decoder/zarn_video_track.h"
#include "track_fixtures.h"
#include "zarn_results.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using namespace tracks;

namespace {

constexpr int64_t SECOND = ZARN_TIME_UNITS_PER_SECOND;

struct track_deleter {
    void operator()(zarn_video_track* track) const { zarn_video_track_free(track); }
};
using track_pointer = std::unique_ptr<zarn_video_track, track_deleter>;

track_pointer create_track(opened_movie& movie, int32_t* result = nullptr)
{
    zarn_video_track* track = nullptr;
    const int32_t code = zarn_video_track_create(&track, &movie.decoder.video_track_headers[0], movie.file,
                                                 movie.decoder.header.frame_blob_size);
    if (result != nullptr) {
        *result = code;
    }
    return track_pointer(track);
}

// Every shown picture of a movie, decoded straight with libvpx from the
// payloads an independent reader finds; an empty entry for a hidden frame.
std::vector<picture_samples> reference_pictures(const std::string& path, const movie_records& records)
{
    vpx_codec_ctx_t decoder;
    EXPECT_EQ(vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
    std::vector<picture_samples> pictures;
    for (size_t i = 0; i < records.packets.size(); ++i) {
        const std::vector<uint8_t> payload = read_payload(path, records, i);
        EXPECT_EQ(vpx_codec_decode(&decoder, payload.data(), static_cast<unsigned int>(payload.size()), nullptr, 0),
                  VPX_CODEC_OK);
        vpx_codec_iter_t iterator = nullptr;
        const vpx_image_t* picture = vpx_codec_get_frame(&decoder, &iterator);
        pictures.push_back(picture != nullptr
                               ? visible_samples(picture, records.header.width, records.header.height)
                               : picture_samples{});
    }
    vpx_codec_destroy(&decoder);
    return pictures;
}

// Overwrites the visible samples of `image` with the complement of
// `expected`, so that a sample the copy misses cannot match by chance.
void spoil_image(vpx_image_t* image, const picture_samples& expected, int32_t width, int32_t height)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t columns = plane == 0 ? width : (width + 1) / 2;
        const int32_t rows = plane == 0 ? height : (height + 1) / 2;
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < columns; ++x) {
                image->planes[plane][y * image->stride[plane] + x] =
                    static_cast<uint8_t>(~expected.planes[plane][static_cast<size_t>(y * columns + x)]);
            }
        }
    }
}

// Index of the packet whose payload a read at `position` fetches, or -1.
int packet_of_payload_read(const movie_records& records, int64_t position)
{
    for (size_t i = 0; i < records.packets.size(); ++i) {
        if (records.packets[i].position + 16 == position) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// ----------------------------------------------------------------------------
// Seeking

struct seek_case {
    const char* name;
    const char* movie;
    double time;
    std::vector<int> decoded;  // packet indexes decoded, in order
    int next;                  // packet the file is left at; -1 for the end of stream
};

void PrintTo(const seek_case& test, std::ostream* out)
{
    *out << test.name;
}

class VideoTrackSeek : public testing::TestWithParam<seek_case> {};

TEST_P(VideoTrackSeek, DecodesFromTheLastKeyFrameUpToTheTarget)
{
    const seek_case& test = GetParam();
    const std::string path = test_movie(test.movie);
    const movie_records records = read_records(path);
    const std::vector<picture_samples> expected = reference_pictures(path, records);

    recording_files recording;
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);

    recording_files::reads.clear();
    ASSERT_EQ(zarn_video_track_set_time(track.get(), test.time), ZARN_OK);
    std::vector<int> decoded;
    for (const read_record& read : recording_files::reads) {
        const int packet = packet_of_payload_read(records, read.position);
        if (packet >= 0 && read.bytes == records.packets[static_cast<size_t>(packet)].header.size) {
            decoded.push_back(packet);
        }
    }
    EXPECT_EQ(decoded, test.decoded);

    const int last = test.decoded.back();
    EXPECT_EQ(track->packet_header.timestamp, records.packets[static_cast<size_t>(last)].header.timestamp);
    const int64_t next_position =
        test.next < 0 ? records.end_of_stream_position : records.packets[static_cast<size_t>(test.next)].position;
    EXPECT_EQ(zarn_ftell(movie.file), next_position);

    ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
    const picture_samples got = visible_samples(track->yuv_frame, records.header.width, records.header.height);
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(got.planes[plane], expected[static_cast<size_t>(last)].planes[plane]) << "plane " << plane;
    }

    if (test.next < 0) {
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
        EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Index, VideoTrackSeek,
    testing::Values(
        seek_case{"BetweenKeyFramesDecodesOnlyTheEarlierOne", "keyframes_only.zrn", 1.5, {1}, 2},
        seek_case{"ExactlyOnAKeyFrameDecodesOnlyIt", "keyframes_only.zrn", 2.0, {2}, 3},
        seek_case{"ZeroDecodesOnlyTheFirstPacket", "keyframes_only.zrn", 0.0, {0}, 1},
        seek_case{"NegativeDecodesOnlyTheFirstPacket", "keyint10s.zrn", -3.0, {0}, 1},
        seek_case{"MidGroupDecodesFromTheKeyFrame", "keyint10s.zrn", 8.5, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
        seek_case{"JustBeforeTheNextKeyFrameStopsAtIt", "keyint10s.zrn", 9.5,
                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
        seek_case{"OnTheSecondKeyFrameDecodesOnlyIt", "keyint10s.zrn", 10.0, {10}, 11},
        seek_case{"PastTheEndDecodesThroughTheLastPacket", "keyint10s.zrn", 50.0, {10, 11}, -1},
        seek_case{"NtscFrameTimes", "ntsc.zrn", 0.6, {10, 11, 12, 13, 14, 15, 16, 17}, 18}),
    [](const testing::TestParamInfo<seek_case>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------
// Decoding every packet

class VideoTrackDecode : public testing::TestWithParam<const char*> {};

TEST_P(VideoTrackDecode, EveryPictureEqualsADirectDecode)
{
    const std::string path = test_movie(GetParam());
    const movie_records records = read_records(path);
    const std::vector<picture_samples> expected = reference_pictures(path, records);
    const int32_t width = records.header.width;
    const int32_t height = records.header.height;

    int32_t key_frames = 0;
    for (const packet_record& packet : records.packets) {
        key_frames += (packet.header.flags & PACKET_FLAG_KEY_FRAME) != 0;
    }

    // The index grows between the decodes, as the worker grows it, with and
    // without positioned reads: decoding must not notice.
    for (const bool with_read_at : {true, false}) {
        SCOPED_TRACE(with_read_at ? "with read_at" : "without read_at");
        recording_files files(with_read_at);
        opened_movie movie(path);
        ASSERT_EQ(movie.result, ZARN_OK);
        track_pointer track = create_track(movie);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(zarn_ftell(movie.file), records.packets[0].position);
        EXPECT_EQ(track->keyframe_count, 1) << "creation reads the first packet only";
        EXPECT_FALSE(zarn_video_track_index_complete(track.get()));

        for (size_t i = 0; i < records.packets.size(); ++i) {
            ASSERT_EQ(zarn_video_track_scan_ahead(track.get(), 2), ZARN_OK);
            ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK) << "packet " << i;
            EXPECT_EQ(track->packet_header.timestamp, records.packets[i].header.timestamp);
            spoil_image(track->yuv_frame, expected[i], width, height);
            ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK) << "packet " << i;
            const picture_samples got = visible_samples(track->yuv_frame, width, height);
            for (int plane = 0; plane < 3; ++plane) {
                ASSERT_EQ(got.planes[plane], expected[i].planes[plane]) << "packet " << i << " plane " << plane;
            }
        }
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
        EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
        EXPECT_TRUE(zarn_video_track_index_complete(track.get()));
        EXPECT_EQ(track->keyframe_count, key_frames);
        EXPECT_EQ(track->packet_count, static_cast<int64_t>(records.packets.size()));
        EXPECT_EQ(track->stream_end, records.end_of_stream_position);
        EXPECT_EQ(track->stream_error, ZARN_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(TestMovies, VideoTrackDecode,
                         testing::Values("video_64x48.zrn", "video_65x49.zrn", "keyint10s.zrn", "ntsc.zrn",
                                         "stereo.zrn"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// ----------------------------------------------------------------------------
// Frame image layout

struct stride_case {
    int32_t width;
    int32_t luma_stride;
    int32_t chroma_stride;
};

void PrintTo(const stride_case& test, std::ostream* out)
{
    *out << "width " << test.width;
}

class VideoTrackStrides : public testing::TestWithParam<stride_case> {};

TEST_P(VideoTrackStrides, FollowTheRoundedUpWidth)
{
    const stride_case& test = GetParam();
    const std::string path = scratch_path("stride.zrn");
    write_movie(path, test.width, 18, encode_frames(test.width, 18, 1, 0), {0});
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->yuv_frame->fmt, VPX_IMG_FMT_I420);
    EXPECT_EQ(track->yuv_frame->stride[0], test.luma_stride);
    EXPECT_EQ(track->yuv_frame->stride[1], test.chroma_stride);
    EXPECT_EQ(track->yuv_frame->stride[2], test.chroma_stride);
    ASSERT_EQ(zarn_video_track_set_time(track.get(), 0.0), ZARN_OK);
    EXPECT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
}

INSTANTIATE_TEST_SUITE_P(Widths, VideoTrackStrides,
                         testing::Values(stride_case{320, 320, 160}, stride_case{321, 324, 162},
                                         stride_case{324, 324, 162}),
                         [](const testing::TestParamInfo<stride_case>& info) {
                             return "Width" + std::to_string(info.param.width);
                         });

// ----------------------------------------------------------------------------
// Streams refused at creation

struct broken_stream {
    const char* name;
    // Writes the movie at the path.
    std::function<void(const std::string&)> make;
    const char* scan_line;  // the scan's own line, before create's
};

void PrintTo(const broken_stream& test, std::ostream* out)
{
    *out << test.name;
}

class VideoTrackRefusesAtCreation : public testing::TestWithParam<broken_stream> {};

TEST_P(VideoTrackRefusesAtCreation, WithTheScansLineThenExamineTrack)
{
    const broken_stream& test = GetParam();
    const std::string path = scratch_path("broken.zrn");
    test.make(path);
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);

    counting_memory memory;
    int32_t result = 0;
    CaptureStderr();
    track_pointer track = create_track(movie, &result);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(result, ZARN_VIDEO_TRACK_ERROR_EXAMINE);
    EXPECT_EQ(track, nullptr);
    EXPECT_EQ(log, std::string("Zarn error: zarn_video_track_scan_for_key_frames() : ") + test.scan_line +
                       "\nZarn error: zarn_video_track_create() : Couldn't examine track.\n");
    EXPECT_LT(counting_memory::largest, size_t{64} << 20);
}

const std::vector<encoded_frame>& five_frames()
{
    static const std::vector<encoded_frame> frames = encode_frames(64, 48, 5, 0);
    return frames;
}

// Only the first packet is read at creation: a stream that breaks there has
// no first picture.
INSTANTIATE_TEST_SUITE_P(
    Streams, VideoTrackRefusesAtCreation,
    testing::Values(
        broken_stream{"FirstPacketLargerThanTheFrameBlob",
                      [](const std::string& path) {
                          zarn_writer_options options;
                          options.override_frame_blob_size = true;
                          options.frame_blob_size = static_cast<uint32_t>(five_frames()[0].data.size() - 1);
                          write_movie(path, 64, 48, five_frames(), timestamps_every(SECOND, 5), options);
                      },
                      "Packet is larger than the frame blob."},
        broken_stream{"FirstPacketIsEmpty",
                      [](const std::string& path) {
                          std::vector<encoded_frame> frames = five_frames();
                          frames[0].data.clear();
                          write_movie(path, 64, 48, frames, timestamps_every(SECOND, 5));
                      },
                      "Packet is empty."},
        broken_stream{"FirstPacketIsNoKeyFrame",
                      [](const std::string& path) {
                          std::vector<encoded_frame> frames = five_frames();
                          frames[0].key_frame = false;
                          write_movie(path, 64, 48, frames, timestamps_every(SECOND, 5));
                      },
                      "Stream doesn't start with a key frame."},
        broken_stream{"NoPacketAtAll",
                      [](const std::string& path) {
                          zarn_writer_options options;
                          options.override_frame_blob_size = true;
                          options.frame_blob_size = 100;
                          write_movie(path, 64, 48, {}, {}, options);
                      },
                      "Stream doesn't start with a key frame."},
        broken_stream{"FirstHeaderCutShort",
                      [](const std::string& path) {
                          // A frame blob that the cut file can still hold.
                          zarn_writer_options options;
                          options.override_frame_blob_size = true;
                          options.frame_blob_size = 64;
                          const zarn_movie_layout layout =
                              write_movie(path, 64, 48, five_frames(), timestamps_every(SECOND, 5), options);
                          zarn_writer_truncate(path.c_str(), layout.packet_headers[0] + 8);
                      },
                      "Couldn't read packet header."}),
    [](const testing::TestParamInfo<broken_stream>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------
// A broken packet deep in the stream

struct broken_later {
    const char* name;
    // Writes the movie; returns the position of the broken packet's header
    // (where its end-of-stream header would stand, for a missing one).
    std::function<int64_t(const std::string&)> make;
    int good_packets;  // decodable packets before the broken one
    int32_t scan_code;
    const char* scan_line;
    int32_t decode_code;
    const char* decode_line;
    // A payload that the end of the file cuts short is seen by the scan only
    // as the next header missing; decoding then meets the packet itself.
    bool decoding_meets_it_after_the_scan;
};

void PrintTo(const broken_later& test, std::ostream* out)
{
    *out << test.name;
}

// Eight frames at 0 .. 7 s, a key frame every second one.
const std::vector<encoded_frame>& eight_frames()
{
    static const std::vector<encoded_frame> frames = encode_frames(64, 48, 8, 2);
    return frames;
}

zarn_movie_layout write_eight(const std::string& path, const zarn_writer_options& options = {})
{
    return write_movie(path, 64, 48, eight_frames(), timestamps_every(SECOND, 8), options);
}

void patch_size(const std::string& path, int64_t header, uint32_t size)
{
    zarn_writer_patch(path.c_str(), header + 8, &size, sizeof(size));
}

std::string error_line(const char* function, const char* sentence)
{
    return std::string("Zarn error: ") + function + "() : " + sentence + "\n";
}

class VideoTrackBrokenLater : public testing::TestWithParam<broken_later> {
protected:
    void SetUp() override
    {
        const std::string intact = scratch_path("intact.zrn");
        write_eight(intact);
        pictures = reference_pictures(intact, read_records(intact));
        path = scratch_path("broken_later.zrn");
        broken_position = GetParam().make(path);
        movie = std::make_unique<opened_movie>(path);
        ASSERT_EQ(movie->result, ZARN_OK);
        track = create_track(*movie);
        ASSERT_NE(track, nullptr);
    }
    void decode_good_packets()
    {
        for (int i = 0; i < GetParam().good_packets; ++i) {
            ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK) << "packet " << i;
            EXPECT_EQ(track->packet_header.timestamp, i * SECOND);
        }
    }
    // At the end: decoding finds the end-of-stream quietly, again and again,
    // and the scan has nothing more to do.
    void expect_quiet_end()
    {
        CaptureStderr();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
            EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
        }
        EXPECT_EQ(zarn_video_track_scan_ahead(track.get(), 100), ZARN_OK);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_TRUE(zarn_video_track_index_complete(track.get()));
        for (int32_t i = 0; i < track->keyframe_count; ++i) {
            EXPECT_LT(track->keyframe_info[i].position, track->stream_end) << "key frame " << i;
        }
    }
    std::vector<picture_samples> pictures;
    std::string path;
    int64_t broken_position = 0;
    std::unique_ptr<opened_movie> movie;
    track_pointer track;
};

TEST_P(VideoTrackBrokenLater, TheScanMeetsItFirst)
{
    const broken_later& test = GetParam();
    CaptureStderr();
    EXPECT_EQ(zarn_video_track_scan_to_end(track.get()), test.scan_code);
    EXPECT_EQ(GetCapturedStderr(), error_line("zarn_video_track_scan_ahead", test.scan_line));
    EXPECT_TRUE(zarn_video_track_index_complete(track.get()));
    EXPECT_EQ(track->stream_error, test.scan_code);

    decode_good_packets();
    if (test.decoding_meets_it_after_the_scan) {
        CaptureStderr();
        EXPECT_EQ(zarn_video_track_decode_frame(track.get()), test.decode_code);
        EXPECT_EQ(GetCapturedStderr(), error_line("zarn_video_track_decode_frame", test.decode_line));
        EXPECT_EQ(track->stream_end, broken_position);
    }
    expect_quiet_end();
}

TEST_P(VideoTrackBrokenLater, DecodingMeetsItFirst)
{
    const broken_later& test = GetParam();
    decode_good_packets();
    CaptureStderr();
    EXPECT_EQ(zarn_video_track_decode_frame(track.get()), test.decode_code);
    EXPECT_EQ(GetCapturedStderr(), error_line("zarn_video_track_decode_frame", test.decode_line));
    EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
    EXPECT_EQ(track->stream_end, broken_position);
    EXPECT_EQ(track->stream_error, test.decode_code);
    EXPECT_EQ(zarn_ftell(movie->file), broken_position);
    expect_quiet_end();
}

TEST_P(VideoTrackBrokenLater, ASeekBeyondItEndsOnTheLastGoodPacket)
{
    const broken_later& test = GetParam();
    const int last = test.good_packets - 1;
    CaptureStderr();
    EXPECT_EQ(zarn_video_track_set_time(track.get(), 100.0), ZARN_OK);
    std::string expected_log = error_line("zarn_video_track_scan_ahead", test.scan_line);
    if (test.decoding_meets_it_after_the_scan) {
        expected_log += error_line("zarn_video_track_decode_frame", test.decode_line);
    }
    EXPECT_EQ(GetCapturedStderr(), expected_log);
    EXPECT_EQ(track->packet_header.timestamp, last * SECOND);
    ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
    const picture_samples got = visible_samples(track->yuv_frame, 64, 48);
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(got.planes[plane], pictures[static_cast<size_t>(last)].planes[plane]) << "plane " << plane;
    }
    expect_quiet_end();

    // Seeks before it still land where they did.
    ASSERT_EQ(zarn_video_track_set_time(track.get(), 1.5), ZARN_OK);
    EXPECT_EQ(track->packet_header.timestamp, SECOND);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VideoTrackBrokenLater,
    testing::Values(
        broken_later{"NoEndOfStreamHeader",
                     [](const std::string& path) {
                         zarn_writer_options options;
                         options.write_end_of_stream = false;
                         return write_eight(path, options).file_size;
                     },
                     8, ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER, "Couldn't read packet header.",
                     ZARN_VIDEO_TRACK_ERROR_READ_HEADER, "Couldn't read packet header.", false},
        broken_later{"PacketLargerThanTheFrameBlob",
                     [](const std::string& path) {
                         const zarn_movie_layout layout = write_eight(path);
                         patch_size(path, layout.packet_headers[5], 1u << 30);
                         return layout.packet_headers[5];
                     },
                     5, ZARN_VIDEO_TRACK_ERROR_SCAN_PACKET_TOO_LARGE, "Packet is larger than the frame blob.",
                     ZARN_VIDEO_TRACK_ERROR_PACKET_TOO_LARGE, "Packet is larger than the frame blob.", false},
        broken_later{"EmptyPacket",
                     [](const std::string& path) {
                         const zarn_movie_layout layout = write_eight(path);
                         patch_size(path, layout.packet_headers[3], 0);
                         return layout.packet_headers[3];
                     },
                     3, ZARN_VIDEO_TRACK_ERROR_SCAN_EMPTY_PACKET, "Packet is empty.",
                     ZARN_VIDEO_TRACK_ERROR_READ_DATA, "Couldn't read packet data.", false},
        broken_later{"KeyFramePayloadRunsPastTheEnd",
                     [](const std::string& path) {
                         // Within the frame blob, which the file could hold,
                         // but the payload would end past the file.
                         const zarn_movie_layout layout = write_eight(path);
                         const uint32_t blob = static_cast<uint32_t>(layout.file_size);
                         zarn_writer_patch(path.c_str(), offsetof(zarn_header, frame_blob_size), &blob, sizeof(blob));
                         patch_size(path, layout.packet_headers[4],
                                    static_cast<uint32_t>(layout.file_size - layout.packet_headers[4]));
                         return layout.packet_headers[4];
                     },
                     4, ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER, "Couldn't read packet header.",
                     ZARN_VIDEO_TRACK_ERROR_READ_DATA, "Couldn't read packet data.", true}),
    [](const testing::TestParamInfo<broken_later>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------
// The index as it grows

// Twenty frames at 0 .. 19 s, key frames at 0, 5, 10 and 15 s.
const std::vector<encoded_frame>& twenty_frames()
{
    static const std::vector<encoded_frame> frames = encode_frames(64, 48, 20, 5);
    return frames;
}

struct growing_seek_case {
    const char* name;
    int32_t scanned;  // packets scanned beyond the first before the seek; -1: all
    double time;
    std::vector<int> decoded;  // packet indexes decoded, in order
    int next;                  // packet the file is left at; -1 for the end of stream
};

void PrintTo(const growing_seek_case& test, std::ostream* out)
{
    *out << test.name;
}

class VideoTrackGrowingIndex : public testing::TestWithParam<growing_seek_case> {};

TEST_P(VideoTrackGrowingIndex, SeeksAnywhereFromAnyScannedPart)
{
    const growing_seek_case& test = GetParam();
    const std::string path = scratch_path("twenty.zrn");
    write_movie(path, 64, 48, twenty_frames(), timestamps_every(SECOND, 20));
    const movie_records records = read_records(path);
    const std::vector<picture_samples> expected = reference_pictures(path, records);
    const int64_t target = static_cast<int64_t>(test.time * SECOND);

    for (const bool with_read_at : {true, false}) {
        SCOPED_TRACE(with_read_at ? "with read_at" : "without read_at");
        recording_files files(with_read_at);
        opened_movie movie(path);
        ASSERT_EQ(movie.result, ZARN_OK);
        track_pointer track = create_track(movie);
        ASSERT_NE(track, nullptr);
        if (test.scanned < 0) {
            ASSERT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_OK);
        } else if (test.scanned > 0) {
            ASSERT_EQ(zarn_video_track_scan_ahead(track.get(), test.scanned), ZARN_OK);
        }
        const bool scan_needed = !zarn_video_track_index_complete(track.get()) && track->scan_timestamp < target;

        recording_files::reads.clear();
        recording_files::reads_at.clear();
        ASSERT_EQ(zarn_video_track_set_time(track.get(), test.time), ZARN_OK);
        std::vector<int> decoded;
        for (const read_record& read : recording_files::reads) {
            const int packet = packet_of_payload_read(records, read.position);
            if (packet >= 0 && read.bytes == records.packets[static_cast<size_t>(packet)].header.size) {
                decoded.push_back(packet);
            }
        }
        EXPECT_EQ(decoded, test.decoded);
        const int64_t next_position = test.next < 0 ? records.end_of_stream_position
                                                    : records.packets[static_cast<size_t>(test.next)].position;
        EXPECT_EQ(zarn_ftell(movie.file), next_position);
        ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
        const picture_samples got = visible_samples(track->yuv_frame, 64, 48);
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_EQ(got.planes[plane], expected[static_cast<size_t>(test.decoded.back())].planes[plane]);
        }

        // A seek within the scanned part reads no header ahead; one beyond
        // it has scanned on to its target first.
        EXPECT_EQ(!recording_files::reads_at.empty(), scan_needed && with_read_at);
        EXPECT_TRUE(track->scan_timestamp >= target || zarn_video_track_index_complete(track.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Seeks, VideoTrackGrowingIndex,
    testing::Values(
        growing_seek_case{"InsideTheScannedPart", 12, 3.5, {0, 1, 2, 3}, 4},
        growing_seek_case{"OnAScannedKeyFrame", 12, 10.0, {10}, 11},
        growing_seek_case{"OnTheLastScannedPacket", 12, 12.0, {10, 11, 12}, 13},
        growing_seek_case{"JustBeyondTheScannedPart", 12, 12.5, {10, 11, 12}, 13},
        growing_seek_case{"BeyondTheScannedPart", 12, 17.2, {15, 16, 17}, 18},
        growing_seek_case{"BeforeAnythingIsScanned", 0, -1.0, {0}, 1},
        growing_seek_case{"BeyondTheFirstPacketOnly", 0, 7.0, {5, 6, 7}, 8},
        growing_seek_case{"PastTheEndWithNothingScanned", 0, 100.0, {15, 16, 17, 18, 19}, -1},
        growing_seek_case{"PastTheEndFullyScanned", -1, 100.0, {15, 16, 17, 18, 19}, -1},
        growing_seek_case{"StartFullyScanned", -1, 0.0, {0}, 1}),
    [](const testing::TestParamInfo<growing_seek_case>& info) { return std::string(info.param.name); });

// An index that cannot grow stops the scan for good with one line, rather
// than failing again on every slice; seeks beyond it still land right,
// walking the packets from the last key frame it holds.
TEST(VideoTrackScan, AnIndexThatCannotGrowStopsTheScanOnce)
{
    // More key frames than the index's first allocation holds.
    const std::string path = scratch_path("many_keys.zrn");
    write_movie(path, 16, 16, encode_frames(16, 16, 300, 1), timestamps_every(SECOND, 300));
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);

    const zarn_memory_handlers no_growth = {free, malloc, [](void*, size_t) -> void* { return nullptr; }};
    zarn_set_memory_handlers(&no_growth);
    CaptureStderr();
    const int32_t result = zarn_video_track_scan_to_end(track.get());
    EXPECT_EQ(zarn_video_track_scan_ahead(track.get(), 100), ZARN_OK);
    const std::string log = GetCapturedStderr();
    const zarn_memory_handlers system = {free, malloc, realloc};
    zarn_set_memory_handlers(&system);

    EXPECT_EQ(result, ZARN_VIDEO_TRACK_ERROR_SCAN_ALLOCATE_INDEX);
    EXPECT_EQ(log, "Zarn error: zarn_video_track_scan_ahead() : Couldn't allocate keyframe info.\n");
    EXPECT_TRUE(zarn_video_track_index_complete(track.get()));
    EXPECT_EQ(track->stream_end, -1) << "the stream itself goes on";
    const int32_t indexed = track->keyframe_count;
    EXPECT_LT(indexed, 300);

    ASSERT_EQ(zarn_video_track_set_time(track.get(), 290.5), ZARN_OK);
    EXPECT_EQ(track->packet_header.timestamp, 290 * SECOND);
    EXPECT_EQ(track->keyframe_count, indexed);
    ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    EXPECT_EQ(track->packet_header.timestamp, 291 * SECOND);
}

// The scan reads each packet header once, with one positioned read when the
// file services offer it, and leaves decoding where it was either way.
TEST(VideoTrackScan, ReadsEachHeaderOnceAndLeavesDecodingWhereItWas)
{
    const std::string path = scratch_path("twenty.zrn");
    write_movie(path, 64, 48, twenty_frames(), timestamps_every(SECOND, 20));
    const movie_records records = read_records(path);
    std::vector<int64_t> headers_after_the_first;
    for (size_t i = 1; i < records.packets.size(); ++i) {
        headers_after_the_first.push_back(records.packets[i].position);
    }
    headers_after_the_first.push_back(records.end_of_stream_position);

    for (const bool with_read_at : {true, false}) {
        SCOPED_TRACE(with_read_at ? "with read_at" : "without read_at");
        recording_files files(with_read_at);
        opened_movie movie(path);
        ASSERT_EQ(movie.result, ZARN_OK);
        track_pointer track = create_track(movie);
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);

        recording_files::reads.clear();
        recording_files::reads_at.clear();
        recording_files::seeks = 0;
        EXPECT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_OK);
        std::vector<int64_t> header_reads;
        for (const read_record& read : with_read_at ? recording_files::reads_at : recording_files::reads) {
            EXPECT_EQ(read.bytes, sizeof(zarn_packet_header));
            header_reads.push_back(read.position);
        }
        EXPECT_EQ(header_reads, headers_after_the_first);
        if (with_read_at) {
            EXPECT_TRUE(recording_files::reads.empty());
            EXPECT_EQ(recording_files::seeks, 0);
        } else {
            // One seek to each header, one back to where decoding stands.
            EXPECT_EQ(recording_files::seeks, static_cast<int64_t>(header_reads.size()) + 1);
        }
        EXPECT_EQ(track->keyframe_count, 4);
        EXPECT_EQ(track->packet_count, 20);
        EXPECT_EQ(zarn_ftell(movie.file), records.packets[2].position);
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
        EXPECT_EQ(track->packet_header.timestamp, 2 * SECOND);
    }
}

// ----------------------------------------------------------------------------
// Failures while decoding

struct decode_failure {
    const char* name;
    // Writes the movie; then `spoil` may change the file after the track was
    // created (the scan has already accepted it).
    std::function<zarn_movie_layout(const std::string&)> make;
    std::function<void(const std::string&, const zarn_movie_layout&)> spoil;
    int good_packets;  // decoded fine before the failing one
    int32_t code;
    const char* line;
};

void PrintTo(const decode_failure& test, std::ostream* out)
{
    *out << test.name;
}

class VideoTrackDecodeFailure : public testing::TestWithParam<decode_failure> {};

TEST_P(VideoTrackDecodeFailure, ReturnsItsCodeAndLogsItsLine)
{
    const decode_failure& test = GetParam();
    const std::string path = scratch_path("decode.zrn");
    const zarn_movie_layout layout = test.make(path);
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);
    // The spoilt file is read through a fresh handle, so nothing the first
    // one buffered hides the change.
    zarn_file* spoilt = nullptr;
    if (test.spoil) {
        test.spoil(path, layout);
        ASSERT_EQ(zarn_file_create(&spoilt, path.c_str(), true), ZARN_OK);
        ASSERT_EQ(zarn_fseek(spoilt, zarn_ftell(movie.file), SEEK_SET), 0);
        track->file = spoilt;
    }
    for (int i = 0; i < test.good_packets; ++i) {
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK) << "packet " << i;
    }
    CaptureStderr();
    const int32_t result = zarn_video_track_decode_frame(track.get());
    EXPECT_EQ(GetCapturedStderr(), std::string("Zarn error: zarn_video_track_decode_frame() : ") + test.line + "\n");
    EXPECT_EQ(result, test.code);
    zarn_file_free(spoilt);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, VideoTrackDecodeFailure,
    testing::Values(
        decode_failure{"EmptyPacketThatIsNotTheEnd",
                       [](const std::string& path) {
                           std::vector<encoded_frame> frames = five_frames();
                           frames[1].data.clear();
                           return write_movie(path, 64, 48, frames, timestamps_every(SECOND, 5));
                       },
                       nullptr, 1, ZARN_VIDEO_TRACK_ERROR_READ_DATA, "Couldn't read packet data."},
        decode_failure{"PacketGrownPastTheFrameBlob",
                       [](const std::string& path) {
                           return write_movie(path, 64, 48, five_frames(), timestamps_every(SECOND, 5));
                       },
                       [](const std::string& path, const zarn_movie_layout& layout) {
                           const uint32_t size = 1u << 30;
                           zarn_writer_patch(path.c_str(), layout.packet_headers[1] + 8, &size, sizeof(size));
                       },
                       1, ZARN_VIDEO_TRACK_ERROR_PACKET_TOO_LARGE, "Packet is larger than the frame blob."},
        decode_failure{"GarbagePayload",
                       [](const std::string& path) {
                           std::vector<encoded_frame> frames = five_frames();
                           frames[0].data.assign(frames[0].data.size(), 0);
                           return write_movie(path, 64, 48, frames, timestamps_every(SECOND, 5));
                       },
                       nullptr, 0, ZARN_VIDEO_TRACK_ERROR_DECODE, "Couldn't decode frame."},
        // Refused from the key frame's own header, before libvpx sizes its
        // frames for it.
        decode_failure{"FrameOfAnotherSizeThanTheTrack",
                       [](const std::string& path) {
                           return write_movie(path, 64, 48, encode_frames(32, 32, 2, 0), timestamps_every(SECOND, 2));
                       },
                       nullptr, 0, ZARN_VIDEO_TRACK_ERROR_KEY_FRAME_SIZE,
                       "Key frame's picture size differs from the track's."}),
    [](const testing::TestParamInfo<decode_failure>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------
// Copying the picture out

TEST(VideoTrackFrameImage, SecondCopyWithoutDecodeFailsAndLeavesTheImage)
{
    opened_movie movie(test_movie("video_64x48.zrn"));
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
    const picture_samples first = visible_samples(track->yuv_frame, 64, 48);

    CaptureStderr();
    EXPECT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE);
    EXPECT_EQ(GetCapturedStderr(), "Zarn error: zarn_video_track_get_frame_image() : Couldn't get frame image.\n");
    const picture_samples second = visible_samples(track->yuv_frame, 64, 48);
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(second.planes[plane], first.planes[plane]);
    }
}

TEST(VideoTrackFrameImage, CopiesIntoAnotherImageOnce)
{
    opened_movie movie(test_movie("video_65x49.zrn"));
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);
    vpx_image_t* image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 65, 49, 4);
    ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    EXPECT_EQ(zarn_video_track_copy_frame_image(track.get(), image), ZARN_OK);
    EXPECT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE);
    CaptureStderr();
    EXPECT_EQ(zarn_video_track_copy_frame_image(track.get(), image), ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE);
    EXPECT_EQ(GetCapturedStderr(), "Zarn error: zarn_video_track_copy_frame_image() : Couldn't get frame image.\n");
    vpx_img_free(image);
}

// A frame that is decoded but not shown (the VP8 show_frame bit clear, as an
// alternate reference frame has it) yields no picture of its own.
TEST(VideoTrackHiddenFrame, SeekOntoItPresentsTheNextShownFrame)
{
    const std::string path = scratch_path("hidden.zrn");
    std::vector<encoded_frame> frames = five_frames();
    ASSERT_FALSE(frames[2].key_frame);
    frames[2].data[0] &= static_cast<uint8_t>(~0x10);
    write_movie(path, 64, 48, frames, timestamps_every(SECOND, 5));
    const movie_records records = read_records(path);
    const std::vector<picture_samples> expected = reference_pictures(path, records);
    ASSERT_TRUE(expected[2].planes[0].empty());

    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    }
    CaptureStderr();
    EXPECT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE);
    GetCapturedStderr();

    ASSERT_EQ(zarn_video_track_set_time(track.get(), 2.0), ZARN_OK);
    EXPECT_EQ(track->packet_header.timestamp, 3 * SECOND);
    EXPECT_EQ(zarn_ftell(movie.file), records.packets[4].position);
    ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
    const picture_samples got = visible_samples(track->yuv_frame, 64, 48);
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(got.planes[plane], expected[3].planes[plane]);
    }
}

}  // namespace
