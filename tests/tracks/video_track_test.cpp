// The video track: seeking through the key-frame index, decoding exactness
// against libvpx, the frame image layout, and refusal of broken streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "common/zarn_memory.h"
#include "decoder/zarn_video_track.h"
#include "track_fixtures.h"
#include "unbuffered_files.h"
#include "zarn_results.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using namespace tracks;

namespace {

// Time units per second; timestamps in these tests are whole multiples of it, e.g. 17 * SECOND for
// the frame at 17 s.
constexpr int64_t SECOND = ZARN_TIME_UNITS_PER_SECOND;

// Lets unique_ptr free a track with zarn_video_track_free when a test leaves, a failed ASSERT
// included.
struct track_deleter {
    void operator()(zarn_video_track* track) const { zarn_video_track_free(track); }
};
using track_pointer = std::unique_ptr<zarn_video_track, track_deleter>;

// Creates a track over the movie's first video track header and its file, with the frame blob size
// from the main header. On failure the returned pointer is empty, and the code goes to `result`
// when one is given.
track_pointer create_track(opened_movie& movie, int32_t* result = nullptr)
{
    zarn_video_track* track = nullptr;
    const int32_t code = zarn_video_track_create(&track, &movie.headers.video_track_headers[0], movie.file,
                                                 movie.headers.header.frame_blob_size);
    if (result != nullptr) {
        *result = code;
    }
    return track_pointer(track);
}

// Every shown picture of a movie, decoded straight with libvpx from the
// payloads an independent reader finds; an empty entry for a hidden frame.
std::vector<picture_samples> reference_pictures(const std::string& path, const movie_records& records)
{
    // One decoder serves all packets in file order, since each VP8 frame after a key frame depends
    // on those before it. EXPECT is used rather than ASSERT because this function returns a value.
    vpx_codec_ctx_t decoder;
    EXPECT_EQ(vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK);
    std::vector<picture_samples> pictures;
    for (size_t i = 0; i < records.packets.size(); ++i) {
        // Payloads come from read_payload, so the reference depends on the track code in no way.
        const std::vector<uint8_t> payload = read_payload(path, records, i);
        EXPECT_EQ(vpx_codec_decode(&decoder, payload.data(), static_cast<unsigned int>(payload.size()), nullptr, 0),
                  VPX_CODEC_OK);
        vpx_codec_iter_t iterator = nullptr;
        // Only the first picture per packet is taken; vpx_codec_get_frame gives none for a frame
        // that is not shown, and that entry gets empty planes.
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
    // Writes only visible samples, in the dense order visible_samples uses, so
    // expected.planes[p][y * columns + x] maps to sample (x, y).
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t columns = plane == 0 ? width : (width + 1) / 2;
        const int32_t rows = plane == 0 ? height : (height + 1) / 2;
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < columns; ++x) {
                // The bitwise complement of a byte always differs from it, e.g. 71 becomes 184.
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
        // A payload read starts 16 bytes past its packet's header position, the offset
        // read_payload also uses. A header read starts at the position itself and so never
        // matches.
        if (records.packets[i].position + 16 == position) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The packets whose payloads the recorded sequential reads fetched whole, in
// the order read: the packets a seek decoded.
std::vector<int> decoded_packets(const movie_records& records)
{
    std::vector<int> decoded;
    // A read counts only when it starts at a payload and asks for that payload's whole size. With
    // keyint10s.zrn, a seek to 8.5 s yields 0 through 8.
    for (const read_record& read : recording_files::reads) {
        const int packet = packet_of_payload_read(records, read.position);
        if (packet >= 0 && read.bytes == records.packets[static_cast<size_t>(packet)].header.size) {
            decoded.push_back(packet);
        }
    }
    return decoded;
}

// Where packet `index` starts; -1 names the end-of-stream header.
int64_t packet_position(const movie_records& records, int index)
{
    // -1 matches the seek cases' `next` value for a file left at the end-of-stream header.
    return index < 0 ? records.end_of_stream_position : records.packets[static_cast<size_t>(index)].position;
}

// ----------------------------------------------------------------------------
// Seeking

struct seek_case {
    const char* name;
    const char* movie;
    // Seek target in seconds, passed to zarn_video_track_set_time.
    double time;
    std::vector<int> decoded;  // packet indexes decoded, in order
    int next;                  // packet the file is left at; -1 for the end of stream
};

// Lets gtest print a case by its name instead of its bytes.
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
    // The reference pictures are read with plain stdio before the recording services exist, so
    // they add no records.
    const std::vector<picture_samples> expected = reference_pictures(path, records);

    // Installed before the movie is opened and the track created, so the reads of both are
    // recorded.
    recording_files recording;
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);

    // Creation's reads are dropped; only what set_time reads is compared.
    recording_files::reads.clear();
    ASSERT_EQ(zarn_video_track_set_time(track.get(), test.time), ZARN_OK);
    EXPECT_EQ(decoded_packets(records), test.decoded);

    // The picture shown after a seek is the last packet decoded, so that packet's timestamp and
    // reference picture are checked.
    const int last = test.decoded.back();
    EXPECT_EQ(track->packet_header.timestamp, records.packets[static_cast<size_t>(last)].header.timestamp);
    // The file is left at the header of the packet after the target, ready for the next decode.
    EXPECT_EQ(zarn_ftell(movie.file), packet_position(records, test.next));

    ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
    const picture_samples got = visible_samples(track->yuv_frame, records.header.width, records.header.height);
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(got.planes[plane], expected[static_cast<size_t>(last)].planes[plane]) << "plane " << plane;
    }

    // A seek that decoded the last packet leaves the file at the end-of-stream header, so the next
    // decode must report end of stream.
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

    // Counted from the file's flags, to compare with the track's finished index.
    int32_t key_frames = 0;
    for (const packet_record& packet : records.packets) {
        key_frames += (packet.header.flags & PACKET_FLAG_KEY_FRAME) != 0;
    }

