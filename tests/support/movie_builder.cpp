#include "movie_builder.h"

bool build_movie(const std::string& path, const zarn_writer_movie& movie, const std::vector<movie_packet>& packets,
                 const movie_build& build, zarn_movie_layout* layout)
{
    zarn_writer writer;
    bool written = zarn_writer_begin(&writer, path.c_str(), movie, build.options);
    for (size_t i = 0; written && i < packets.size(); ++i) {
        written = zarn_writer_add_packet(&writer, packets[i].timestamp, packets[i].key_frame, packets[i].data.data(),
                                         static_cast<uint32_t>(packets[i].data.size()));
    }
    if (!written) {
        zarn_writer_abandon(&writer);
        return false;
    }
    if (!zarn_writer_finish(&writer, build.duration)) {
        return false;
    }
    if (layout != nullptr) {
        *layout = writer.layout;
    }
    return true;
}
