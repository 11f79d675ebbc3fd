#include "zarn_packet_walk.h"

#include <cassert>
#include <cstdio>

namespace {

constexpr int64_t HEADER_SIZE = sizeof(zarn_packet_header);

// Whether the file ends before `end` (a position just past some bytes to be
// read), as far as its size can be told. The size is told again only when
// `end` lies beyond the size known, so a growing file is followed.
bool ends_before(zarn_packet_walk* walk, int64_t end)
{
    if (walk->known_size >= end) {
        return false;
    }
    walk->known_size = zarn_file_size(walk->file);
    return walk->known_size >= 0 && walk->known_size < end;
}

// A header was read: what it is, and whether its payload lies in the file.
zarn_packet_kind header_read(zarn_packet_walk* walk, zarn_packet_read* read)
{
    read->whole_header = true;
    read->kind = zarn_packet_classify(read->header, walk->frame_blob_size, &read->fault);
    if (read->kind == zarn_packet_kind::packet && ends_before(walk, read->next())) {
        read->kind = zarn_packet_kind::beyond_file;
    }
    return read->kind;
}

// A read of `bytes` at `position` came back short: the end of the file, or a
// failure, as the file's size tells.
zarn_packet_kind short_read(zarn_packet_walk* walk, int64_t position, int64_t bytes)
{
    // The size known may be from before the file was cut: told again.
    walk->known_size = zarn_file_size(walk->file);
    const bool beyond = walk->known_size >= 0 && walk->known_size < position + bytes;
    return beyond ? zarn_packet_kind::beyond_file : zarn_packet_kind::read_failed;
}

}  // namespace

bool zarn_packet_ends_stream(const zarn_packet_header& header)
{
    return (header.flags & PACKET_FLAG_END_OF_STREAM) != 0;
}

zarn_packet_kind zarn_packet_classify(const zarn_packet_header& header, uint32_t frame_blob_size,
                                      zarn_packet_fault* fault)
{
    assert(fault != nullptr);
    *fault = zarn_packet_fault::none;
    if (zarn_packet_ends_stream(header)) {
        if ((header.flags & PACKET_FLAG_KEY_FRAME) != 0) {
            *fault = zarn_packet_fault::end_marked_key_frame;
            return zarn_packet_kind::broken;
        }
        return zarn_packet_kind::end_of_stream;
    }
    if (header.size == 0) {
        *fault = zarn_packet_fault::empty;
        return zarn_packet_kind::broken;
    }
    if (header.size > frame_blob_size) {
        *fault = zarn_packet_fault::too_large;
        return zarn_packet_kind::broken;
    }
    return zarn_packet_kind::packet;
}

zarn_packet_kind zarn_packet_walk_read_at(zarn_packet_walk* walk, int64_t position, zarn_packet_read* read)
{
    assert(walk != nullptr && walk->file != nullptr && read != nullptr);
    *read = zarn_packet_read{};
    read->position = position;
    if (zarn_file_can_read_at()) {
        const int64_t got = zarn_fread_at(walk->file, &read->header, sizeof(read->header), position);
        if (got == HEADER_SIZE) {
            return header_read(walk, read);
        }
        // Fewer bytes than asked come back only at the end of the file.
        if (got >= 0) {
            walk->known_size = position + got;
        }
        read->kind = got >= 0 ? zarn_packet_kind::beyond_file : zarn_packet_kind::read_failed;
        return read->kind;
    }
    if (zarn_fseek(walk->file, position, SEEK_SET) != 0) {
        read->kind = zarn_packet_kind::read_failed;
        return read->kind;
    }
    if (zarn_fread(walk->file, &read->header, sizeof(read->header), 1) == 1) {
        return header_read(walk, read);
    }
    read->kind = short_read(walk, position, HEADER_SIZE);
    return read->kind;
}

zarn_packet_kind zarn_packet_walk_read_next(zarn_packet_walk* walk, zarn_packet_read* read)
{
    assert(walk != nullptr && walk->file != nullptr && read != nullptr);
    *read = zarn_packet_read{};
    read->position = zarn_ftell(walk->file);
    if (read->position < 0) {
        read->kind = zarn_packet_kind::read_failed;
        return read->kind;
    }
    if (zarn_fread(walk->file, &read->header, sizeof(read->header), 1) == 1) {
        return header_read(walk, read);
    }
    read->kind = short_read(walk, read->position, HEADER_SIZE);
    zarn_fseek(walk->file, read->position, SEEK_SET);
    return read->kind;
}

bool zarn_packet_walk_same_size(zarn_packet_walk* walk)
{
    assert(walk != nullptr);
    const int64_t known = walk->known_size;
    walk->known_size = zarn_file_size(walk->file);
    return known >= 0 && walk->known_size == known;
}

bool zarn_packet_walk_skip_payload(zarn_packet_walk* walk, const zarn_packet_read& read)
{
    assert(walk != nullptr && read.kind == zarn_packet_kind::packet);
    return zarn_fseek(walk->file, read.next(), SEEK_SET) == 0;
}

zarn_packet_kind zarn_packet_walk_read_payload(zarn_packet_walk* walk, const zarn_packet_read& read, uint8_t* buffer)
{
    assert(walk != nullptr && buffer != nullptr && read.kind == zarn_packet_kind::packet);
    if (zarn_fread(walk->file, buffer, read.header.size, 1) == 1) {
        return zarn_packet_kind::packet;
    }
    const zarn_packet_kind kind = short_read(walk, read.position, read.next() - read.position);
    zarn_fseek(walk->file, read.position, SEEK_SET);
    return kind;
}