    // The index grows between the decodes, as the worker grows it, with and
    // without positioned reads: decoding must not notice.
    for (const bool with_read_at : {true, false}) {
        SCOPED_TRACE(with_read_at ? "with read_at" : "without read_at");
        // Each pass gets fresh services, a fresh file and a fresh track; the flag decides whether
        // positioned reads exist.
        recording_files files(with_read_at);
        opened_movie movie(path);
        ASSERT_EQ(movie.result, ZARN_OK);
        track_pointer track = create_track(movie);
        ASSERT_NE(track, nullptr);
        // After creation the file is back at the first packet's header and the index holds only
        // the first key frame.
        EXPECT_EQ(zarn_ftell(movie.file), records.packets[0].position);
        EXPECT_EQ(track->keyframe_count, 1) << "creation reads the first packet only";
        EXPECT_FALSE(zarn_video_track_index_complete(track.get()));

        for (size_t i = 0; i < records.packets.size(); ++i) {
            // Two more headers are scanned before each decode, so the index grows while decoding
            // goes on, as it would under a background worker.
            ASSERT_EQ(zarn_video_track_scan_ahead(track.get(), 2), ZARN_OK);
            ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK) << "packet " << i;
            EXPECT_EQ(track->packet_header.timestamp, records.packets[i].header.timestamp);
            // The image is first set to the complement of the expected picture, so a sample that
            // get_frame_image fails to write cannot pass.
            spoil_image(track->yuv_frame, expected[i], width, height);
            ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK) << "packet " << i;
            const picture_samples got = visible_samples(track->yuv_frame, width, height);
            for (int plane = 0; plane < 3; ++plane) {
                ASSERT_EQ(got.planes[plane], expected[i].planes[plane]) << "packet " << i << " plane " << plane;
            }
        }
        // One decode past the last packet meets the end-of-stream header. Only then must the index
        // be complete, with counts and end position matching the independent reader.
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
                             // Cases are named by the file name up to its first dot, e.g.
                             // video_64x48.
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
    // A one-frame movie 18 rows high: encode_frames(width, 18, 1, 0) gives a single key frame,
    // written at time 0.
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

// The cases expect a luma stride equal to the width rounded up to a multiple of four and a chroma
// stride of half that: 321 gives 324 and 162, while 320 and 324 stay as they are.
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
    // The broken file still has readable main and track headers, so only track creation is
    // refused.
    test.make(path);
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);

    // Counting starts here, so the bound below applies only to what creation asks for.
    counting_memory memory;
    int32_t result = 0;
    CaptureStderr();
    track_pointer track = create_track(movie, &result);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(result, ZARN_VIDEO_TRACK_ERROR_EXAMINE);
    EXPECT_EQ(track, nullptr);
    // Two lines are expected in this order: the scan's own reason, then create's general one.
    EXPECT_EQ(log, std::string("Zarn error: zarn_video_track_scan_for_key_frames() : ") + test.scan_line +
                       "\nZarn error: zarn_video_track_create() : Couldn't examine track.\n");
    // No single request may reach 64 MiB (64 << 20 bytes).
    EXPECT_LT(counting_memory::largest, size_t{64} << 20);
}

