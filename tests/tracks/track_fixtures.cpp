/*
 * Builds and inspects the movies the track tests run on. Pictures from fill_picture go through
 * libvpx's VP8 encoder in encode_frames. packets_of pairs them with timestamps, and build_movie
 * writes them, either on request through write_movie or once per named recipe through make_movie,
 * which test_movie calls when the build holds no ready movie. read_records and read_payload walk a
 * written file with plain stdio, apart from the library's reader, so tests can compare the track
 * against where records really are. counting_memory and recording_files swap the library's global
 * memory or file services in their constructor and put standard ones back in their destructor, so
 * their lifetime bounds what gets counted or recorded.
 */
#include "track_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "common/zarn_crypt.h"
#include "common/zarn_file.h"
#include "common/zarn_memory.h"
#include "movie_builder.h"
#include "scratch_dir.h"
#include "text.h"

namespace tracks {

namespace {

// Writes a moving gradient into the visible area of an I420 image. Luma is x*4 + y*2 + frame*7,
// and each chroma plane has its own ramp; every value wraps modulo 256 through the uint8_t cast.
// For x = 10, y = 5, frame 3, luma is 40 + 10 + 21 = 71. Rows are addressed through the image's
// strides, and padding past the width is not written.
void fill_picture(vpx_image_t* image, int32_t width, int32_t height, int32_t frame)
{
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image->planes[0] + y * image->stride[0];
        for (int32_t x = 0; x < width; ++x) {
            row[x] = static_cast<uint8_t>(x * 4 + y * 2 + frame * 7);
        }
    }
    // Chroma planes are half size rounded up, so an odd picture keeps its last column and row: 65
    // x 49 gives 33 x 25 chroma samples.
    for (int32_t y = 0; y < (height + 1) / 2; ++y) {
        uint8_t* u = image->planes[1] + y * image->stride[1];
        uint8_t* v = image->planes[2] + y * image->stride[2];
        for (int32_t x = 0; x < (width + 1) / 2; ++x) {
            u[x] = static_cast<uint8_t>(128 + x * 3 + frame * 5);
            v[x] = static_cast<uint8_t>(64 + y * 5 + frame * 3);
        }
    }
}

// One folder for the whole program, removed when it ends.
std::string scratch_folder()
{
    // The function-local static is built on the first call only, so every scratch path and made
    // movie of the run lands in the same folder.
    static const scratch_dir folder;
    return folder.root;
}

// The frames at their times, as the movie builder takes them.
std::vector<movie_packet> packets_of(const std::vector<encoded_frame>& frames, const std::vector<int64_t>& timestamps)
{
    std::vector<movie_packet> packets;
    for (size_t i = 0; i < frames.size(); ++i) {
        // timestamps.at throws std::out_of_range when there are fewer timestamps than frames;
        // extra timestamps are ignored.
        packets.push_back({timestamps.at(i), frames[i].key_frame, frames[i].data});
    }
    return packets;
}

// The frame rate is rate_num / rate_den frames per second, e.g. 30000 / 1001 for ntsc.zrn.
// key_interval follows encode_frames' rule, and each audio pair picks one generated Ogg tone file.
struct movie_recipe {
    int32_t width, height, rate_num, rate_den, frames, key_interval;
    std::vector<std::pair<int32_t, int32_t>> audio;  // channels, sample rate
};

const std::map<std::string, movie_recipe>& recipes()
{
    // At 1 frame per second, keyint10s.zrn holds 12 packets at 0 .. 11 s with key frames at 0 and
    // 10 s, and keyframes_only.zrn makes each of its 10 packets a key frame; the seek cases depend
    // on these layouts.
    static const std::map<std::string, movie_recipe> table = {
        {"video_64x48.zrn", {64, 48, 25, 1, 50, 10, {}}},
        {"video_65x49.zrn", {65, 49, 25, 1, 25, 10, {}}},
        {"keyframes_only.zrn", {64, 48, 1, 1, 10, 1, {}}},
        {"keyint10s.zrn", {64, 48, 1, 1, 12, 10, {}}},
        {"stereo.zrn", {64, 48, 25, 1, 50, 10, {{2, 44100}}}},
        {"mono.zrn", {64, 48, 25, 1, 50, 10, {{1, 22050}}}},
        {"six_channel.zrn", {64, 48, 25, 1, 50, 10, {{6, 48000}}}},
        {"two_audio.zrn", {64, 48, 25, 1, 50, 10, {{2, 44100}, {1, 22050}}}},
        {"ntsc.zrn", {64, 48, 30000, 1001, 30, 10, {}}},
    };
    return table;
}

// Builds a recipe's movie in the scratch folder and writes each audio track's Ogg bytes beside it
// as `<path>.a<N>.ogg`, with N counting from 0 while track names count from 1. Throws for an
// unknown name, an empty Ogg file or a failed build.
std::string make_movie(const std::string& name)
{
    const auto found = recipes().find(name);
    if (found == recipes().end()) {
        throw std::runtime_error("no recipe for test movie " + name);
    }
    const movie_recipe& recipe = found->second;
    std::vector<zarn_writer_audio_track> audio;
    for (size_t i = 0; i < recipe.audio.size(); ++i) {
        const auto [channels, rate] = recipe.audio[i];
        zarn_writer_audio_track track;
        track.name = "Audio " + std::to_string(i + 1);
        track.channels = channels;
        track.sample_rate = rate;
        // The Ogg stream is chosen by channel count and rate, e.g. stereo.zrn reads
        // tone_2_44100.ogg from ZARN_TRACKS_OGG_DIR.
        track.ogg_data = read_bytes(std::string(ZARN_TRACKS_OGG_DIR) + "/tone_" + std::to_string(channels) + "_" +
                                    std::to_string(rate) + ".ogg");
        if (track.ogg_data.empty()) {
            throw std::runtime_error("missing generated Ogg stream for " + name);
        }
        audio.push_back(track);
    }
    const std::string path = scratch_folder() + "/" + name;
    std::vector<int64_t> timestamps;
    for (int32_t i = 0; i < recipe.frames; ++i) {
        // Frame i's time is i units-per-second times rate_den / rate_num. The multiplications come
        // before the one integer division, so the result truncates once: for ntsc.zrn, frame 18
        // lands at 18 * 1001 / 30000 s, about 0.6006 s.
        timestamps.push_back(i * ZARN_TIME_UNITS_PER_SECOND * recipe.rate_den / recipe.rate_num);
    }
    zarn_writer_movie movie = movie_description(recipe.width, recipe.height, recipe.rate_num, recipe.rate_den);
    movie.audio_tracks = audio;
    const std::vector<encoded_frame> frames =
        encode_frames(recipe.width, recipe.height, recipe.frames, recipe.key_interval);
    // packets_of pairs the encoded frames with these times one to one, frame i with timestamps[i].
    if (!build_movie(path, movie, packets_of(frames, timestamps))) {
        throw std::runtime_error("couldn't write test movie " + name);
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        // Each sidecar file repeats the Ogg bytes the movie's audio track i was built from, so
        // audio tests can compare against them.
        std::ofstream out(path + ".a" + std::to_string(i) + ".ogg", std::ios::binary);
        out.write(reinterpret_cast<const char*>(audio[i].ogg_data.data()),
                  static_cast<std::streamsize>(audio[i].ogg_data.size()));
    }
    return path;
}

}  // namespace

