/*
 * Shared helpers for the engine tests: locating test movies and scratch copies, reading a movie
 * file without the decoder, decoding its VP8 packets with libvpx into comparable pictures, writing
 * records back out as a new movie, and opening and querying a movie through the public interface.
 * read_records walks the file in layout order, descrambling payloads with zarn_crypt_decrypt: the
 * header, each audio track header with its data, the video track header, then packet headers and
 * payloads until the end-of-stream flag. Its records feed decode_pictures, whose results
 * picture_at searches by time, and write_movie. Problems are reported as gtest failures, not
 * exceptions.
 */
#include "engine_support.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "common/zarn_crypt.h"
#include "movie_builder.h"
#include "scratch_dir.h"
#include "writer/zarn_writer.h"

namespace engine {

namespace {

// A file that cannot be opened records a non-fatal failure and yields an empty vector, so every
// later read_at on it fails.
std::vector<uint8_t> read_file(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    std::vector<uint8_t> bytes;
    if (file == nullptr) {
        return bytes;
    }
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    fclose(file);
    return bytes;
}

// Because memcpy does the copy, the offset needs no alignment. A record running past the end, such
// as 12 bytes at offset 90 of a 100-byte file (102 > 100), records a failure and returns a
// value-initialised T.
template <typename T>
T read_at(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value{};
    if (offset + sizeof(T) <= bytes.size()) {
        memcpy(static_cast<void*>(&value), bytes.data() + offset, sizeof(T));
    } else {
        ADD_FAILURE() << "record past the end of the file at " << offset;
    }
    return value;
}

// Decrypts a copy and leaves bytes unchanged for later reads; an out-of-range span records a
// failure and returns an empty vector.
std::vector<uint8_t> descrambled(const std::vector<uint8_t>& bytes, size_t offset, size_t size)
{
    if (offset + size > bytes.size()) {
        ADD_FAILURE() << "payload past the end of the file at " << offset;
        return {};
    }
    std::vector<uint8_t> data(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                              bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    zarn_crypt_decrypt(data.data(), static_cast<int64_t>(data.size()));
    return data;
}

}  // namespace

std::string test_movie(const std::string& name)
{
    return std::string(ZARN_TEST_MOVIE_DIR) + "/" + name;
}

std::string scratch_path(const std::string& name)
{
    // One folder for the whole program, removed when it ends.
    static const scratch_dir folder;
    return folder.path(name);
}

// Overwrites an earlier copy of the same name; a missing source makes copy_file throw
// std::filesystem::filesystem_error.
std::string scratch_copy(const std::string& movie, const std::string& name)
{
    const std::string path = scratch_path(name);
    std::filesystem::copy_file(test_movie(movie), path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

movie_records read_records(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    movie_records records;
    records.header = read_at<zarn_header>(bytes, 0);
    size_t offset = sizeof(zarn_header);
    // HasFailure covers the whole test, so any earlier failure, or one from a truncated file, ends
    // the walk instead of reading zeros.
    for (int32_t i = 0; i < records.header.audio_track_count && !testing::Test::HasFailure(); ++i) {
        const zarn_track_header header = read_at<zarn_track_header>(bytes, offset);
        offset += sizeof(zarn_track_header);
        records.audio_headers.push_back(header);
        records.audio_data.push_back(descrambled(bytes, offset, header.audio.data_size));
        offset += header.audio.data_size;
    }
    records.video_header_position = static_cast<int64_t>(offset);
    records.video_header = read_at<zarn_track_header>(bytes, offset);
    offset += sizeof(zarn_track_header);
    // The end-of-stream header is read but not stored, and no payload is read after it; a file
    // with no such header ends through the failure check.
    while (!testing::Test::HasFailure()) {
        packet next;
        next.position = static_cast<int64_t>(offset);
        next.header = read_at<zarn_packet_header>(bytes, offset);
        offset += sizeof(zarn_packet_header);
        if ((next.header.flags & PACKET_FLAG_END_OF_STREAM) != 0) {
            break;
        }
        next.payload = descrambled(bytes, offset, next.header.size);
        offset += next.header.size;
        records.packets.push_back(std::move(next));
    }
    return records;
}

// Timestamps are left out, so a frame from the decoder, whose picture keeps timestamp 0, can equal
// a decoded picture.
bool picture::operator==(const picture& other) const
{
    return planes[0] == other.planes[0] && planes[1] == other.planes[1] && planes[2] == other.planes[2];
}

// Copies only the visible samples and drops stride padding; a 65x49 picture gives Y 65x49 and U
// and V 33x25 each.
picture picture_from_planes(const uint8_t* const data[3], const int32_t stride[3], int32_t width, int32_t height)
{
    picture result;
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t columns = plane == 0 ? width : (width + 1) / 2;
        const int32_t rows = plane == 0 ? height : (height + 1) / 2;
        for (int32_t row = 0; row < rows; ++row) {
            const uint8_t* line = data[plane] + static_cast<ptrdiff_t>(row) * stride[plane];
            result.planes[plane].insert(result.planes[plane].end(), line, line + columns);
        }
    }
    return result;
}

picture picture_from_frame(const zarn_frame& frame)
{
    const uint8_t* const data[3] = {frame.data[0], frame.data[1], frame.data[2]};
    return picture_from_planes(data, frame.stride, frame.width[0], frame.height[0]);
}

std::vector<picture> decode_pictures(const movie_records& records)
{
    std::vector<picture> pictures;
    vpx_codec_ctx_t codec;
    if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        ADD_FAILURE() << "vpx_codec_dec_init";
        return pictures;
    }
    for (const packet& next : records.packets) {
        EXPECT_EQ(vpx_codec_decode(&codec, next.payload.data(), static_cast<unsigned int>(next.payload.size()),
                                   nullptr, 0),
                  VPX_CODEC_OK);
        vpx_codec_iter_t iterator = nullptr;
        // A packet may release no image or several; each picture is stamped with the time of the
        // packet that released it.
        while (vpx_image_t* image = vpx_codec_get_frame(&codec, &iterator)) {
            const uint8_t* const data[3] = {image->planes[0], image->planes[1], image->planes[2]};
            picture shown = picture_from_planes(data, image->stride, static_cast<int32_t>(image->d_w),
                                                static_cast<int32_t>(image->d_h));
            shown.timestamp = next.header.timestamp;
            pictures.push_back(std::move(shown));
        }
    }
    vpx_codec_destroy(&codec);
    return pictures;
}

// The time is truncated to units, then the last picture in vector order that is not later wins:
// with stamps 0, 400 and 800 and a time of 500 units, the second is picked. When none qualifies,
// index 0 is used; an empty vector makes at() throw.
const picture& picture_at(const std::vector<picture>& pictures, double time)
{
    const int64_t units = static_cast<int64_t>(time * static_cast<double>(ZARN_TIME_UNITS_PER_SECOND));
    size_t index = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].timestamp <= units) {
            index = i;
        }
    }
    return pictures.at(index);
}