const std::vector<encoded_frame>& five_frames()
{
    // Encoded once per run and shared by the cases: five 64 x 48 frames, of which only frame 0 is
    // a key frame.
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
                          // The frame blob is one byte smaller than the first packet's payload, so
                          // that packet alone breaks the limit.
                          options.frame_blob_size = static_cast<uint32_t>(five_frames()[0].data.size() - 1);
                          write_movie(path, 64, 48, five_frames(), timestamps_every(SECOND, 5), options);
                      },
                      "Packet is larger than the frame blob."},
        broken_stream{"FirstPacketIsEmpty",
                      [](const std::string& path) {
                          std::vector<encoded_frame> frames = five_frames();
                          // Frame 0 keeps its key flag but gets an empty payload.
                          frames[0].data.clear();
                          write_movie(path, 64, 48, frames, timestamps_every(SECOND, 5));
                      },
                      "Packet is empty."},
        broken_stream{"FirstPacketIsNoKeyFrame",
                      [](const std::string& path) {
                          std::vector<encoded_frame> frames = five_frames();
                          // Only the packet's key flag is cleared; the payload is still the
                          // encoder's key frame.
                          frames[0].key_frame = false;
                          write_movie(path, 64, 48, frames, timestamps_every(SECOND, 5));
                      },
                      "Stream doesn't start with a key frame."},
        broken_stream{"NoPacketAtAll",
                      [](const std::string& path) {
                          // No frames and no timestamps, so the stream is only its end-of-stream
                          // header, which counts as no key frame; the blob size is set by hand to
                          // 100.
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
                          // Cutting 8 bytes into the first packet header leaves it unreadable.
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
    // Code and line the scan gives when it reaches the broken header.
    int32_t scan_code;
    const char* scan_line;
    // Code and line decoding gives there, which can differ from the scan's, as for EmptyPacket.
    int32_t decode_code;
    const char* decode_line;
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

// Overwrites the four bytes at header + 8, the field these cases treat as the packet's payload
// size.
void patch_size(const std::string& path, int64_t header, uint32_t size)
{
    zarn_writer_patch(path.c_str(), header + 8, &size, sizeof(size));
}

// Builds the one stderr line the library writes per error, e.g. "Zarn error:
// zarn_video_track_decode_frame() : Couldn't read packet data." plus a newline.
std::string error_line(const char* function, const char* sentence)
{
    return std::string("Zarn error: ") + function + "() : " + sentence + "\n";
}

class VideoTrackBrokenLater : public testing::TestWithParam<broken_later> {
protected:
    void SetUp() override
    {
        // An intact file of the same eight frames gives the reference pictures, since the broken
        // one cannot be decoded to its end.
        const std::string intact = scratch_path("intact.zrn");
        write_eight(intact);
        pictures = reference_pictures(intact, read_records(intact));
        path = scratch_path("broken_later.zrn");
        // make returns the broken header's position, where the track's stream is expected to end.
        broken_position = GetParam().make(path);
        // Held by unique_ptr because opened_movie can be neither copied nor assigned, and it can
        // only be built once the broken file exists.
        movie = std::make_unique<opened_movie>(path);
        ASSERT_EQ(movie->result, ZARN_OK);
        track = create_track(*movie);
        ASSERT_NE(track, nullptr);
    }
    void decode_good_packets()
    {
        // Packets before the broken one decode in order at whole seconds: packet i at i * SECOND.
        for (int i = 0; i < GetParam().good_packets; ++i) {
            ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK) << "packet " << i;
            EXPECT_EQ(track->packet_header.timestamp, i * SECOND);
        }
    }
    // At the end: decoding finds the end-of-stream quietly, again and again,
    // and the scan has nothing more to do.
    void expect_quiet_end()
    {
        // stderr is captured across both decodes and the scan to show none of them logs.
        CaptureStderr();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
            EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
        }
        EXPECT_EQ(zarn_video_track_scan_ahead(track.get(), 100), ZARN_OK);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_TRUE(zarn_video_track_index_complete(track.get()));
        // No indexed key frame may sit at or past where the stream ended.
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
    // A full scan meets the broken header before any decode and reports it once. The index is then
    // complete up to there, and the code is kept in stream_error.
    EXPECT_EQ(zarn_video_track_scan_to_end(track.get()), test.scan_code);
    EXPECT_EQ(GetCapturedStderr(), error_line("zarn_video_track_scan_ahead", test.scan_line));
    EXPECT_TRUE(zarn_video_track_index_complete(track.get()));
    EXPECT_EQ(track->stream_error, test.scan_code);

    // Decoding then runs through the good packets and meets the end without a line, since the scan
    // already fixed where the stream ends.
    decode_good_packets();
    expect_quiet_end();
}

TEST_P(VideoTrackBrokenLater, DecodingMeetsItFirst)
{
    const broken_later& test = GetParam();
    decode_good_packets();
    CaptureStderr();
    // Decoding meets the broken header first. It returns its own code, marks end of stream, sets
    // stream_end to the broken header and leaves the file there.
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
    // Seeking past the end scans on first; the scan meets the broken header and logs its line, but
    // the seek itself succeeds.
    EXPECT_EQ(zarn_video_track_set_time(track.get(), 100.0), ZARN_OK);
    EXPECT_EQ(GetCapturedStderr(), error_line("zarn_video_track_scan_ahead", test.scan_line));
    // With good_packets 5, the picture is packet 4's, at 4 s.
    EXPECT_EQ(track->packet_header.timestamp, last * SECOND);
    ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
    const picture_samples got = visible_samples(track->yuv_frame, 64, 48);
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(got.planes[plane], pictures[static_cast<size_t>(last)].planes[plane]) << "plane " << plane;
    }
    expect_quiet_end();

    // Seeks before it still land where they did.
    ASSERT_EQ(zarn_video_track_set_time(track.get(), 1.5), ZARN_OK);
    // 1.5 s lands on packet 1 at 1 s, found from key frame 0 in the index.
    EXPECT_EQ(track->packet_header.timestamp, SECOND);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VideoTrackBrokenLater,
    testing::Values(
        broken_later{"PacketLargerThanTheFrameBlob",
                     [](const std::string& path) {
                         const zarn_movie_layout layout = write_eight(path);
                         // A size of 1 << 30 bytes in packet 5's header, far past the frame blob.
                         patch_size(path, layout.packet_headers[5], 1u << 30);
                         return layout.packet_headers[5];
                     },
                     5, ZARN_VIDEO_TRACK_ERROR_SCAN_PACKET_TOO_LARGE, "Packet is larger than the frame blob.",
                     ZARN_VIDEO_TRACK_ERROR_PACKET_TOO_LARGE, "Packet is larger than the frame blob."},
        broken_later{"EmptyPacket",
                     [](const std::string& path) {
                         const zarn_movie_layout layout = write_eight(path);
                         // A size of 0 in packet 3's header: the scan calls it empty, and decoding
                         // cannot read its data.
                         patch_size(path, layout.packet_headers[3], 0);
                         return layout.packet_headers[3];
                     },
                     3, ZARN_VIDEO_TRACK_ERROR_SCAN_EMPTY_PACKET, "Packet is empty.",
                     ZARN_VIDEO_TRACK_ERROR_READ_DATA, "Couldn't read packet data."},
        broken_later{"EndOfStreamMarkedAsAKeyFrame",
                     [](const std::string& path) {
                         const zarn_movie_layout layout = write_eight(path);
                         const uint32_t flags = PACKET_FLAG_END_OF_STREAM | PACKET_FLAG_KEY_FRAME;
                         // Writes both flags at header + 12, the field read as the packet's flags,
                         // so packet 6's header becomes an end-of-stream header that is also
                         // marked as a key frame.
                         zarn_writer_patch(path.c_str(), layout.packet_headers[6] + 12, &flags, sizeof(flags));
                         return layout.packet_headers[6];
                     },
                     6, ZARN_VIDEO_TRACK_ERROR_BAD_END_OF_STREAM, "End-of-stream header is marked as a key frame.",
                     ZARN_VIDEO_TRACK_ERROR_BAD_END_OF_STREAM, "End-of-stream header is marked as a key frame."}),
    [](const testing::TestParamInfo<broken_later>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------
// A file that ends before the end of the stream: cut short, or still being
// written. The stream ends there for now, never for good.

struct cut_case {
    const char* name;
    bool index_first;  // the whole index is built before the file is cut
    std::function<int64_t(const zarn_movie_layout&)> cut_at;
    int last_packet;   // the last packet the cut file holds whole
};

void PrintTo(const cut_case& test, std::ostream* out)
{
    *out << test.name;
}

// File services whose streams keep no buffer: a file cut while it is open
// reads as cut at once, rather than from what the stream read before.
struct unbuffered_files {
    // Installs the handlers from unbuffered_files.h together with the standard positioned read.
    unbuffered_files()
    {
        zarn_set_file_handlers(&unbuffered_file_handlers());
        zarn_file_set_read_at(zarn_file_read_at);
    }
    ~unbuffered_files()
    {
        // The recording services' destructor puts the standard ones back.
        recording_files{};
    }
};

class VideoTrackCutShort : public testing::TestWithParam<cut_case> {
protected:
    // Without index_first, the file is cut before it is opened, so creation and every scan see the
    // cut file. With it, the whole index is built from the intact file and the cut comes after.
    void SetUp() override
    {
        const std::string intact = scratch_path("intact.zrn");
        layout = write_eight(intact);
        pictures = reference_pictures(intact, read_records(intact));
        path = scratch_path("cut.zrn");
        ASSERT_TRUE(copy_file(intact, path));
        if (!GetParam().index_first) {
            ASSERT_TRUE(zarn_writer_truncate(path.c_str(), GetParam().cut_at(layout)));
        }
        movie = std::make_unique<opened_movie>(path);
        ASSERT_EQ(movie->result, ZARN_OK);
        track = create_track(*movie);
        ASSERT_NE(track, nullptr);
        if (GetParam().index_first) {
            ASSERT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_OK);
            ASSERT_TRUE(zarn_video_track_index_complete(track.get()));
            ASSERT_TRUE(zarn_writer_truncate(path.c_str(), GetParam().cut_at(layout)));
        }
    }
    // Checks that the current packet is `packet`, at `packet` seconds, and that its picture equals
    // the intact file's.
    void expect_picture(int packet)
    {
        EXPECT_EQ(track->packet_header.timestamp, packet * SECOND);
        ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
        const picture_samples got = visible_samples(track->yuv_frame, 64, 48);
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_EQ(got.planes[plane], pictures[static_cast<size_t>(packet)].planes[plane]) << "plane " << plane;
        }
    }
    // Declared first, so it is built before the movie is opened and destroyed after the track and
    // file, in reverse declaration order.
    unbuffered_files files;
    zarn_movie_layout layout;
    std::vector<picture_samples> pictures;
    std::string path;
    std::unique_ptr<opened_movie> movie;
    track_pointer track;
};

