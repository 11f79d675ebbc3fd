/*
 * Reads a movie's video packets and audio tracks for the command-line tools, turning each outcome
 * of the shared packet walk into a movie_read_result and a readable reason. movie_rewind_packets
 * seeks the file to the first packet of video track 0, and each later movie_next_packet call takes
 * one packet from movie->packets, either skipping its payload or reading it and descrambling it.
 * movie_read_audio reads one audio track's whole data block in a single read and descrambles it.
 * That read moves the same file position the walk reads from.
 */
#include "commands/movie_packets.h"

#include "common/zarn_crypt.h"
#include "common/zarn_file.h"
#include "common/zarn_format.h"
#include "zarn_results.h"

bool movie_rewind_packets(cli_movie* movie, std::string* reason)
{
    // Only the file position is moved here; whatever the walk itself keeps in movie->packets is
    // left as it is.
    if (zarn_fseek(movie->file, movie->headers.video_track_headers[0].video.data_position, SEEK_SET) != 0) {
        *reason = cli_reason(ZARN_VIDEO_TRACK_ERROR_SEEK_FIRST_PACKET);
        return false;
    }
    return true;
}

movie_read_result movie_next_packet(cli_movie* movie, movie_packet* packet, bool with_payload,
                                    std::string* reason)
{
    zarn_packet_read read;
    switch (zarn_packet_walk_read_next(&movie->packets, &read)) {
    case zarn_packet_kind::end_of_stream:
        return movie_read_result::end;
    case zarn_packet_kind::beyond_file:
        *reason = cli_reason(ZARN_VIDEO_TRACK_ERROR_FILE_ENDS_EARLY);
        return movie_read_result::failed;
    case zarn_packet_kind::read_failed:
        *reason = cli_reason(ZARN_VIDEO_TRACK_ERROR_READ_HEADER);
        return movie_read_result::failed;
    // The fault picks the reason: too large, empty, and anything else is reported as a bad
    // end-of-stream marker.
    case zarn_packet_kind::broken:
        *reason = cli_reason(read.fault == zarn_packet_fault::too_large ? ZARN_VIDEO_TRACK_ERROR_PACKET_TOO_LARGE
                             : read.fault == zarn_packet_fault::empty   ? ZARN_VIDEO_TRACK_ERROR_SCAN_EMPTY_PACKET
                                                                        : ZARN_VIDEO_TRACK_ERROR_BAD_END_OF_STREAM);
        return movie_read_result::failed;
    case zarn_packet_kind::packet:
        break;
    }
    // The time and key-frame flag are filled before the payload is touched, so a caller that skips
    // payloads still gets them. Clearing the payload means a skipped packet never carries the
    // bytes of the one before it.
    packet->timestamp = read.header.timestamp;
    packet->key_frame = read.key_frame();
    packet->payload.clear();
    if (!with_payload) {
        // Skipping still moves the walk past the payload, so the next call starts at the next
        // packet header.
        if (!zarn_packet_walk_skip_payload(&movie->packets, read)) {
            *reason = cli_reason(ZARN_VIDEO_TRACK_ERROR_SCAN_NEXT_PACKET);
            return movie_read_result::failed;
        }
        return movie_read_result::packet;
    }
    // The walk has checked the size against frame_blob_size before anything
    // is allocated for it.
    packet->payload.resize(read.header.size);
    if (zarn_packet_walk_read_payload(&movie->packets, read, packet->payload.data()) != zarn_packet_kind::packet) {
        *reason = "a video packet is cut short";
        return movie_read_result::failed;
    }
    // Descrambling happens in place and only after a complete read; a payload that is cut short is
    // never descrambled.
    zarn_crypt_decrypt(packet->payload.data(), read.header.size);
    return movie_read_result::packet;
}

bool movie_read_audio(cli_movie* movie, int32_t index, std::vector<uint8_t>* data, std::string* reason)
{
    // The index is not checked here, so the caller must pass one below the movie's audio track
    // count.
    const zarn_track_header& track = movie->headers.audio_track_headers[index];
    const int64_t size = zarn_file_size(movie->file);
    const int64_t end = track.audio.data_position + static_cast<int64_t>(track.audio.data_size);
    // The track's end is checked against the file size before anything is allocated. For example,
    // position 1000 with size 500 in a 1400-byte file gives an end of 1500, which fails. An
    // unknown size (negative) fails too.
    if (size < 0 || end > size) {
        *reason = cli_reason(ZARN_AUDIO_TRACK_ERROR_READ_DATA);
        return false;
    }
    data->resize(track.audio.data_size);
    // An empty track skips the read and returns true with empty data.
    if (zarn_fseek(movie->file, track.audio.data_position, SEEK_SET) != 0 ||
        (!data->empty() && zarn_fread(movie->file, data->data(), data->size(), 1) != 1)) {
        *reason = cli_reason(ZARN_AUDIO_TRACK_ERROR_READ_DATA);
        return false;
    }
    if (!data->empty()) {
        zarn_crypt_decrypt(data->data(), static_cast<int64_t>(data->size()));
    }
    return true;
}