// Of each packet's flags, only the key-frame flag is carried over.
void write_movie(const std::string& path, const movie_records& records)
{
    zarn_writer_movie movie = movie_description(records.header.width, records.header.height,
                                                records.header.frame_rate_numerator,
                                                records.header.frame_rate_denominator);
    movie.video_name = records.video_header.name;
    movie.header_word = records.video_header.video.header_word;
    for (size_t i = 0; i < records.audio_headers.size(); ++i) {
        zarn_writer_audio_track track;
        track.name = records.audio_headers[i].name;
        track.channels = records.audio_headers[i].audio.channels;
        track.sample_rate = records.audio_headers[i].audio.sample_rate;
        track.ogg_data = records.audio_data[i];
        movie.audio_tracks.push_back(std::move(track));
    }
    std::vector<movie_packet> packets;
    for (const packet& next : records.packets) {
        packets.push_back(
            {next.header.timestamp, (next.header.flags & PACKET_FLAG_KEY_FRAME) != 0, next.payload});
    }
    movie_build build;
    build.duration = records.header.duration;
    // ASSERT_TRUE returns only from this helper; the failure is still recorded for the caller's
    // test.
    ASSERT_TRUE(build_movie(path, movie, packets, build));
}

void event_log::callback(void* user_data, int32_t event)
{
    static_cast<event_log*>(user_data)->events.push_back(event);
}

// done is checked once more at the deadline, so a condition met during the last sleep still
// counts.
bool wait_until(const std::function<bool()>& done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts the entries of /proc/self/task except those starting with a dot; where the directory
// cannot be opened, the result is 0.
int thread_count()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(tasks);
    }
    return count;
}

// The callback is passed only when there is a log; movie starts as nullptr, which callers test
// after a failed open.
zarn_decoder* open_movie(const std::string& path, event_log* events)
{
    zarn_decoder* movie = nullptr;
    const int32_t result =
        zarn_open(path.c_str(), &movie, events != nullptr ? event_log::callback : nullptr, events);
    EXPECT_EQ(result, ZARN_OK) << path;
    return movie;
}

// frame is zeroed first, so a failed fetch that writes nothing gives an empty picture instead of
// reading unset pointers.
picture take_picture(zarn_decoder* movie)
{
    zarn_frame frame{};
    EXPECT_EQ(zarn_get_current_frame(movie, &frame), ZARN_OK);
    return picture_from_frame(frame);
}

void movie_test::SetUp()
{
    ASSERT_EQ(zarn_initialise(ZARN_INTERFACE_VERSION, nullptr, nullptr), ZARN_OK);
}

void movie_test::TearDown()
{
    if (movie != nullptr) {
        EXPECT_EQ(zarn_close(movie), ZARN_OK);
    }
}

// When the open fails, movie stays nullptr and TearDown skips the close.
void movie_test::open(const std::string& path, bool with_events)
{
    movie = open_movie(path, with_events ? &events : nullptr);
    ASSERT_NE(movie, nullptr);
}

double movie_test::time()
{
    double value = -1.0;
    EXPECT_EQ(zarn_get_time(movie, &value), ZARN_OK);
    return value;
}

int32_t movie_test::state()
{
    int32_t value = 0;
    EXPECT_EQ(zarn_get_state(movie, &value), ZARN_OK);
    return value;
}

}  // namespace engine