TEST_P(VideoTrackCutShort, TheScanWaitsThereWithoutEndingTheStream)
{
    if (GetParam().index_first) {
        // An index complete before the cut stays as it is.
        EXPECT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_OK);
        EXPECT_TRUE(zarn_video_track_index_complete(track.get()));
        return;
    }
    CaptureStderr();
    // Two full scans both stop at the cut with FILE_ENDS_EARLY, but only the first one logs.
    EXPECT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_VIDEO_TRACK_ERROR_FILE_ENDS_EARLY);
    EXPECT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_VIDEO_TRACK_ERROR_FILE_ENDS_EARLY);
    EXPECT_EQ(GetCapturedStderr(), error_line("zarn_video_track_scan_ahead", "File ends before the end of the stream."))
        << "said once";
    EXPECT_FALSE(zarn_video_track_index_complete(track.get()));
    // The stream keeps no end (-1) and the index stays incomplete, so a later scan can go on if
    // the file grows.
    EXPECT_EQ(track->stream_end, -1);
    EXPECT_GT(zarn_video_track_scan_wanted_at(track.get()), 0.0) << "tried again later, not at once";
    // No key frame past the last whole packet may be indexed; for CutInsideAKeyFramesPayload, key
    // frame 4 stays out.
    for (int32_t i = 0; i < track->keyframe_count; ++i) {
        EXPECT_LE(track->keyframe_info[i].timestamp, GetParam().last_packet * SECOND) << "key frame " << i;
    }
}