// Runs libvpx's VP8 encoder one picture at a time and collects each compressed frame it hands
// back. The key flag comes from the encoder's own packet flag, not from the request.
std::vector<encoded_frame> encode_frames(int32_t width, int32_t height, int32_t count, int32_t key_interval)
{
    vpx_codec_enc_cfg_t config;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) {
        throw std::runtime_error("vpx_codec_enc_config_default failed");
    }
    config.g_w = static_cast<unsigned int>(width);
    config.g_h = static_cast<unsigned int>(height);
    // The encoder's timebase is 1/25 s with pts i and duration 1 whatever the movie's frame rate;
    // the times written into the movie come separately from the caller.
    config.g_timebase.num = 1;
    config.g_timebase.den = 25;
    config.g_threads = 1;
    // With no lag, each vpx_codec_encode call emits its frame at once, which the frame count check
    // at the end relies on.
    config.g_lag_in_frames = 0;
    config.rc_target_bitrate = 300;
    // With automatic key frames off, key frames come only from VPX_EFLAG_FORCE_KF below, so they
    // fall exactly where the key_interval rule picks.
    config.kf_mode = VPX_KF_DISABLED;
    vpx_codec_ctx_t encoder;
    if (vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) {
        throw std::runtime_error("vpx_codec_enc_init failed");
    }
    vpx_image_t* image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, static_cast<unsigned int>(width),
                                       static_cast<unsigned int>(height), 1);
    std::vector<encoded_frame> frames;
    for (int32_t i = 0; i < count; ++i) {
        fill_picture(image, width, height, i);
        const bool key = key_interval > 0 ? i % key_interval == 0 : i == 0;
        if (vpx_codec_encode(&encoder, image, i, 1, key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_GOOD_QUALITY) !=
            VPX_CODEC_OK) {
            throw std::runtime_error("vpx_codec_encode failed");
        }
        vpx_codec_iter_t iterator = nullptr;
        // Drains every packet the call produced; packets of other kinds than compressed frames are
        // skipped.
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder, &iterator)) {
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
                const uint8_t* data = static_cast<const uint8_t*>(packet->data.frame.buf);
                encoded_frame frame;
                frame.data.assign(data, data + packet->data.frame.sz);
                frame.key_frame = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
                frames.push_back(frame);
            }
        }
    }
    vpx_img_free(image);
    vpx_codec_destroy(&encoder);
    // Throws when the encoder gave more or fewer frames than pictures, so callers can index the
    // result by frame number.
    if (frames.size() != static_cast<size_t>(count)) {
        throw std::runtime_error("the encoder gave another number of frames");
    }
    return frames;
}

