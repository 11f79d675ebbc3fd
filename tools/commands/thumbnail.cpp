// zrn thumbnail: one picture of a movie as a PNG, for file managers (the
// desktop's thumbnailer entry runs it). It reads only as far into the movie
// as the picture lies and decodes a single key frame, so a long movie takes
// no longer than a short one; it needs no display, sound device or home
// folder, and on any failure it leaves no file behind.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands/cli.h"
#include "commands/commands.h"
#include "common/zarn_format.h"

namespace {

const cli_command_syntax syntax = {
    "thumbnail",
    "[-s SIZE] FILE OUT.png",
    "Writes one picture of the movie to OUT.png, scaled so that its longer side is\n"
    "SIZE pixels. The picture is the key frame at or before a tenth of the movie's\n"
    "duration, or the first picture when the movie is shorter than 5 seconds. On\n"
    "any failure no file is left at OUT.png. The desktop's thumbnailer entry runs\n"
    "'zrn thumbnail -s %s %i %o'.\n",
    {
        {"--size", "SIZE", "the longer side in pixels, 1 to 4096 (default 256)", "-s"},
    },
    2,
    2,
    {"zrn thumbnail movie.zrn movie.png", "zrn thumbnail -s 128 movie.zrn small.png"},
};

constexpr int64_t DEFAULT_SIZE = 256;
constexpr int64_t MAX_SIZE = 4096;
// Shorter movies show their first picture: a tenth of them is a blink in.
constexpr int64_t SHORT_MOVIE_UNITS = 5 * ZARN_TIME_UNITS_PER_SECOND;
// Packet headers read per step while the index grows to the picture's time.
constexpr int32_t SCAN_STEP = 4096;

// The time (100-ns units) whose picture is taken.
int64_t thumbnail_time(const zarn_header& header)
{
    return header.duration < SHORT_MOVIE_UNITS ? 0 : header.duration / 10;
}

// Decodes the last key frame at or before `time` (the first one for an
// earlier time). Returns an empty string with the track's `picture` set, or
// the reason.
std::string decode_key_frame(cli_movie* movie, int64_t time)
{
    zarn_video_track* track = movie->video;
    while (!zarn_video_track_index_complete(track) && track->scan_timestamp < time) {
        if (zarn_video_track_scan_ahead(track, SCAN_STEP) != ZARN_OK) {
            break;  // the index stays as far as it got; its key frames are sound
        }
    }
    const zarn_keyframe_info* key = &track->keyframe_info[0];
    for (int32_t i = 1; i < track->keyframe_count && track->keyframe_info[i].timestamp <= time; ++i) {
        key = &track->keyframe_info[i];
    }
    if (zarn_fseek(movie->file, key->position, SEEK_SET) != 0) {
        return cli_reason(ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME);
    }
    // A frame that shows nothing is passed over to the next that does.
    for (;;) {
        const int32_t result = zarn_video_track_decode_frame(track);
        if (result != ZARN_OK) {
            return cli_reason(result);
        }
        if (track->picture != nullptr) {
            return "";
        }
        if (zarn_packet_ends_stream(track->packet_header)) {
            return "the movie shows no picture";
        }
    }
}

// The output size: the longer side `size`, the other in proportion (at
// least 1).
void scaled_size(int width, int height, int size, int* out_width, int* out_height)
{
    const int longer = std::max(width, height);
    const auto scale = [&](int side) {
        return std::max(1, static_cast<int>((static_cast<int64_t>(side) * size + longer / 2) / longer));
    };
    *out_width = width >= height ? size : scale(width);
    *out_height = height > width ? size : scale(height);
}

// The picture converted to RGB, then scaled with a box filter (each output
// pixel the mean of the source pixels it covers) and packed as R, G, B.
// Converting first keeps the colours of sharp edges: planes scaled apart
// could shift chroma against luma.
std::vector<uint8_t> rgb_picture(const vpx_image_t& picture, int width, int height)
{
    const int source_width = static_cast<int>(picture.d_w);
    const int source_height = static_cast<int>(picture.d_h);
    // libyuv's "ABGR" is R, G, B, A in memory order.
    std::vector<uint8_t> full(static_cast<size_t>(source_width) * source_height * 4);
    libyuv::I420ToABGR(picture.planes[VPX_PLANE_Y], picture.stride[VPX_PLANE_Y], picture.planes[VPX_PLANE_U],
                       picture.stride[VPX_PLANE_U], picture.planes[VPX_PLANE_V], picture.stride[VPX_PLANE_V],
                       full.data(), source_width * 4, source_width, source_height);
    std::vector<uint8_t> scaled(static_cast<size_t>(width) * height * 4);
    libyuv::ARGBScale(full.data(), source_width * 4, source_width, source_height, scaled.data(), width * 4, width,
                      height, libyuv::kFilterBox);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0, o = 0; i < scaled.size(); i += 4, o += 3) {
        rgb[o] = scaled[i];
        rgb[o + 1] = scaled[i + 1];
        rgb[o + 2] = scaled[i + 2];
    }
    return rgb;
}

// Writes the PNG to a temporary file beside `path` and renames it into
// place, so a reader never sees half a file and a failure leaves none.
std::string write_png(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height)
{
    std::string temporary = path + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        return std::string("can't create the file (") + strerror(errno) + ")";
    }
    FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        close(descriptor);
        unlink(temporary.c_str());
        return "can't create the file";
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const bool written = png_image_write_to_stdio(&image, file, 0, rgb.data(), width * 3, nullptr) != 0;
    const std::string png_reason = written ? "" : std::string("can't write the PNG (") + image.message + ")";
    png_image_free(&image);
    const bool closed = fclose(file) == 0;
    // mkstemp makes the file private; a thumbnail is as readable as any file.
    const mode_t mask = umask(0);
    umask(mask);
    if (!written || !closed || chmod(temporary.c_str(), 0666 & ~mask) != 0 ||
        rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return !written ? png_reason : std::string("can't write the file (") + strerror(error) + ")";
    }
    return "";
}

}  // namespace

const cli_command_syntax& zrn_thumbnail_syntax()
{
    return syntax;
}

int zrn_thumbnail(const cli_args& args)
{
    int64_t size = DEFAULT_SIZE;
    if (const std::string* text = args.value("--size"); text != nullptr && !cli_parse_int(*text, 1, MAX_SIZE, &size)) {
        return cli_usage_error(syntax, "--size wants a number of pixels from 1 to 4096, not '" + *text + "'");
    }
    const std::string& out_path = args.operands[1];

    cli_movie movie;
    int status = cli_movie_open(&movie, args.operands[0], false);
    if (status == ZRN_EXIT_OK) {
        const std::string reason = decode_key_frame(&movie, thumbnail_time(movie.headers.header));
        if (!reason.empty()) {
            status = cli_fail(movie.path, reason);
        }
    }
    if (status == ZRN_EXIT_OK) {
        const vpx_image_t& picture = *movie.video->picture;
        int width = 0;
        int height = 0;
        scaled_size(static_cast<int>(picture.d_w), static_cast<int>(picture.d_h), static_cast<int>(size), &width,
                    &height);
        const std::string reason = write_png(out_path, rgb_picture(picture, width, height), width, height);
        if (!reason.empty()) {
            status = cli_fail(out_path, reason);
        }
    }
    cli_movie_close(&movie);
    return status;
}