TEST_P(VideoTrackCutShort, DecodingEndsThereOnceWithItsLineThenQuietly)
{
    for (int i = 0; i <= GetParam().last_packet; ++i) {
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK) << "packet " << i;
    }
    // Where decoding stands after the last whole packet: the header that is cut or missing.
    const int64_t at = zarn_ftell(movie->file);
    CaptureStderr();
    // The first decode there fails with some code and one line, marks end of stream, and does not
    // move the file.
    EXPECT_NE(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    EXPECT_NE(GetCapturedStderr(), "");
    EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
    EXPECT_EQ(zarn_ftell(movie->file), at);
    CaptureStderr();
    // Each later decode reports end of stream with ZARN_OK and logs nothing.
    EXPECT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_P(VideoTrackCutShort, ASeekBeyondItShowsTheLastPictureTheFileHolds)
{
    // Seeks past the cut show the last whole packet every time, both before and after a seek back
    // to 1.5 s.
    ASSERT_EQ(zarn_video_track_set_time(track.get(), 100.0), ZARN_OK);
    expect_picture(GetParam().last_packet);
    // Seeks before the cut land where they always did.
    ASSERT_EQ(zarn_video_track_set_time(track.get(), 1.5), ZARN_OK);
    expect_picture(1);
    ASSERT_EQ(zarn_video_track_set_time(track.get(), 100.0), ZARN_OK);
    expect_picture(GetParam().last_packet);
}

// Eight frames at 0 .. 7 s, key frames at 0, 2, 4 and 6. header + 20 is 4 bytes into a payload,
// given the 16-byte payload offset, so cutting there at packet 4 leaves 3 as the last whole
// packet. Cutting right at packet 6's header leaves 5.
INSTANTIATE_TEST_SUITE_P(
    Files, VideoTrackCutShort,
    testing::Values(
        cut_case{"NoEndOfStreamHeader", false, [](const zarn_movie_layout& l) { return l.end_of_stream_header; }, 7},
        cut_case{"CutInsideAHeader", false, [](const zarn_movie_layout& l) { return l.packet_headers[5] + 8; }, 4},
        cut_case{"CutInsideAKeyFramesPayload", false,
                 [](const zarn_movie_layout& l) { return l.packet_headers[4] + 20; }, 3},
        cut_case{"CutAfterTheIndexWasComplete", true,
                 [](const zarn_movie_layout& l) { return l.packet_headers[5] + 20; }, 4},
        cut_case{"CutRightBeforeAnIndexedKeyFrame", true,
                 [](const zarn_movie_layout& l) { return l.packet_headers[6]; }, 5},
        cut_case{"CutInsideAnIndexedKeyFramesPayload", true,
                 [](const zarn_movie_layout& l) { return l.packet_headers[6] + 20; }, 5}),
    [](const testing::TestParamInfo<cut_case>& info) { return std::string(info.param.name); });

// Appends the bytes of `from` beyond the size of `path` to `path`: the file
// a writer is still writing, grown.
void grow_to(const std::string& path, const std::string& from)
{
    // Reads `from` whole, then appends the bytes past `have`. `have` is the put position the
    // append stream reports on opening, taken as path's current size: a 1000-byte path gets byte
    // 1000 onward. `path` must hold a prefix of `from`.
    std::ifstream whole(from, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const auto have = static_cast<size_t>(out.tellp());
    out.write(bytes.data() + have, static_cast<std::streamsize>(bytes.size() - have));
}

// Twenty frames at 0 .. 19 s, key frames at 0, 5, 10 and 15 s.
const std::vector<encoded_frame>& twenty_frames();

TEST(VideoTrackGrowingFile, IsScannedDecodedAndSeekedFurtherAsItGrows)
{
    const std::string whole = scratch_path("whole.zrn");
    const zarn_movie_layout layout = write_movie(whole, 64, 48, twenty_frames(), timestamps_every(SECOND, 20));
    const std::string path = scratch_path("growing.zrn");
    ASSERT_TRUE(copy_file(whole, path));
    // Cut 30 bytes past packet 12's header, so packets 0 .. 11 are whole and the file ends inside
    // packet 12.
    ASSERT_TRUE(zarn_writer_truncate(path.c_str(), layout.packet_headers[12] + 30));
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);

    // The scan stops at the cut with key frames 0, 5 and 10 indexed.
    EXPECT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_VIDEO_TRACK_ERROR_FILE_ENDS_EARLY);
    EXPECT_EQ(track->keyframe_count, 3);
    // A seek past the end lands on the last whole packet, at 11 s.
    ASSERT_EQ(zarn_video_track_set_time(track.get(), 100.0), ZARN_OK);
    EXPECT_EQ(track->packet_header.timestamp, 11 * SECOND);
    // The seek found where the file ends: decoding ends the stream there.
    zarn_video_track_decode_frame(track.get());
    EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);

    // The file grows to the whole movie while the track's handle stays open.
    grow_to(path, whole);
    // Decoding reads on where it stopped, the scan finds the end.
    ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    EXPECT_EQ(track->packet_header.timestamp, 12 * SECOND);
    EXPECT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_OK);
    EXPECT_TRUE(zarn_video_track_index_complete(track.get()));
    // With the file whole, the scan completes, adding key frame 15 for 4 key frames and 20
    // packets.
    EXPECT_EQ(track->keyframe_count, 4);
    EXPECT_EQ(track->packet_count, 20);
    ASSERT_EQ(zarn_video_track_set_time(track.get(), 100.0), ZARN_OK);
    EXPECT_EQ(track->packet_header.timestamp, 19 * SECOND);
    ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
}

// ----------------------------------------------------------------------------
// Reads that fail: nothing ends, the read is tried again.

// File services whose reads fail for a while at one position: the
// positioned read (the scan's) and the sequential read (decoding's).
struct failing_reads {
    // Static because the handlers are captureless lambdas that convert to plain function pointers,
    // so they can reach state only through statics.
    static int64_t position;
    static int positioned_failures;
    static int sequential_failures;
    failing_reads(int64_t at, int positioned, int sequential)
    {
        position = at;
        positioned_failures = positioned;
        sequential_failures = sequential;
        const zarn_file_handlers handlers = {
            zarn_file_open,
            [](void* handle) { return fclose(static_cast<FILE*>(handle)); },
            [](void* buffer, size_t size, size_t count, void* handle) -> size_t {
                // A sequential read fails by returning 0 items only while the stream stands at
                // `position` and failures remain. Each failure uses one up, so with sequential 1
                // the first read there fails and the next one works.
                if (ftello(static_cast<FILE*>(handle)) == position && sequential_failures > 0) {
                    --sequential_failures;
                    return 0;
                }
                return fread(buffer, size, count, static_cast<FILE*>(handle));
            },
            [](const void* buffer, size_t size, size_t count, void* handle) {
                return fwrite(buffer, size, count, static_cast<FILE*>(handle));
            },
            zarn_file_seek,
            zarn_file_tell,
            [](void* handle) { return feof(static_cast<FILE*>(handle)); },
        };
        zarn_set_file_handlers(&handlers);
        zarn_file_set_read_at([](void* handle, void* buffer, size_t size, int64_t offset) -> int64_t {
            // The positioned read fails with -1 only for a read at exactly `position`, counting
            // down the same way.
            if (offset == position && positioned_failures > 0) {
                --positioned_failures;
                return -1;
            }
            return zarn_file_read_at(handle, buffer, size, offset);
        });
    }
    ~failing_reads()
    {
        // The recording services' destructor puts the standard ones back.
        recording_files{};
    }
};
int64_t failing_reads::position = 0;
int failing_reads::positioned_failures = 0;
int failing_reads::sequential_failures = 0;

