// The page that ends a stream the radio leaves before its end: a whole Ogg
// page, checksummed as the encoder's own pages are, numbered and positioned
// after the last page sent, whose packet an Opus decoder takes.
#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/ogg_pages.h"
#include "audio/opus_stream.h"
#include "radio/stream_end.h"

namespace {

constexpr uint32_t SERIAL = 0x5eed1234;

// One second of silence, encoded as the radio encodes a piece.
std::vector<uint8_t> encoded_second() {
  OpusStream stream;
  std::string why;
  const std::vector<float> silence(2 * 48000, 0.0f);
  EXPECT_TRUE(stream.begin({{"TITLE", "t"}}, SERIAL, &why)) << why;
  EXPECT_TRUE(stream.write(silence.data(), 48000, &why)) << why;
  EXPECT_TRUE(stream.finish(&why)) << why;
  return stream.take();
}

uint32_t stored_checksum(const std::vector<uint8_t>& bytes, const OggPage& page) {
  const uint8_t* at = &bytes[page.offset + 22];
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint32_t computed_checksum(const std::vector<uint8_t>& bytes, const OggPage& page) {
  std::vector<uint8_t> copy(bytes.begin() + static_cast<long>(page.offset),
                            bytes.begin() + static_cast<long>(page.offset + page.size));
  copy[22] = copy[23] = copy[24] = copy[25] = 0;
  return ogg_checksum(copy.data(), copy.size());
}

}  // namespace

TEST(StreamEnd, ChecksumsPagesAsTheEncoderDoes) {
  const std::vector<uint8_t> bytes = encoded_second();
  std::vector<OggPage> pages;
  ASSERT_TRUE(split_ogg_pages(bytes, &pages));
  ASSERT_GT(pages.size(), 3u);
  for (const OggPage& page : pages)
    EXPECT_EQ(computed_checksum(bytes, page), stored_checksum(bytes, page)) << page.offset;
}

TEST(StreamEnd, EndsTheStreamAfterItsLastPageSent) {
  const std::vector<uint8_t> bytes = encoded_second();
  std::vector<OggPage> pages;
  ASSERT_TRUE(split_ogg_pages(bytes, &pages));
  ASSERT_GT(pages.size(), 3u);
  // The headers and the first page of audio sent; the rest left.
  StreamOnAir on_air;
  for (size_t i = 0; i < 3; ++i) {
    note_page_sent(&on_air, pages[i], bytes.data());
    EXPECT_TRUE(on_air.open);
  }
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(pages[3].offset));
  const std::vector<uint8_t> end = stream_end_page(on_air);
  cut.insert(cut.end(), end.begin(), end.end());

  std::vector<OggPage> sent;
  ASSERT_TRUE(split_ogg_pages(cut, &sent));
  ASSERT_EQ(sent.size(), 4u);
  const OggPage& last = sent[3];
  EXPECT_TRUE(last.last);
  EXPECT_FALSE(last.first);
  EXPECT_EQ(last.granule, pages[2].granule + 960);
  EXPECT_EQ(computed_checksum(cut, last), stored_checksum(cut, last));
  EXPECT_TRUE(std::equal(&cut[last.offset + 14], &cut[last.offset + 18], &bytes[pages[2].offset + 14]))
      << "the serial number of the stream on air";
  EXPECT_EQ(cut[last.offset + 18], cut[pages[2].offset + 18] + 1) << "the next page number";

  // Its one packet is 20 ms that a decoder takes and conceals.
  const unsigned char* packet = &cut[last.offset + 27 + cut[last.offset + 26]];
  const opus_int32 length = static_cast<opus_int32>(last.offset + last.size) -
                            static_cast<opus_int32>(packet - cut.data());
  ASSERT_EQ(length, 1);
  EXPECT_EQ(opus_packet_get_nb_samples(packet, length, 48000), 960);
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<float> pcm(2 * 960);
  EXPECT_EQ(opus_decode_float(decoder, packet, length, pcm.data(), 960, 0), 960);
  opus_decoder_destroy(decoder);

  // Sending the page that ends the stream closes it; a new stream's first
  // page opens the next.
  note_page_sent(&on_air, sent[3], cut.data());
  EXPECT_FALSE(on_air.open);
  note_page_sent(&on_air, pages[0], bytes.data());
  EXPECT_TRUE(on_air.open);
  EXPECT_EQ(on_air.next_sequence, 1u);
  EXPECT_EQ(on_air.granule, 0);
}
