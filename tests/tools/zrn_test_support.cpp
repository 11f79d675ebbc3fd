/*
 * Test helpers that run the zrn program as a child process and check its output against
 * independent readings of the same movies. run_zrn spawns the program with its output captured to
 * files. read_reference_movie walks a movie file record by record and decrypts each packet, and
 * vpx_decode_packets then feeds those packets to libvpx, so it needs the first call's result.
 * parse_y4m, parse_wav and tremor_decode read the program's outputs or the Ogg tracks.
 * write_fake_movie builds small made-up movies through movie_builder. Every reader reports
 * problems with ADD_FAILURE and returns false or a short result, so the calling test keeps
 * running.
 */
#include "zrn_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tremor/ivorbisfile.h>
#include <unistd.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "common/zarn_crypt.h"
#include "movie_builder.h"

// Passed to the child when the caller gives no environment list, so by default zrn inherits the
// test's own environment.
extern char** environ;

// Captures stdout and stderr in this call's own scratch directory, reads them back after the child
// exits, and fills a zrn_run. If the child is ended by a signal rather than exiting, status keeps
// zrn_run's default value.
zrn_run run_zrn(const std::vector<std::string>& args, const std::vector<std::string>* environment)
{
    scratch_dir dir;
    const std::string out_path = dir.path("stdout");
    const std::string err_path = dir.path("stderr");
    std::vector<std::string> words = {ZRN_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into these strings, so words must stay alive and unchanged until posix_spawn
    // returns; the loop takes a non-const reference because it needs the mutable data().
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // A given list, even an empty one, replaces the environment entirely, as the thumbnail test
    // does with only PATH; a null pointer inherits environ instead (see the spawn call).
    std::vector<std::string> variables = environment != nullptr ? *environment : std::vector<std::string>{};
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With stdin on /dev/null, a child that reads input gets end of file instead of waiting on the
    // test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    zrn_run run;
    const int spawned = posix_spawn(&pid, ZRN_PROGRAM, &actions, nullptr, argv.data(),
                                    environment != nullptr ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "can't start " << ZRN_PROGRAM << ": " << strerror(spawned);
        return run;
    }
    int wait_status = 0;
    struct rusage usage {};
    // wait4 blocks until the child ends and also reports its resource usage, which is where the
    // peak memory comes from.
    if (wait4(pid, &wait_status, 0, &usage) == pid && WIFEXITED(wait_status)) {
        run.status = WEXITSTATUS(wait_status);
    }
    // usage starts zeroed, so peak_kib is 0 if wait4 fails; on Linux ru_maxrss is in kilobytes.
    run.peak_kib = usage.ru_maxrss;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

std::string test_movie(const std::string& name)
{
    return std::string(ZARN_TEST_MOVIE_DIR) + "/" + name + ".zrn";
}

// Prefers a file named after the movie, e.g. stereo.a0.ogg for track 0, and otherwise names one
// beside the movie file itself, stereo.zrn.a0.ogg.
std::string test_movie_ogg(const std::string& name, int track)
{
    const std::string dir = ZARN_TEST_MOVIE_DIR;
    const std::string suffix = ".a" + std::to_string(track) + ".ogg";
    const std::string beside = dir + "/" + name + suffix;
    return std::filesystem::exists(beside) ? beside : dir + "/" + name + ".zrn" + suffix;
}

namespace {

// Copies the raw bytes of a plain record and advances the offset. The first test stops the
// subtraction from wrapping when the offset is past the end. Example: 10 bytes at offset 4 leave
// 6, too few for an 8-byte record, so nothing is copied.
template <typename T>
bool take(const std::string& data, size_t* offset, T* record)
{
    if (*offset > data.size() || data.size() - *offset < sizeof(T)) {
        return false;
    }
    memcpy(static_cast<void*>(record), data.data() + *offset, sizeof(T));
    *offset += sizeof(T);
    return true;
}

}  // namespace

// The expected layout is the movie header, then each audio track header followed by its data_size
// bytes (skipped), one video track header, then packet headers with payloads until a header
// flagged end-of-stream. Only 0 to 16 audio tracks and exactly one video track are accepted.
bool read_reference_movie(const std::string& path, reference_movie* movie)
{
    *movie = {};
    const std::string data = read_file(path);
    size_t offset = 0;
    if (!take(data, &offset, &movie->header)) {
        ADD_FAILURE() << path << ": no movie header";
        return false;
    }
    if (movie->header.audio_track_count < 0 || movie->header.audio_track_count > 16 ||
        movie->header.video_track_count != 1) {
        ADD_FAILURE() << path << ": unexpected track counts";
        return false;
    }
    for (int32_t i = 0; i < movie->header.audio_track_count; ++i) {
        zarn_track_header track{};
        // take has already left offset within data, so this subtraction cannot wrap.
        if (!take(data, &offset, &track) || data.size() - offset < track.audio.data_size) {
            ADD_FAILURE() << path << ": audio track " << i << " is cut short";
            return false;
        }
        offset += track.audio.data_size;
        movie->audio_tracks.push_back(track);
    }
    if (!take(data, &offset, &movie->video_track)) {
        ADD_FAILURE() << path << ": no video track header";
        return false;
    }
    for (;;) {
        zarn_packet_header header{};
        if (!take(data, &offset, &header)) {
            ADD_FAILURE() << path << ": no end-of-stream header";
            return false;
        }
        // The end-of-stream header carries no payload that is read, and any bytes after it are
        // ignored.
        if ((header.flags & PACKET_FLAG_END_OF_STREAM) != 0) {
            return true;
        }
        if (data.size() - offset < header.size) {
            ADD_FAILURE() << path << ": packet " << movie->packets.size() << " is cut short";
            return false;
        }
        reference_packet packet;
        packet.timestamp = header.timestamp;
        packet.flags = header.flags;
        packet.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                              data.begin() + static_cast<std::ptrdiff_t>(offset + header.size));
        // Payloads are stored decrypted, in the form the VP8 decoder takes.
        zarn_crypt_decrypt(packet.payload.data(), static_cast<int64_t>(packet.payload.size()));
        offset += header.size;
        movie->packets.push_back(std::move(packet));
    }
}

// One decoder takes the packets in order, because VP8 frames after a key frame depend on the ones
// before them. A refused packet stops decoding, so the result can have fewer pictures than
// packets; callers compare the counts.
std::vector<yuv_picture> vpx_decode_packets(const reference_movie& movie)
{
    std::vector<yuv_picture> pictures;
    vpx_codec_ctx_t codec;
    if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        ADD_FAILURE() << "can't create a VP8 decoder";
        return pictures;
    }
    for (const reference_packet& packet : movie.packets) {
        if (vpx_codec_decode(&codec, packet.payload.data(), static_cast<unsigned int>(packet.payload.size()), nullptr,
                             0) != VPX_CODEC_OK) {
            ADD_FAILURE() << "libvpx refuses packet " << &packet - movie.packets.data();
            break;
        }
        vpx_codec_iter_t iterator = nullptr;
        while (const vpx_image_t* image = vpx_codec_get_frame(&codec, &iterator)) {
            yuv_picture picture;
            picture.width = static_cast<int>(image->d_w);
            picture.height = static_cast<int>(image->d_h);
            for (int plane = 0; plane < 3; ++plane) {
                // Chroma planes are half size rounded up: 65x49 gives 33x25. Rows are copied one
                // at a time to drop the stride padding.
                const int w = plane == 0 ? picture.width : (picture.width + 1) / 2;
                const int h = plane == 0 ? picture.height : (picture.height + 1) / 2;
                for (int row = 0; row < h; ++row) {
                    const uint8_t* line = image->planes[plane] + static_cast<ptrdiff_t>(row) * image->stride[plane];
                    picture.planes[plane].insert(picture.planes[plane].end(), line, line + w);
                }
            }
            pictures.push_back(std::move(picture));
        }
    }
    vpx_codec_destroy(&codec);
    return pictures;
}