// The twenty-frame movie and its video track, opened with the reads of
// packet `packet`'s header failing `positioned` times for the scan and
// `sequential` times for decoding.
struct twenty_failing_at {
    // The initializers write the movie, install the failing services, open the file and create the
    // track, in that order.
    twenty_failing_at(int packet, int positioned, int sequential)
        : layout(write_movie(path, 64, 48, twenty_frames(), timestamps_every(SECOND, 20))),
          failing(layout.packet_headers[static_cast<size_t>(packet)], positioned, sequential), movie(path),
          track(create_track(movie))
    {
    }
    // Declared first, so it is initialized before layout's write_movie uses it; members are built
    // in declaration order.
    const std::string path = scratch_path("twenty.zrn");
    const zarn_movie_layout layout;
    // Built before movie, so the file is opened with the failing services in place, and destroyed
    // after the track and file.
    failing_reads failing;
    opened_movie movie;
    track_pointer track;
};

TEST(VideoTrackFailingReads, TheScanIsHeldAndReadsOnWhenTriedAgain)
{
    // Packet 12's header fails once for the scan and never for decoding.
    twenty_failing_at twenty(12, 1, 0);
    ASSERT_EQ(twenty.movie.result, ZARN_OK);
    ASSERT_NE(twenty.track, nullptr);
    zarn_video_track* track = twenty.track.get();

    CaptureStderr();
    // The first full scan fails at packet 12's header and logs, leaving the index incomplete and
    // the stream without an end.
    EXPECT_EQ(zarn_video_track_scan_to_end(track), ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER);
    EXPECT_EQ(GetCapturedStderr(), error_line("zarn_video_track_scan_ahead", "Couldn't read packet header."));
    EXPECT_FALSE(zarn_video_track_index_complete(track));
    EXPECT_EQ(track->stream_end, -1) << "a failed read is no end";
    // The second scan reads the same header again, now readable, and completes with key frames 0,
    // 5, 10 and 15 over 20 packets.
    EXPECT_EQ(zarn_video_track_scan_to_end(track), ZARN_OK);
    EXPECT_EQ(track->keyframe_count, 4);
    EXPECT_EQ(track->packet_count, 20);
    ASSERT_EQ(zarn_video_track_set_time(track, 19.0), ZARN_OK);
    EXPECT_EQ(track->packet_header.timestamp, 19 * SECOND);
}

TEST(VideoTrackFailingReads, ASeekWhoseScanFailsStillLandsAndPlaysOn)
{
    twenty_failing_at twenty(12, 1, 0);
    ASSERT_EQ(twenty.movie.result, ZARN_OK);
    ASSERT_NE(twenty.track, nullptr);
    zarn_video_track* track = twenty.track.get();

    CaptureStderr();
    // The seek's scan fails at packet 12 and its line is discarded, yet the seek lands at 17 s,
    // and decoding carries on through 19 s to the end.
    ASSERT_EQ(zarn_video_track_set_time(track, 17.5), ZARN_OK);
    GetCapturedStderr();
    EXPECT_EQ(track->packet_header.timestamp, 17 * SECOND);
    for (int i = 18; i < 20; ++i) {
        ASSERT_EQ(zarn_video_track_decode_frame(track), ZARN_OK);
        EXPECT_EQ(track->packet_header.timestamp, i * SECOND);
    }
    ASSERT_EQ(zarn_video_track_decode_frame(track), ZARN_OK);
    EXPECT_NE(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
}

TEST(VideoTrackFailingReads, ADecodeWhoseReadFailsEndsNothingAndReadsItAgain)
{
    // Packet 5's header fails once for decoding only.
    twenty_failing_at twenty(5, 0, 1);
    ASSERT_EQ(twenty.movie.result, ZARN_OK);
    ASSERT_NE(twenty.track, nullptr);
    zarn_video_track* track = twenty.track.get();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(zarn_video_track_decode_frame(track), ZARN_OK);
    }
    CaptureStderr();
    // The failed header read is reported but ends nothing: there is no end-of-stream flag and no
    // stream_end, and the file stays at packet 5's header, so the next decode reads it again and
    // gets 5 s.
    EXPECT_EQ(zarn_video_track_decode_frame(track), ZARN_VIDEO_TRACK_ERROR_READ_HEADER);
    EXPECT_EQ(GetCapturedStderr(), error_line("zarn_video_track_decode_frame", "Couldn't read packet header."));
    EXPECT_EQ(track->packet_header.flags & PACKET_FLAG_END_OF_STREAM, 0u);
    EXPECT_EQ(track->stream_end, -1);
    EXPECT_EQ(zarn_ftell(twenty.movie.file), twenty.layout.packet_headers[5]);
    ASSERT_EQ(zarn_video_track_decode_frame(track), ZARN_OK);
    EXPECT_EQ(track->packet_header.timestamp, 5 * SECOND);
}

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
    // The target in time units, truncated toward zero, for comparing with scan_timestamp.
    const int64_t target = static_cast<int64_t>(test.time * SECOND);

    for (const bool with_read_at : {true, false}) {
        SCOPED_TRACE(with_read_at ? "with read_at" : "without read_at");
        recording_files files(with_read_at);
        opened_movie movie(path);
        ASSERT_EQ(movie.result, ZARN_OK);
        track_pointer track = create_track(movie);
        ASSERT_NE(track, nullptr);
        // -1 scans the whole index and 0 leaves only what creation read. A positive n scans n more
        // headers: 12 indexes packets through 12 s.
        if (test.scanned < 0) {
            ASSERT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_OK);
        } else if (test.scanned > 0) {
            ASSERT_EQ(zarn_video_track_scan_ahead(track.get(), test.scanned), ZARN_OK);
        }
        // Whether the seek must scan further is decided before the seek, from how far the scan
        // got.
        const bool scan_needed = !zarn_video_track_index_complete(track.get()) && track->scan_timestamp < target;

        // Positioned reads come only from the scan, so they show a scan only in the pass that
        // offers read_at.
        recording_files::reads.clear();
        recording_files::reads_at.clear();
        ASSERT_EQ(zarn_video_track_set_time(track.get(), test.time), ZARN_OK);
        EXPECT_EQ(decoded_packets(records), test.decoded);
        EXPECT_EQ(zarn_ftell(movie.file), packet_position(records, test.next));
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

