// zrn thumbnail: the PNG's size and its pixels against libvpx's own decode of
// the key frame at the thumbnail's time, and no file left by a failure.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "zrn_test_support.h"

namespace {

struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // R, G, B
};

bool read_png(const std::string& path, rgb_image* out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return false;
    }
    return true;
}

// A picture converted to RGB with the BT.601 studio-range matrix, at its
// own size.
rgb_image to_rgb(const yuv_picture& picture)
{
    rgb_image out;
    out.width = picture.width;
    out.height = picture.height;
    const int chroma_width = (picture.width + 1) / 2;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const double luma = 1.164 * (picture.planes[0][y * picture.width + x] - 16);
            const double u = picture.planes[1][(y / 2) * chroma_width + x / 2] - 128;
            const double v = picture.planes[2][(y / 2) * chroma_width + x / 2] - 128;
            for (double value : {luma + 1.596 * v, luma - 0.813 * v - 0.391 * u, luma + 2.018 * u}) {
                out.pixels.push_back(static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))));
            }
        }
    }
    return out;
}

// An image scaled by area: each output pixel is the mean of the source area
// it covers (parts of pixels weighted by the part covered).
rgb_image scale_by_area(const rgb_image& in, int width, int height)
{
    rgb_image out;
    out.width = width;
    out.height = height;
    const double sx = static_cast<double>(in.width) / width;
    const double sy = static_cast<double>(in.height) / height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sum[3] = {0, 0, 0};
            double area = 0;
            for (int py = static_cast<int>(y * sy); py < in.height && py < (y + 1) * sy; ++py) {
                const double h = std::min<double>(py + 1, (y + 1) * sy) - std::max<double>(py, y * sy);
                for (int px = static_cast<int>(x * sx); px < in.width && px < (x + 1) * sx; ++px) {
                    const double w = std::min<double>(px + 1, (x + 1) * sx) - std::max<double>(px, x * sx);
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += w * h * in.pixels[(static_cast<size_t>(py) * in.width + px) * 3 + c];
                    }
                    area += w * h;
                }
            }
            for (double channel : sum) {
                out.pixels.push_back(static_cast<uint8_t>(std::lround(channel / area)));
            }
        }
    }
    return out;
}

// Mean difference per channel and pixel between the PNG and a picture scaled
// to its size. Filters differ at sharp edges, so only a small mean is asked.
double mean_difference(const rgb_image& png, const yuv_picture& picture)
{
    const rgb_image expected = scale_by_area(to_rgb(picture), png.width, png.height);
    double total = 0;
    for (size_t i = 0; i < png.pixels.size(); ++i) {
        total += std::fabs(static_cast<double>(png.pixels[i]) - expected.pixels[i]);
    }
    return total / static_cast<double>(png.pixels.size());
}

struct thumbnail_case {
    const char* movie;
    std::vector<std::string> size_args;
    int width;
    int height;
    int picture;  // the packet whose picture it is
};

void PrintTo(const thumbnail_case& c, std::ostream* out)
{
    *out << c.movie;
}

const thumbnail_case thumbnail_cases[] = {
    // 2 s: shorter than 5 s, so the first picture, at the default size.
    {"video_64x48", {}, 256, 192, 0},
    // 10 s of key frames at 1 per second: a tenth is the second one.
    {"keyframes_only", {"-s", "100"}, 100, 75, 1},
    // 12 s with key frames 10 s apart: the one at or before 1.2 s is the first.
    {"keyint10s", {"--size", "64"}, 64, 48, 0},
    // Odd sizes keep their proportion: 49 * 33 / 65 rounds to 25.
    {"video_65x49", {"-s", "33"}, 33, 25, 0},
};

class Thumbnail : public ::testing::TestWithParam<thumbnail_case> {};

TEST_P(Thumbnail, IsTheKeyFrameAtItsTimeScaledToSize)
{
    const thumbnail_case& c = GetParam();
    scratch_dir dir;
    const std::string movie = test_movie(c.movie);
    const std::string out = dir.path("thumb.png");
    std::vector<std::string> args = {"thumbnail"};
    args.insert(args.end(), c.size_args.begin(), c.size_args.end());
    args.insert(args.end(), {movie, out});
    // As a desktop runs it: no display, no home, nothing but a path.
    const std::vector<std::string> bare = {"PATH=/usr/bin:/bin"};
    const zrn_run run = run_zrn(args, &bare);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    rgb_image png;
    ASSERT_TRUE(read_png(out, &png));
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);

    reference_movie reference;
    ASSERT_TRUE(read_reference_movie(movie, &reference));
    const std::vector<yuv_picture> pictures = vpx_decode_packets(reference);
    ASSERT_EQ(pictures.size(), reference.packets.size());
    // The right picture matches closely, and better than its neighbours.
    const double own = mean_difference(png, pictures[c.picture]);
    EXPECT_LT(own, 8.0);
    for (int other : {c.picture - 1, c.picture + 1}) {
        if (other >= 0 && other < static_cast<int>(pictures.size())) {
            EXPECT_LT(own, mean_difference(png, pictures[other])) << "picture " << other << " matches better";
        }
    }
    // Only the PNG is left in the folder, no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Movies, Thumbnail, ::testing::ValuesIn(thumbnail_cases),
                         [](const auto& info) { return std::string(info.param.movie); });

// A failure exits non-zero with one reason line and leaves no file at all.
TEST(ThumbnailFailure, LeavesNoFile)
{
    enum class input { good, not_a_movie, undecodable };
    const struct {
        const char* name;
        input movie;
        bool missing_folder;
        const char* reason;
    } cases[] = {
        {"not_a_movie", input::not_a_movie, false, "not a Zarn movie"},
        // Records in order, payloads made up: the key frame does not decode.
        {"undecodable_key_frame", input::undecodable, false, "VP8"},
        {"output_folder_missing", input::good, true, "can't create the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        std::string movie = test_movie("video_64x48");
        if (c.movie == input::not_a_movie) {
            movie = dir.path("broken.zrn");
            write_file(movie, std::string(200, 'x'));
        } else if (c.movie == input::undecodable) {
            movie = write_fake_movie(dir, {}).path;
        }
        const std::string out = c.missing_folder ? dir.path("missing/thumb.png") : dir.path("thumb.png");
        const zrn_run run = run_zrn({"thumbnail", movie, out});
        EXPECT_EQ(run.status, 1);
        const std::vector<std::string> lines = split_lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root), {}), c.movie == input::good ? 0 : 1);
    }
}

TEST(ThumbnailFailure, SizeOutOfRangeIsAUsageError)
{
    for (const char* size : {"0", "4097", "big", "-5"}) {
        scratch_dir dir;
        const zrn_run run = run_zrn({"thumbnail", "-s", size, test_movie("video_64x48"), dir.path("t.png")});
        EXPECT_EQ(run.status, 2) << size;
        EXPECT_NE(run.err.find("--size"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("t.png")));
    }
}

}  // namespace
