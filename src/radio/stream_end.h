// The page that ends a logical Ogg Opus stream cut short: when the radio
// leaves a piece before its last page (the stream fell a minute behind its
// clock, or the clock leapt), a listener's decoder is still owed the end of
// the stream on air before the next one begins; and when the radio stops
// (SIGINT, SIGTERM), the end of the last.
#ifndef QUINDELIA_RADIO_STREAM_END_H_
#define QUINDELIA_RADIO_STREAM_END_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/ogg_pages.h"

/// Where a logical stream on air stands: what its next page must carry.
struct StreamOnAir {
  bool open = false;        // its first page is sent and its last is not
  uint32_t serial = 0;
  uint32_t next_sequence = 0;
  int64_t granule = 0;      // the last granule position sent
};

/// Notes `page`, as split from `bytes`, as sent.
void note_page_sent(StreamOnAir* stream, const OggPage& page, const uint8_t* bytes);

/// The page that ends `stream`: one Opus packet of 20 ms that carries no
/// audio (a decoder conceals it, fading out), with the end-of-stream flag.
std::vector<uint8_t> stream_end_page(const StreamOnAir& stream);

/// The checksum of an Ogg page whose checksum field is zero.
uint32_t ogg_checksum(const uint8_t* page, size_t size);

#endif  // QUINDELIA_RADIO_STREAM_END_H_