// With packets through 12 s scanned, 12.5 s needs no more scanning and decodes 10 .. 12, while
// 17.2 s scans on to key frame 15 and decodes 15 .. 17. With nothing past the first packet
// scanned, 7 s still starts at key frame 5.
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

// A slice of the worker's scan is bounded by time and gives way when told:
// it always reads one header, then stops at the first check after its time
// has passed or its caller says stop, however slow the reads are.
struct slow_read_at {
    static int calls;
    static int sleep_ms;
    // Resets the call count and installs a positioned read that sleeps sleep_ms before each
    // standard read; the state is static because the lambda cannot capture.
    explicit slow_read_at(int ms)
    {
        calls = 0;
        sleep_ms = ms;
        zarn_file_set_read_at([](void* handle, void* buffer, size_t size, int64_t offset) {
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
            return zarn_file_read_at(handle, buffer, size, offset);
        });
    }
    // Puts the standard positioned read back.
    ~slow_read_at() { zarn_file_set_read_at(zarn_file_read_at); }
};
int slow_read_at::calls = 0;
int slow_read_at::sleep_ms = 0;

TEST(VideoTrackScan, ASliceStopsOnceItsTimeIsUpOrItIsToldTo)
{
    struct slice_case {
        const char* name;
        int read_ms;       // how long each positioned read takes
        double seconds;    // the slice's bound
        int stop_after;    // the caller says stop once this many reads are done (0: never)
        int reads;         // reads the slice makes
    };
    // The fourth case uses stop_after -1, which the callback treats as stop from the start since
    // calls >= -1 always holds; one read is still made. The last case reads the 19 remaining
    // packet headers plus the end-of-stream header, 20 reads.
    const slice_case cases[] = {
        {"reads slower than the bound: one read", 3, 0.001, 0, 1},
        {"no time at all: still one read", 0, 0.0, 0, 1},
        {"told to stop after two reads", 0, 60.0, 2, 2},
        {"told to stop at once: the first read is made", 0, 60.0, -1, 1},
        {"a long bound and no stop: to the end of the stream", 0, 60.0, 0, 20},
    };
    const std::string path = scratch_path("twenty.zrn");
    write_movie(path, 64, 48, twenty_frames(), timestamps_every(SECOND, 20));
    for (const slice_case& test : cases) {
        SCOPED_TRACE(test.name);
        opened_movie movie(path);
        ASSERT_EQ(movie.result, ZARN_OK);
        track_pointer track = create_track(movie);
        ASSERT_NE(track, nullptr);
        // Installed after creation, so creation's own reads are not counted.
        slow_read_at slow(test.read_ms);
        int stop_after = test.stop_after;
        // Asks to stop once calls has reached the wanted count; 0 means never.
        const auto told = [](void* context) {
            const int after = *static_cast<int*>(context);
            return after != 0 && slow_read_at::calls >= after;
        };
        EXPECT_EQ(zarn_video_track_scan_slice(track.get(), test.seconds, told, &stop_after), ZARN_OK);
        EXPECT_EQ(slow_read_at::calls, test.reads);
        // Each read except the end-of-stream header's adds a packet to the one from creation: 1
        // read gives 2 packets, 20 reads give 1 + 19 = 20.
        EXPECT_EQ(track->packet_count, 1 + std::min(test.reads, 19));
    }
}

