/*
 * Takes an Ogg Vorbis stream apart into packets and puts it back together, without decoding.
 * ogg_vorbis_read runs the codec's check, gathers every packet with its page's granule through
 * libogg, splits off the three headers, then recomputes each audio packet's granule from block
 * sizes, anchors it to the pages and records how much the last page trims. ogg_vorbis_build pages
 * such a stream again under a fixed serial, and the pack and unpack functions convert the headers
 * to and from Xiph lacing.
 */
#include "formats/ogg_vorbis.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ogg/ogg.h>

#include "common/zarn_checked_math.h"
#include "common/error.h"
#include "decoder/zarn_vorbis_check.h"
#include "encode/zarn_encode.h"

namespace {

// A header starts with its type byte and then the six letters "vorbis"; take_headers asks for type
// 1 first and type 3 second.
bool has_vorbis_signature(const std::vector<uint8_t>& packet, uint8_t type)
{
    return packet.size() >= 7 && packet[0] == type && memcmp(packet.data() + 1, "vorbis", 6) == 0;
}

}  // namespace

bool vorbis_parse_headers(const std::vector<uint8_t>& identification, const std::vector<uint8_t>& setup,
                          zarn_vorbis_setup* out, std::string* error)
{
    // The codec's own check, so that nothing is written that the player
    // would refuse (or that Tremor would crash on).
    *out = zarn_vorbis_setup{};
    // The comment header is not needed for the check and goes in as null with size 0; on success
    // *out holds what vorbis_packet_block_size reads.
    if (const char* reason = zarn_vorbis_check_headers(identification.data(), identification.size(), nullptr, 0,
                                                       setup.data(), setup.size(), out)) {
        return fail(error, std::string("not a Vorbis stream, or a damaged one (") + reason + ")");
    }
    return true;
}

int32_t vorbis_packet_block_size(const zarn_vorbis_setup& setup, const uint8_t* data, size_t size)
{
    return zarn_vorbis_packet_block_size(&setup, data, size);
}

namespace {

// Samples each audio packet adds: none for the first (it only primes the
// overlap) and for empty packets, otherwise a quarter of the previous block
// plus a quarter of its own.
bool packet_durations(const vorbis_stream& stream, std::vector<int64_t>* durations, std::string* error)
{
    durations->clear();
    int32_t previous = 0;
    for (const vorbis_packet& packet : stream.packets) {
        const int32_t block = vorbis_packet_block_size(stream.setup, packet.data.data(), packet.data.size());
        if (block < 0) {
            return fail(error, "an audio packet is not a Vorbis audio packet of this stream");
        }
        // Example: a long block of 2048 followed by a short one of 256 gives 512 + 64 = 576
        // samples, and two blocks of 256 give 128. An empty packet adds 0 and leaves previous
        // unchanged, so the next packet pairs with the last non-empty one.
        durations->push_back(block == 0 || previous == 0 ? 0 : previous / 4 + block / 4);
        if (block != 0) {
            previous = block;
        }
    }
    return true;
}

}  // namespace

bool vorbis_compute_granules(vorbis_stream* stream, int64_t start)
{
    std::vector<int64_t> durations;
    std::string ignored;
    packet_durations(*stream, &durations, &ignored);
    // Each granule is the running sum from start: blocks 2048, 2048, 256 give durations 0, 1024,
    // 576 and, from 0, granules 0, 1024, 1600.
    int64_t granule = start;
    for (size_t i = 0; i < stream->packets.size(); ++i) {
        if (!zarn_checked_add(granule, i < durations.size() ? durations[i] : 0, &granule)) {
            return false;
        }
        stream->packets[i].granule = granule;
    }
    // The last granule then loses end_trim: with end_trim 100 the 1600 above becomes 1500.
    if (!stream->packets.empty() &&
        !zarn_checked_subtract(stream->packets.back().granule, stream->end_trim, &stream->packets.back().granule)) {
        return false;
    }
    return true;
}