// Builds one movie from frames and times with the given writer options. It returns the layout
// build_movie reports, whose header positions (packet_headers[i], end_of_stream_header) tests use
// to patch or cut the file.
zarn_movie_layout write_movie(const std::string& path, int32_t width, int32_t height,
                              const std::vector<encoded_frame>& frames, const std::vector<int64_t>& timestamps,
                              const zarn_writer_options& options, const std::vector<zarn_writer_audio_track>& audio)
{
    zarn_writer_movie movie = movie_description(width, height);
    movie.audio_tracks = audio;
    movie_build build;
    build.options = options;
    zarn_movie_layout layout;
    if (!build_movie(path, movie, packets_of(frames, timestamps), build, &layout)) {
        throw std::runtime_error("couldn't write movie " + path);
    }
    return layout;
}

std::vector<int64_t> timestamps_every(int64_t period, int32_t count)
{
    std::vector<int64_t> timestamps;
    for (int32_t i = 0; i < count; ++i) {
        timestamps.push_back(i * period);
    }
    return timestamps;
}

std::string scratch_path(const std::string& name)
{
    // The counter makes each call's path new: two calls with twenty.zrn give 1_twenty.zrn and
    // 2_twenty.zrn, so within a run no test overwrites another's file.
    static int serial = 0;
    return scratch_folder() + "/" + std::to_string(++serial) + "_" + name;
}

std::string test_movie(const std::string& name)
{
    // Remembers each movie made this run, so make_movie runs at most once per name. A movie
    // already in ZARN_TEST_MOVIE_DIR is returned as it is and never entered here.
    static std::map<std::string, std::string> made;
    const std::string built = std::string(ZARN_TEST_MOVIE_DIR) + "/" + name;
    if (std::filesystem::exists(built)) {
        return built;
    }
    auto found = made.find(name);
    if (found == made.end()) {
        // make_movie is evaluated before emplace, so when it throws no entry is left and a later
        // call tries again.
        found = made.emplace(name, make_movie(name)).first;
    }
    return found->second;
}

