/*
 * Test helpers that fill in a writer movie record and drive the project's writer through begin,
 * one add per packet in the given order, and finish, handing back the finished layout on success.
 */
#include "movie_builder.h"

zarn_writer_movie movie_description(int32_t width, int32_t height, int32_t frame_rate_numerator,
                                    int32_t frame_rate_denominator)
{
    zarn_writer_movie movie;
    movie.width = width;
    movie.height = height;
    movie.frame_rate_numerator = frame_rate_numerator;
    movie.frame_rate_denominator = frame_rate_denominator;
    movie.video_name = "Video";
    return movie;
}

bool build_movie(const std::string& path, const zarn_writer_movie& movie, const std::vector<movie_packet>& packets,
                 const movie_build& build, zarn_movie_layout* layout)
{
    zarn_writer writer;
    bool written = zarn_writer_begin(&writer, path.c_str(), movie, build.options);
    // The loop runs only while every earlier step succeeded, so the first failing packet stops the
    // rest from being added.
    for (size_t i = 0; written && i < packets.size(); ++i) {
        written = zarn_writer_add_packet(&writer, packets[i].timestamp, packets[i].key_frame, packets[i].data.data(),
                                         static_cast<uint32_t>(packets[i].data.size()));
    }
    // A failure in begin or in any add ends with abandon; a failure in finish returns false
    // without calling it.
    if (!written) {
        zarn_writer_abandon(&writer);
        return false;
    }
    if (!zarn_writer_finish(&writer, build.duration)) {
        return false;
    }
    // The layout is copied only once finish has succeeded.
    if (layout != nullptr) {
        *layout = writer.layout;
    }
    return true;
}