namespace {

// A packet of an Ogg stream with the granule position of the page it ends
// on (-1 for packets that do not end a page), and whether that page ends
// the stream.
struct read_packet {
    std::vector<uint8_t> data;
    int64_t page_granule;
    bool last_page;
};

// Every packet of the one logical stream in `data`, with libogg.
bool read_ogg_packets(const uint8_t* data, size_t size, std::vector<read_packet>* packets, std::string* error)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state ogg;
    bool ogg_ready = false;
    // The guard clears the sync state on every return, and the stream state only once
    // ogg_stream_init has run, as ogg_ready records.
    struct cleanup {
        ogg_sync_state* sync;
        ogg_stream_state* ogg;
        bool* ready;
        ~cleanup()
        {
            if (*ready) {
                ogg_stream_clear(ogg);
            }
            ogg_sync_clear(sync);
        }
    } guard{&sync, &ogg, &ogg_ready};

    // The whole input goes into libogg's buffer in one step, so a 0 from ogg_sync_pageout below
    // means no further whole page remains.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(size));
    if (buffer == nullptr || size > static_cast<size_t>(LONG_MAX)) {
        return fail(error, "the Ogg stream is too large");
    }
    memcpy(buffer, data, size);
    ogg_sync_wrote(&sync, static_cast<long>(size));

    bool seen_end = false;
    ogg_page page;
    for (;;) {
        const int got = ogg_sync_pageout(&sync, &page);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            return fail(error, "the Ogg stream is damaged (bytes that are not a page, or a bad checksum)");
        }
        if (!ogg_ready) {
            // The first page must begin the stream and fixes the serial every later page must
            // carry.
            if (!ogg_page_bos(&page)) {
                return fail(error, "not an Ogg stream (its first page does not begin a stream)");
            }
            ogg_stream_init(&ogg, ogg_page_serialno(&page));
            ogg_ready = true;
        } else if (ogg_page_serialno(&page) != ogg.serialno || ogg_page_bos(&page)) {
            return fail(error, "the Ogg data holds more than one logical stream");
        }
        if (seen_end) {
            return fail(error, "the Ogg stream goes on after its last page");
        }
        // Set before this page's packets come out, so each packet that finishes on the last page
        // is marked last_page.
        seen_end = ogg_page_eos(&page) != 0;
        if (ogg_stream_pagein(&ogg, &page) != 0) {
            return fail(error, "the Ogg stream is damaged (a page out of order)");
        }
        ogg_packet packet;
        for (;;) {
            const int out = ogg_stream_packetout(&ogg, &packet);
            if (out == 0) {
                break;
            }
            if (out < 0) {
                return fail(error, "the Ogg stream is damaged (pages are missing)");
            }
            packets->push_back({std::vector<uint8_t>(packet.packet, packet.packet + packet.bytes),
                                static_cast<int64_t>(packet.granulepos), seen_end});
        }
    }
    // Bytes never returned as a page, or a packet still waiting for a continuation page, mean the
    // data stops partway.
    if (sync.fill > sync.returned || (ogg_ready && ogg.body_fill > ogg.body_returned)) {
        return fail(error, "the Ogg stream is cut short");
    }
    if (!ogg_ready) {
        return fail(error, "not an Ogg stream");
    }
    return true;
}

// The three Vorbis headers, checked; the audio packets move to the stream.
bool take_headers(std::vector<read_packet>* packets, vorbis_stream* stream, std::string* error)
{
    if (packets->size() < 3) {
        return fail(error, "the Vorbis stream is cut short (it lacks its three headers)");
    }
    for (int i = 0; i < 3; ++i) {
        stream->headers[i] = (*packets)[i].data;
    }
    // The setup header's signature is left to vorbis_parse_headers, which checks it together with
    // the identification header.
    if (!has_vorbis_signature(stream->headers[0], 1)) {
        return fail(error, "not a Vorbis stream");
    }
    if (!has_vorbis_signature(stream->headers[1], 3)) {
        return fail(error, "not a Vorbis stream (no Vorbis comment header)");
    }
    if (!vorbis_parse_headers(stream->headers[0], stream->headers[2], &stream->setup, error)) {
        return false;
    }
    for (size_t i = 3; i < packets->size(); ++i) {
        // Granules stay 0 until anchor_granules. Only the data moves out; that function still
        // reads page_granule and last_page from entry i + 3 for audio packet i.
        stream->packets.push_back({std::move((*packets)[i].data), 0});
    }
    return true;
}