// Reads width and height from the W and H header fields, ignores the other fields, and assumes
// 4:2:0 frames, each an exact "FRAME\n" marker followed by three planes. For W64 H48 a frame is
// 3072 + 768 + 768 bytes after its marker.
bool parse_y4m(const std::string& data, y4m_stream* stream)
{
    *stream = {};
    const size_t header_end = data.find('\n');
    if (data.rfind("YUV4MPEG2 ", 0) != 0 || header_end == std::string::npos) {
        ADD_FAILURE() << "no YUV4MPEG2 header";
        return false;
    }
    stream->header = data.substr(0, header_end);
    int width = 0;
    int height = 0;
    // Skips the ten characters of "YUV4MPEG2 ".
    std::istringstream fields(stream->header.substr(10));
    for (std::string field; fields >> field;) {
        if (field[0] == 'W') {
            width = atoi(field.c_str() + 1);
        } else if (field[0] == 'H') {
            height = atoi(field.c_str() + 1);
        }
    }
    if (width <= 0 || height <= 0) {
        ADD_FAILURE() << "no picture size in '" << stream->header << "'";
        return false;
    }
    const size_t sizes[3] = {static_cast<size_t>(width) * height,
                             static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2),
                             static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2)};
    size_t offset = header_end + 1;
    while (offset < data.size()) {
        if (data.compare(offset, 6, "FRAME\n") != 0) {
            ADD_FAILURE() << "no FRAME marker at byte " << offset;
            return false;
        }
        offset += 6;
        yuv_picture picture;
        picture.width = width;
        picture.height = height;
        for (int plane = 0; plane < 3; ++plane) {
            if (data.size() - offset < sizes[plane]) {
                ADD_FAILURE() << "frame " << stream->pictures.size() << " is cut short";
                return false;
            }
            picture.planes[plane].assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                         data.begin() + static_cast<std::ptrdiff_t>(offset + sizes[plane]));
            offset += sizes[plane];
        }
        stream->pictures.push_back(std::move(picture));
    }
    return true;
}