bool copy_file(const std::string& from, const std::string& to)
{
    std::error_code error;
    // The error_code overload reports failure through its return value instead of throwing; an
    // existing target is replaced.
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

// Walks the file in its on-disk order: the main header, each audio track header followed by its
// data, the video track header, then packet headers each followed by its payload, until a header
// flagged end of stream. Positions are taken with ftello before each read, so they point at the
// start of each record.
movie_records read_records(const std::string& path)
{
    movie_records records;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("couldn't open " + path);
    }
    // Every short read closes the file before throwing, so a file with no end-of-stream header
    // ends the walk with "short movie".
    auto read = [&](void* target, size_t size) {
        if (fread(target, size, 1, file) != 1) {
            fclose(file);
            throw std::runtime_error("short movie " + path);
        }
    };
    read(&records.header, sizeof(records.header));
    for (int32_t i = 0; i < records.header.audio_track_count; ++i) {
        zarn_track_header header;
        records.audio_header_positions.push_back(ftello(file));
        read(&header, sizeof(header));
        // data_position is overwritten with where the track's data really begins, right after its
        // header, and the data is then skipped by data_size bytes.
        header.audio.data_position = ftello(file);
        records.audio_headers.push_back(header);
        fseeko(file, header.audio.data_size, SEEK_CUR);
    }
    records.video_header_position = ftello(file);
    read(&records.video_header, sizeof(records.video_header));
    records.video_header.video.data_position = ftello(file);
    for (;;) {
        packet_record packet;
        packet.position = ftello(file);
        read(&packet.header, sizeof(packet.header));
        // The end-of-stream header is kept by position only and is not added to packets, so
        // packets.size() counts only packets that carry payloads.
        if ((packet.header.flags & PACKET_FLAG_END_OF_STREAM) != 0) {
            records.end_of_stream_position = packet.position;
            break;
        }
        records.packets.push_back(packet);
        fseeko(file, packet.header.size, SEEK_CUR);
    }
    // The size is measured from the end, apart from where the walk stopped, so bytes past the
    // end-of-stream header still count.
    fseeko(file, 0, SEEK_END);
    records.file_size = ftello(file);
    fclose(file);
    return records;
}

// Opens the file afresh and reads packet `index`'s payload, which starts 16 bytes after its header
// position, then descrambles it in place with zarn_crypt_decrypt. packets.at throws for an index
// past the last packet.
std::vector<uint8_t> read_payload(const std::string& path, const movie_records& records, size_t index)
{
    const packet_record& packet = records.packets.at(index);
    std::vector<uint8_t> payload(packet.header.size);
    FILE* file = fopen(path.c_str(), "rb");
    // An empty payload skips fread, which returns 0 for a zero size and would count as a failed
    // read.
    const bool ok = file != nullptr && fseeko(file, packet.position + 16, SEEK_SET) == 0 &&
        (payload.empty() || fread(payload.data(), payload.size(), 1, file) == 1);
    if (file != nullptr) {
        fclose(file);
    }
    if (!ok) {
        throw std::runtime_error("couldn't read a payload of " + path);
    }
    zarn_crypt_decrypt(payload.data(), static_cast<int64_t>(payload.size()));
    return payload;
}

// Copies only the visible samples row by row and drops each row's stride padding, so two images
// with different strides compare equal when their pictures match. Each plane is stored densely,
// with sample (x, y) at y * columns + x; for 65 x 49, chroma has 33 columns and 25 rows.
picture_samples visible_samples(const vpx_image_t* image, int32_t width, int32_t height)
{
    picture_samples samples;
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t columns = plane == 0 ? width : (width + 1) / 2;
        const int32_t rows = plane == 0 ? height : (height + 1) / 2;
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* row = image->planes[plane] + y * image->stride[plane];
            samples.planes[plane].insert(samples.planes[plane].end(), row, row + columns);
        }
    }
    return samples;
}

// Shared by every counting_memory object and reset by each constructor, so they cover one object's
// lifetime.
size_t counting_memory::largest = 0;
size_t counting_memory::count = 0;