// Anchors the computed positions at the first page that ends an audio
// packet (unless that page is the last, whose position may cut the end
// short: then the audio starts at 0), and holds every other page to them.
// `packets` are the stream's packets as read, headers included.
bool anchor_granules(const std::vector<read_packet>& packets, vorbis_stream* stream, std::string* error)
{
    std::vector<int64_t> durations;
    if (!packet_durations(*stream, &durations, error)) {
        return false;
    }
    // The start is the anchoring page's granule minus the samples of the packets up to it: a page
    // after packets of 0, 1024 and 576 samples with granule 1600 gives start 0, and with granule
    // 2600 gives start 1000.
    int64_t start = 0;
    int64_t sum = 0;
    for (size_t i = 0; i < stream->packets.size(); ++i) {
        sum += durations[i];  // at most 2^13 per packet and 2^31 packets: no overflow
        const read_packet& read = packets[i + 3];
        if (read.page_granule >= 0) {
            if (!read.last_page && !zarn_checked_subtract(read.page_granule, sum, &start)) {
                return fail(error, "the Vorbis stream's granule positions are out of range");
            }
            break;
        }
    }
    // A negative start means the first page claims fewer samples than its packets decode to.
    if (start < 0) {
        return fail(error, "the Vorbis stream's first samples are cut off, which cannot be carried over");
    }
    int64_t granule = start;
    for (size_t i = 0; i < stream->packets.size(); ++i) {
        if (!zarn_checked_add(granule, durations[i], &granule)) {
            return fail(error, "the Vorbis stream's granule positions are out of range");
        }
        const read_packet& read = packets[i + 3];
        const bool final_packet = i + 1 == stream->packets.size();
        if (read.page_granule < 0) {
            continue;
        }
        if (final_packet) {
            // The last page may fall short of the computed total, by end_trim samples, but not
            // below the start: computed 1600 and a page granule of 1500 give end_trim 100.
            if (read.page_granule > granule || read.page_granule < start) {
                return fail(error, "the Vorbis stream's last granule position lies outside its audio");
            }
            stream->end_trim = granule - read.page_granule;
        } else if (read.page_granule != granule) {
            return fail(error, "the Vorbis stream's granule positions don't follow its packets' block sizes");
        }
    }
    // Writes the granules into the packets, the last cut by end_trim, so they equal the page
    // values just checked.
    if (!vorbis_compute_granules(stream, start)) {
        return fail(error, "the Vorbis stream's granule positions are out of range");
    }
    return true;
}

}  // namespace

bool ogg_vorbis_read(const uint8_t* data, size_t size, vorbis_stream* stream, std::string* error)
{
    *stream = vorbis_stream{};
    if (size == 0) {
        return fail(error, "not an Ogg stream (it is empty)");
    }
    // Pages and headers as the codec checks them before it plays a track.
    if (const char* reason = zarn_vorbis_check_stream(data, size, nullptr)) {
        return fail(error, std::string("not a Vorbis stream, or a damaged one (") + reason + ")");
    }
    std::vector<read_packet> packets;
    // Each step runs only if the one before succeeded.
    return read_ogg_packets(data, size, &packets, error) && take_headers(&packets, stream, error) &&
        anchor_granules(packets, stream, error);
}