// Reads little-endian fields byte by byte, requires the RIFF size to equal the file size minus 8,
// and walks the chunks until the data chunk. A format chunk must come first.
bool parse_wav(const std::string& data, wav_file* wav)
{
    *wav = {};
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(data[at]) | uint8_t(data[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16); };
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) {
        ADD_FAILURE() << "no RIFF WAVE header";
        return false;
    }
    if (u32(4) != data.size() - 8) {
        ADD_FAILURE() << "RIFF size " << u32(4) << " for a file of " << data.size() << " bytes";
        return false;
    }
    bool have_format = false;
    // Stops when fewer than 8 bytes remain, since a chunk header needs 8.
    for (size_t offset = 12; offset + 8 <= data.size();) {
        const std::string id = data.substr(offset, 4);
        const uint32_t size = u32(offset + 4);
        const size_t body = offset + 8;
        if (size > data.size() - body) {
            ADD_FAILURE() << "chunk '" << id << "' runs past the end";
            return false;
        }
        if (id == "fmt " && size >= 16) {
            wav->format_tag = u16(body);
            wav->channels = u16(body + 2);
            wav->sample_rate = static_cast<int>(u32(body + 4));
            wav->bits = u16(body + 14);
            // The extensible format (0xFFFE) keeps its channel mask and 16-byte subformat only
            // when the chunk is long enough to hold them.
            if (wav->format_tag == 0xFFFE && size >= 40) {
                wav->channel_mask = u32(body + 20);
                wav->sub_format = data.substr(body + 24, 16);
            }
            have_format = true;
        } else if (id == "data") {
            if (!have_format) {
                ADD_FAILURE() << "data chunk before the format chunk";
                return false;
            }
            // Samples are 16 bits each, so an odd final byte of the data chunk is dropped.
            wav->samples.resize(size / 2);
            memcpy(wav->samples.data(), data.data() + body, wav->samples.size() * 2);
            return true;
        }
        // Chunks are padded to an even length: a 7-byte chunk at offset 12 puts the next one at 12
        // + 8 + 7 + 1 = 28.
        offset = body + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return false;
}

// Appends interleaved 16-bit samples from Tremor's ov_read until it returns 0. A negative return
// is a decode error and fails the whole call.
bool tremor_decode(const std::string& path, int* channels, int* sample_rate, std::vector<int16_t>* samples)
{
    samples->clear();
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "can't open " << path;
        return false;
    }
    OggVorbis_File vorbis;
    // The file belongs to vorbis only after ov_open succeeds, so on failure it has to be closed
    // here.
    if (ov_open(file, &vorbis, nullptr, 0) < 0) {
        fclose(file);
        ADD_FAILURE() << "Tremor can't open " << path;
        return false;
    }
    // These values come from the stream's last logical section (-1), so a file that changes format
    // partway through reports only that section's format.
    const vorbis_info* info = ov_info(&vorbis, -1);
    *channels = info->channels;
    *sample_rate = static_cast<int>(info->rate);
    char buffer[4096];
    int section = 0;
    for (;;) {
        const long got = ov_read(&vorbis, buffer, sizeof(buffer), &section);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            ov_clear(&vorbis);
            ADD_FAILURE() << "Tremor fails decoding " << path << ": " << got;
            return false;
        }
        const size_t at = samples->size();
        samples->resize(at + static_cast<size_t>(got) / 2);
        memcpy(samples->data() + at, buffer, static_cast<size_t>(got));
    }
    ov_clear(&vorbis);  // closes the file
    return true;
}

// Builds a 64x48 movie of three packets whose timestamps are first_timestamp, then +400000 and
// +800000. Each payload is 100 bytes of 0xA5 unless the first is replaced, so the key frame does
// not decode as VP8. An audio track is added when asked for or when Ogg data is given, with 500
// bytes of 0x5A standing in if the data is empty.
fake_movie write_fake_movie(const scratch_dir& dir, const fake_movie_setup& setup)
{
    fake_movie movie;
    movie.path = dir.path("fake.zrn");
    zarn_writer_movie description = movie_description(64, 48);
    description.video_name = setup.video_name;
    if (setup.with_audio || !setup.ogg_data.empty()) {
        zarn_writer_audio_track track;
        track.name = "Audio 1";
        track.channels = setup.audio_channels;
        track.sample_rate = setup.audio_sample_rate;
        track.ogg_data = setup.ogg_data;
        if (track.ogg_data.empty()) {
            track.ogg_data.assign(500, 0x5A);
        }
        description.audio_tracks.push_back(track);
    }
    zarn_writer_options options;
    options.write_end_of_stream = setup.end_of_stream;
    // Either option sets the frame blob size directly: 0 when frame_blob_zero is set, otherwise
    // 50.
    options.override_frame_blob_size = setup.frame_blob_too_small || setup.frame_blob_zero;
    options.frame_blob_size = setup.frame_blob_zero ? 0 : 50;
    const std::vector<uint8_t> payload(100, 0xA5);
    std::vector<movie_packet> packets;
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t>& bytes = i == 0 && !setup.first_payload.empty() ? setup.first_payload : payload;
        packets.push_back({setup.first_timestamp + i * 400000, i == 0 && setup.first_packet_key, bytes});
    }
    EXPECT_TRUE(build_movie(movie.path, description, packets, {options, setup.duration}, &movie.layout));
    return movie;
}