namespace {
// Counts each allocation and keeps the largest size asked before passing it to malloc; frees go
// straight to free.
void* counting_alloc(size_t size)
{
    counting_memory::largest = std::max(counting_memory::largest, size);
    ++counting_memory::count;
    return malloc(size);
}
// A reallocation can raise largest but does not add to count.
void* counting_realloc(void* pointer, size_t size)
{
    counting_memory::largest = std::max(counting_memory::largest, size);
    return realloc(pointer, size);
}
}  // namespace

// Resets the counters, then routes the library's allocations through them until the destructor
// puts malloc and realloc back.
counting_memory::counting_memory()
{
    largest = 0;
    count = 0;
    const zarn_memory_handlers handlers = {free, counting_alloc, counting_realloc};
    zarn_set_memory_handlers(&handlers);
}

counting_memory::~counting_memory()
{
    const zarn_memory_handlers handlers = {free, malloc, realloc};
    zarn_set_memory_handlers(&handlers);
}

// Shared by all recording_files objects; each constructor clears them, so they hold only what
// happened since the latest one was built.
std::vector<read_record> recording_files::reads;
std::vector<read_record> recording_files::reads_at;
int64_t recording_files::seeks = 0;

namespace {
int recording_close(void* handle)
{
    return fclose(static_cast<FILE*>(handle));
}
size_t recording_read(void* buffer, size_t size, size_t count, void* handle)
{
    // The position is taken before fread, so each record names where the read starts; bytes is the
    // size asked, not what fread returned.
    recording_files::reads.push_back({static_cast<int64_t>(ftello(static_cast<FILE*>(handle))), size * count});
    return fread(buffer, size, count, static_cast<FILE*>(handle));
}
size_t recording_write(const void* buffer, size_t size, size_t count, void* handle)
{
    return fwrite(buffer, size, count, static_cast<FILE*>(handle));
}
int recording_seek(void* handle, int64_t offset, int whence)
{
    // Only seeks made through this handler are counted; zarn_file_seek does the work.
    ++recording_files::seeks;
    return zarn_file_seek(handle, offset, whence);
}
int recording_eof(void* handle)
{
    return feof(static_cast<FILE*>(handle));
}
int64_t recording_read_at(void* handle, void* buffer, size_t size, int64_t offset)
{
    // Records the offset and size asked, then reads through the standard positioned read.
    recording_files::reads_at.push_back({offset, size});
    return zarn_file_read_at(handle, buffer, size, offset);
}
// Used by the destructor so that reads stop being recorded.
size_t plain_read(void* buffer, size_t size, size_t count, void* handle)
{
    return fread(buffer, size, count, static_cast<FILE*>(handle));
}
}  // namespace

// Clears the records and installs the recording handlers. With with_read_at false, no positioned
// read is installed at all, so the library's header reads show up as counted seeks and sequential
// reads instead.
recording_files::recording_files(bool with_read_at)
{
    reads.clear();
    reads_at.clear();
    seeks = 0;
    const zarn_file_handlers handlers = {zarn_file_open, recording_close, recording_read, recording_write,
                                         recording_seek, zarn_file_tell, recording_eof};
    zarn_set_file_handlers(&handlers);
    zarn_file_set_read_at(with_read_at ? recording_read_at : nullptr);
}

recording_files::~recording_files()
{
    // Puts back uncounted reads and seeks and the standard positioned read. Close, write and eof
    // stay on handlers that only pass through to stdio.
    const zarn_file_handlers handlers = {zarn_file_open, recording_close, plain_read, recording_write,
                                         zarn_file_seek, zarn_file_tell, recording_eof};
    zarn_set_file_handlers(&handlers);
    zarn_file_set_read_at(zarn_file_read_at);
}

// Opens the file, and reads its headers only when opening succeeded; result holds the open's code
// when it failed, otherwise the header read's.
opened_movie::opened_movie(const std::string& path)
{
    result = zarn_file_create(&file, path.c_str(), true);
    if (result == 0) {
        result = zarn_movie_headers_read(&headers, file);
    }
}

opened_movie::~opened_movie()
{
    // Frees the headers, then the file they were read from.
    zarn_movie_headers_free(&headers);
    zarn_file_free(file);
}

}  // namespace tracks