bool ogg_vorbis_build(const vorbis_stream& stream, std::vector<uint8_t>* ogg, std::string* error)
{
    ogg->clear();
    ogg_stream_state state;
    // The serial of the project's own encoder: the streams of the project's
    // movies come back byte for byte from a trip through another container.
    if (ogg_stream_init(&state, ZARN_VORBIS_SERIAL) != 0) {
        return fail(error, "can't start an Ogg stream");
    }
    auto append = [ogg](const ogg_page& page) {
        ogg->insert(ogg->end(), page.header, page.header + page.header_len);
        ogg->insert(ogg->end(), page.body, page.body + page.body_len);
    };
    int64_t number = 0;
    // number counts packets, so only packet 0 carries the beginning-of-stream flag and packetno
    // runs 0, 1, 2 in order.
    auto put = [&](const std::vector<uint8_t>& data, int64_t granule, bool last) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(data.data());
        packet.bytes = static_cast<long>(data.size());
        packet.b_o_s = number == 0 ? 1 : 0;
        packet.e_o_s = last ? 1 : 0;
        packet.granulepos = granule;
        packet.packetno = number++;
        return ogg_stream_packetin(&state, &packet) == 0;
    };
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        // Headers carry granule 0; the setup header ends the stream only when there is no audio.
        ok = put(stream.headers[i], 0, i == 2 && stream.packets.empty());
    }
    // The audio starts on a page of its own, as decoders expect.
    ogg_page page;
    // Flushing until libogg has nothing pending puts every header on a page before the first audio
    // packet goes in.
    while (ok && ogg_stream_flush(&state, &page) != 0) {
        append(page);
    }
    for (size_t i = 0; i < stream.packets.size() && ok; ++i) {
        ok = put(stream.packets[i].data, stream.packets[i].granule, i + 1 == stream.packets.size());
        // ogg_stream_pageout hands out a page only once libogg judges one full, so most packets
        // add no page here.
        while (ok && ogg_stream_pageout(&state, &page) != 0) {
            append(page);
        }
    }
    // The final flush writes the remaining packets, the one marked end of stream among them.
    while (ok && ogg_stream_flush(&state, &page) != 0) {
        append(page);
    }
    ogg_stream_clear(&state);
    return ok || fail(error, "can't put the Vorbis packets into Ogg pages");
}

std::vector<uint8_t> vorbis_pack_headers(const std::vector<uint8_t> (&headers)[3])
{
    // The first byte is the packet count minus one: 2 for three packets.
    std::vector<uint8_t> out{2};
    for (int i = 0; i < 2; ++i) {
        size_t size = headers[i].size();
        // A size is written as 255s and then the remainder: 300 becomes 255, 45, and 255 becomes
        // 255, 0. The third size is implied by the total.
        while (size >= 255) {
            out.push_back(255);
            size -= 255;
        }
        out.push_back(static_cast<uint8_t>(size));
    }
    for (const std::vector<uint8_t>& header : headers) {
        out.insert(out.end(), header.begin(), header.end());
    }
    return out;
}

bool vorbis_unpack_headers(const uint8_t* data, size_t size, std::vector<uint8_t> (&headers)[3],
                           std::string* error)
{
    if (size < 1 || data[0] != 2) {
        return fail(error, "the Vorbis track's codec private data does not hold three headers");
    }
    size_t at = 1;
    size_t sizes[2] = {0, 0};
    for (size_t& header_size : sizes) {
        for (;;) {
            if (at >= size) {
                return fail(error, "the Vorbis track's codec private data is cut short");
            }
            const uint8_t byte = data[at++];
            // Size bytes add up until one below 255 ends the size.
            header_size += byte;
            if (byte < 255) {
                break;
            }
        }
    }
    // Tested one at a time so that size - at - sizes[0] cannot wrap: sizes[0] is known to fit
    // first.
    if (sizes[0] > size - at || sizes[1] > size - at - sizes[0]) {
        return fail(error, "the Vorbis track's codec private data is cut short");
    }
    headers[0].assign(data + at, data + at + sizes[0]);
    at += sizes[0];
    headers[1].assign(data + at, data + at + sizes[1]);
    at += sizes[1];
    // The third header is whatever remains and may be empty; nothing here checks its contents.
    headers[2].assign(data + at, data + size);
    return true;
}
