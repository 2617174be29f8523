/*
 * Follows the Ogg stream being sent and builds, byte by byte, a page that closes it.
 * note_page_sent takes the serial number, sequence number and granule position from each page, and
 * stream_end_page continues from them, so pages must be noted in the order they are sent.
 */
#include "radio/stream_end.h"

namespace {

constexpr size_t HEADER_BYTES = 27;  // up to the segment table
constexpr size_t FLAGS_AT = 5;
constexpr size_t GRANULE_AT = 6;
constexpr size_t SERIAL_AT = 14;
constexpr size_t SEQUENCE_AT = 18;
constexpr size_t CHECKSUM_AT = 22;
constexpr uint8_t FLAG_LAST = 0x04;
constexpr uint32_t CHECKSUM_POLYNOMIAL = 0x04c11db7;
// An Opus packet of one CELT frame of 20 ms, full band, stereo, with no
// bytes of frame: a frame lost, which a decoder conceals.
constexpr uint8_t EMPTY_PACKET = 31 << 3 | 0x04;
constexpr int64_t EMPTY_PACKET_FRAMES = 960;

// Shifts the byte's bits out at the top and mixes in the polynomial whenever a 1 leaves. For byte
// 1 that happens only at the eighth shift, so its entry is the polynomial itself.
constexpr uint32_t checksum_step(uint32_t byte) {
  uint32_t value = byte << 24;
  for (int bit = 0; bit < 8; ++bit)
    value = (value & 0x80000000u) != 0 ? value << 1 ^ CHECKSUM_POLYNOMIAL : value << 1;
  return value;
}

struct ChecksumTable {
  uint32_t entries[256] = {};
  constexpr ChecksumTable() {
    for (uint32_t i = 0; i < 256; ++i) entries[i] = checksum_step(i);
  }
};
constexpr ChecksumTable CHECKSUMS;

uint32_t read_le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void write_le(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint32_t ogg_checksum(const uint8_t* page, size_t size) {
  uint32_t sum = 0;
  // Starts from zero and inverts nothing at the end, as Ogg defines it; the CRC-32 of zlib gives
  // other values.
  for (size_t i = 0; i < size; ++i) sum = sum << 8 ^ CHECKSUMS.entries[(sum >> 24) ^ page[i]];
  return sum;
}

void note_page_sent(StreamOnAir* stream, const OggPage& page, const uint8_t* bytes) {
  const uint8_t* at = bytes + page.offset;
  // A new stream forgets the old one's granule position, even if its first page carries -1.
  if (page.first) *stream = StreamOnAir{};
  stream->open = !page.last;
  stream->serial = read_le32(at + SERIAL_AT);
  stream->next_sequence = read_le32(at + SEQUENCE_AT) + 1;
  // A page on which no packet ends carries -1; the headers carry 0.
  if (page.granule >= 0) stream->granule = page.granule;
}

std::vector<uint8_t> stream_end_page(const StreamOnAir& stream) {
  std::vector<uint8_t> page(HEADER_BYTES + 2, 0);
  page[0] = 'O';
  page[1] = 'g';
  page[2] = 'g';
  page[3] = 'S';
  page[FLAGS_AT] = FLAG_LAST;
  // After a last position of 48000 this page says 48960.
  write_le(&page[GRANULE_AT], static_cast<uint64_t>(stream.granule + EMPTY_PACKET_FRAMES), 8);
  write_le(&page[SERIAL_AT], stream.serial, 4);
  write_le(&page[SEQUENCE_AT], stream.next_sequence, 4);
  page[26] = 1;              // one segment
  page[HEADER_BYTES] = 1;    // of one byte
  page[HEADER_BYTES + 1] = EMPTY_PACKET;
  // Comes last: the sum covers every other field, with its own four bytes still zero.
  write_le(&page[CHECKSUM_AT], ogg_checksum(page.data(), page.size()), 4);
  return page;
}
