// The one walk over a movie's video packets: reads a packet header and says
// what it is, by the rules every reader of the packet stream shares (the
// codec's index scan, its decoding and seeking, the zrn tool, the fuzz
// harness). The walk logs nothing: whoever walks names the failure in its
// own words.
//
// What a header can turn out to be, and what it means for the stream:
// - a packet: the header is sound and its payload lies within the file;
// - the end of the stream: its end-of-stream header (zarn_packet_ends_stream);
// - broken: a header that was read and is wrong (an empty payload, one larger
//   than the movie's largest, an end-of-stream header also marked as a key
//   frame); the stream ends there for good, damaged;
// - beyond the file: the file ends before the header or its payload. The
//   movie is cut short there, or is still being written: the stream ends
//   there for now, and may go on once the file has grown;
// - a read failure: nothing is known about the packet; reading it again
//   later may work. It is never taken for the end of the stream.
#pragma once

#include <cstdint>

#include "zarn_file.h"
#include "zarn_format.h"

enum class zarn_packet_kind : int32_t {
    packet,
    end_of_stream,
    broken,
    beyond_file,
    read_failed,
};

// Why a header that was read is broken.
enum class zarn_packet_fault : int32_t {
    none,
    empty,                 // a payload of 0 bytes
    too_large,             // a payload above the movie's frame_blob_size
    end_marked_key_frame,  // an end-of-stream header that is also a key frame
};

// What one read of the walk found.
struct zarn_packet_read {
    zarn_packet_kind kind = zarn_packet_kind::read_failed;
    zarn_packet_fault fault = zarn_packet_fault::none;  // for broken
    int64_t position = 0;                               // of the header
    zarn_packet_header header{};                        // as read (packet, end, broken)
    bool whole_header = false;                          // the header's 16 bytes were read
    // Position of the next header (for a packet).
    int64_t next() const { return position + static_cast<int64_t>(sizeof(header)) + header.size; }
    bool key_frame() const { return (header.flags & PACKET_FLAG_KEY_FRAME) != 0; }
};

// A walk over one file's packets.
struct zarn_packet_walk {
    zarn_file* file = nullptr;     // not owned
    uint32_t frame_blob_size = 0;  // the movie header's largest payload
    // The file's size as last told (-1: unknown or cannot be told). Told
    // again whenever a header or payload seems to lie beyond it, so a file
    // that grows is followed without asking for its size at every packet.
    int64_t known_size = -1;
};

// The end-of-stream rule, the only place it is written: a header whose flags
// carry PACKET_FLAG_END_OF_STREAM ends the stream; no payload follows it.
bool zarn_packet_ends_stream(const zarn_packet_header& header);

// What a header that was read says about the stream (never beyond_file or
// read_failed); *fault says why when it is broken.
zarn_packet_kind zarn_packet_classify(const zarn_packet_header& header, uint32_t frame_blob_size,
                                      zarn_packet_fault* fault);

// Reads the header at `position` without moving the position the file reads
// on when the file services read at a position; otherwise seeks there and
// reads, leaving the file after the header. Fills *read.
zarn_packet_kind zarn_packet_walk_read_at(zarn_packet_walk* walk, int64_t position, zarn_packet_read* read);

// Reads the header at the file's position, leaving the file after it
// (before its payload) when it was read, and at `position` otherwise.
zarn_packet_kind zarn_packet_walk_read_next(zarn_packet_walk* walk, zarn_packet_read* read);

// Whether the file is still the size the walk last told, so that what was
// found beyond it is still beyond it. Tells the size again.
bool zarn_packet_walk_same_size(zarn_packet_walk* walk);

// Moves the file past the payload of the packet `read` found. Returns false
// when the seek fails.
bool zarn_packet_walk_skip_payload(zarn_packet_walk* walk, const zarn_packet_read& read);

// Reads the payload of the packet `read` found into `buffer` (at least
// header.size bytes), from the file's position, which must be right after
// its header. Returns packet, beyond_file (the file ends inside it) or
// read_failed; on failure the file is moved back to the packet's header.
zarn_packet_kind zarn_packet_walk_read_payload(zarn_packet_walk* walk, const zarn_packet_read& read, uint8_t* buffer);