// An index that cannot grow stops the scan for good with one line, rather
// than failing again on every slice; seeks beyond it still land right,
// walking the packets from the last key frame it holds.
TEST(VideoTrackScan, AnIndexThatCannotGrowStopsTheScanOnce)
{
    // More key frames than the index's first allocation holds.
    const std::string path = scratch_path("many_keys.zrn");
    // Every frame is a key frame (interval 1): 300 of them, 1 s apart, at 16 x 16.
    write_movie(path, 16, 16, encode_frames(16, 16, 300, 1), timestamps_every(SECOND, 300));
    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);

    // Installed after creation, so the first index allocation succeeds; from here each
    // reallocation returns null and the index cannot grow.
    const zarn_memory_handlers no_growth = {free, malloc, [](void*, size_t) -> void* { return nullptr; }};
    zarn_set_memory_handlers(&no_growth);
    CaptureStderr();
    const int32_t result = zarn_video_track_scan_to_end(track.get());
    // A later scan returns ZARN_OK and logs nothing: the failure is reported once.
    EXPECT_EQ(zarn_video_track_scan_ahead(track.get(), 100), ZARN_OK);
    const std::string log = GetCapturedStderr();
    const zarn_memory_handlers system = {free, malloc, realloc};
    // The system handlers go back before any assertion, so the checks below run with normal
    // memory.
    zarn_set_memory_handlers(&system);

    EXPECT_EQ(result, ZARN_VIDEO_TRACK_ERROR_SCAN_ALLOCATE_INDEX);
    EXPECT_EQ(log, "Zarn error: zarn_video_track_scan_ahead() : Couldn't allocate keyframe info.\n");
    // The index counts as complete although the stream has no end: the scan is stopped for good.
    EXPECT_TRUE(zarn_video_track_index_complete(track.get()));
    EXPECT_EQ(track->stream_end, -1) << "the stream itself goes on";
    const int32_t indexed = track->keyframe_count;
    EXPECT_LT(indexed, 300);

    // 290.5 s lies past the indexed key frames. The seek lands on 290 s without adding to the
    // index, and the next decode gives 291 s.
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
    // The scan's expected reads: each packet header after the first, which creation already read,
    // plus the end-of-stream header.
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
        // Two decodes leave decoding at packet 2's header, where the scan must leave it.
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);

        recording_files::reads.clear();
        recording_files::reads_at.clear();
        recording_files::seeks = 0;
        EXPECT_EQ(zarn_video_track_scan_to_end(track.get()), ZARN_OK);
        std::vector<int64_t> header_reads;
        // With read_at, each header comes through the positioned read; without it, through
        // sequential reads.
        for (const read_record& read : with_read_at ? recording_files::reads_at : recording_files::reads) {
            EXPECT_EQ(read.bytes, sizeof(zarn_packet_header));
            header_reads.push_back(read.position);
        }
        EXPECT_EQ(header_reads, headers_after_the_first);
        if (with_read_at) {
            EXPECT_TRUE(recording_files::reads.empty());
            // Without read_at there are 20 headers to reach, so 21 seeks counting the one back to
            // packet 2.
            EXPECT_EQ(recording_files::seeks, 0);
        } else {
            // One seek to each header, one back to where decoding stands.
            EXPECT_EQ(recording_files::seeks, static_cast<int64_t>(header_reads.size()) + 1);
        }
        EXPECT_EQ(track->keyframe_count, 4);
        EXPECT_EQ(track->packet_count, 20);
        // Decoding continues at packet 2 as if no scan had run.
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
        // A fresh handle to the spoilt file is moved to where the first handle stands and swapped
        // into the track; the first handle stays with movie.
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
                           // Packet 1 is empty. Creation read only packet 0, so decoding meets it
                           // after one good packet.
                           frames[1].data.clear();
                           return write_movie(path, 64, 48, frames, timestamps_every(SECOND, 5));
                       },
                       nullptr, 1, ZARN_VIDEO_TRACK_ERROR_READ_DATA, "Couldn't read packet data."},
        decode_failure{"PacketGrownPastTheFrameBlob",
                       [](const std::string& path) {
                           return write_movie(path, 64, 48, five_frames(), timestamps_every(SECOND, 5));
                       },
                       [](const std::string& path, const zarn_movie_layout& layout) {
                           // A size of 1 << 30 bytes is written into packet 1's header after
                           // creation, which read only packet 0.
                           const uint32_t size = 1u << 30;
                           zarn_writer_patch(path.c_str(), layout.packet_headers[1] + 8, &size, sizeof(size));
                       },
                       1, ZARN_VIDEO_TRACK_ERROR_PACKET_TOO_LARGE, "Packet is larger than the frame blob."},
        decode_failure{"GarbagePayload",
                       [](const std::string& path) {
                           std::vector<encoded_frame> frames = five_frames();
                           // Frame 0's payload becomes zeros of the same length: its header stays
                           // valid, but libvpx cannot decode it.
                           frames[0].data.assign(frames[0].data.size(), 0);
                           return write_movie(path, 64, 48, frames, timestamps_every(SECOND, 5));
                       },
                       nullptr, 0, ZARN_VIDEO_TRACK_ERROR_DECODE, "Couldn't decode frame."},
        // Refused from the key frame's own header, before libvpx sizes its
        // frames for it.
        decode_failure{"FrameOfAnotherSizeThanTheTrack",
                       [](const std::string& path) {
                           // 32 x 32 frames written into a 64 x 48 movie.
                           return write_movie(path, 64, 48, encode_frames(32, 32, 2, 0), timestamps_every(SECOND, 2));
                       },
                       nullptr, 0, ZARN_VIDEO_TRACK_ERROR_KEY_FRAME_SIZE,
                       "Key frame's picture size differs from the track's."}),
    [](const testing::TestParamInfo<decode_failure>& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------
// Copying the picture out

TEST(VideoTrackFrameImage, SecondCopyWithoutDecodeFailsAndLeavesTheImage)
{
    // A picture can be taken once per decode.
    opened_movie movie(test_movie("video_64x48.zrn"));
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    ASSERT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_OK);
    const picture_samples first = visible_samples(track->yuv_frame, 64, 48);

    CaptureStderr();
    // The second get fails with its line and leaves the image as the first get left it.
    EXPECT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE);
    EXPECT_EQ(GetCapturedStderr(), "Zarn error: zarn_video_track_get_frame_image() : Couldn't get frame image.\n");
    const picture_samples second = visible_samples(track->yuv_frame, 64, 48);
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(second.planes[plane], first.planes[plane]);
    }
}

// copy_frame_image also uses up the decoded picture, so after it neither a get nor a second copy
// succeeds.
TEST(VideoTrackFrameImage, CopiesIntoAnotherImageOnce)
{
    opened_movie movie(test_movie("video_65x49.zrn"));
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);
    // A separate 65 x 49 I420 image, its rows aligned to 4 bytes.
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
    // The direct decode gives no picture for packet 2, which confirms the cleared bit took effect.
    ASSERT_TRUE(expected[2].planes[0].empty());

    opened_movie movie(path);
    ASSERT_EQ(movie.result, ZARN_OK);
    track_pointer track = create_track(movie);
    ASSERT_NE(track, nullptr);

    // After decoding packets 0 .. 2, the current frame is the hidden one, so getting its image
    // fails.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zarn_video_track_decode_frame(track.get()), ZARN_OK);
    }
    CaptureStderr();
    EXPECT_EQ(zarn_video_track_get_frame_image(track.get()), ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE);
    GetCapturedStderr();

    // A seek to 2 s lands on the hidden frame and decodes on to packet 3 at 3 s, the next shown
    // frame, leaving the file at packet 4's header.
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
