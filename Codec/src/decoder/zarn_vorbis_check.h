// Checks an Ogg Vorbis stream before Tremor sees it. Tremor and its Ogg layer
// trust much of what a stream says: a setup header whose codebook lengths
// leave the Huffman tree under-full is accepted at open and divides by zero
// at decode, and damaged page framing reaches negative-size copies. So every
// page's framing and checksum and the three Vorbis headers, down to each
// codebook's code lengths, are checked here first. Shared by the audio track
// and the zrn tool (which builds Vorbis streams from other containers).
#pragma once

#include <cstddef>
#include <cstdint>

// Modes a setup header can declare (a 6-bit count plus one).
constexpr int32_t ZARN_VORBIS_MAX_MODES = 64;

// What the headers say that timing and playback need.
struct zarn_vorbis_setup {
    int32_t channels;
    int32_t sample_rate;
    int32_t block_sizes[2];  // short and long block, samples
    int32_t mode_count;
    uint8_t mode_long_block[ZARN_VORBIS_MAX_MODES];  // per mode: 1 when it uses the long block
};

// Checks the three header packets (identification, comment, setup) as the
// Vorbis I format defines them, including that each codebook's code lengths
// form a complete prefix code (one used entry is the only tree allowed to
// be under-full). Any packet pointer may be null to leave that packet out.
// Returns null and fills `*setup` (may be null) when they are sound, else a
// short lower-case reason (a static string). Logs nothing.
const char* zarn_vorbis_check_headers(const uint8_t* identification, size_t identification_size,
                                      const uint8_t* comment, size_t comment_size, const uint8_t* setup,
                                      size_t setup_size, zarn_vorbis_setup* out);

// Checks a whole in-memory Ogg Vorbis stream: pages one after another from
// the first byte to the last (capture pattern, version, flags, segment
// table, sizes, checksum), one logical stream with consecutive sequence
// numbers, continuation flags that match the previous page, no page after
// the last, granule positions that never go back; then the three Vorbis
// headers as zarn_vorbis_check_headers does. Allocates (through the codec's
// memory services) only a copy of the header packets. Returns null and
// fills `*setup` (may be null), or a short lower-case reason. Logs nothing.
const char* zarn_vorbis_check_stream(const uint8_t* data, size_t size, zarn_vorbis_setup* out);

// The block size (samples) an audio packet of a stream with this setup
// decodes into: 0 for an empty packet, -1 when it is no audio packet of that
// stream (its type bit set, or a mode the setup does not declare).
int32_t zarn_vorbis_packet_block_size(const zarn_vorbis_setup* setup, const uint8_t* data, size_t size);

// The Ogg page checksum (CRC-32, polynomial 0x04c11db7, no reflection) of
// `size` bytes, continuing from `crc` (0 to start).
uint32_t zarn_ogg_crc(uint32_t crc, const uint8_t* data, size_t size);
