// The tags of a piece's audio, and the reading of Ogg pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/ogg_pages.h"
#include "audio/piece_tags.h"
#include "midi_file/midi_reader.h"
#include "test_support.h"

TEST(PieceTags, NameTheTitleTheComposerAndTheCopyright) {
  const Bytes file = piece_bytes(0);
  ReadPiece piece;
  std::string why;
  ASSERT_TRUE(read_midi(file.data(), file.size(), &piece, &why)) << why;
  const Tags expected = {
      {"TITLE", "Piece_Thu_Jan_01_00_00_00_1970"},
      {"ARTIST", "Orsenka Torvek"},
      {"COMPOSER", "Orsenka Torvek"},
      {"COMMENT", "Velmarosse Quindelia O. Torvek"},
      {"COPYRIGHT", "Copyright (c) 2026 Orsenka Torvek."},
      {"COPYRIGHT", "Free to use & share"},
  };
  EXPECT_EQ(piece_tags("Piece_Thu_Jan_01_00_00_00_1970", piece), expected);

  // Opus tags are UTF-8: texts of older files in Latin-1 or Windows-1252
  // are read as the score reads them.
  ReadPiece latin;
  // The leading "By " is dropped from the name, and with no other text in the piece no COMMENT is
  // expected.
  latin.texts = {"By J\xF6rg"};
  // Bytes 0x93 and 0x94 are curly quotes in Windows-1252 but control codes in Latin-1, so they
  // show which of the two is read: 0x93 becomes U+201C, E2 80 9C in UTF-8.
  latin.copyrights = {"\xA9 2026 Caf\xE9 \x93ok\x94"};
  const Tags decoded = {
      {"TITLE", "Caf\xC3\xA9"},
      {"ARTIST", "J\xC3\xB6rg"},
      {"COMPOSER", "J\xC3\xB6rg"},
      {"COPYRIGHT", "\xC2\xA9 2026 Caf\xC3\xA9 \xE2\x80\x9Cok\xE2\x80\x9D"},
  };
  EXPECT_EQ(piece_tags("Caf\xE9", latin), decoded);

  EXPECT_EQ(piece_name_of_path("a/b/Piece_X.mid"), "Piece_X");
  EXPECT_EQ(piece_name_of_path("song.MIDI"), "song");
  EXPECT_EQ(piece_name_of_path("song"), "song");
  // A name that is nothing but the extension stays whole, so the title does not come out empty.
  EXPECT_EQ(piece_name_of_path(".mid"), ".mid");
}

namespace {

// An Ogg page of `body` bytes in one segment, with the flags and granule.
Bytes page(uint8_t flags, int64_t granule, uint8_t body) {
  Bytes bytes = {'O', 'g', 'g', 'S', 0, flags};
  // The granule goes lowest byte first; as unsigned, -1 is shifted out as eight bytes of 0xFF.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * i)));
  bytes.resize(26, 0);  // serial, sequence, checksum: not read
  // One segment, then its length: the header is 27 bytes and this table one more, hence the 28 in
  // the sizes expected below.
  bytes.push_back(1);
  bytes.push_back(body);
  bytes.resize(bytes.size() + body, 0x55);
  return bytes;
}

}  // namespace

TEST(OggPages, SplitsWholePagesAndRefusesCutOnes) {
  // Flag 2 marks the stream's first page and 4 its last. The pages take 47, 228 and 28 bytes, so
  // they start at 0, 47 and 275.
  Bytes stream = page(2, 0, 19);
  const Bytes second = page(0, 48000, 200);
  const Bytes third = page(4, -1, 0);
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  std::vector<OggPage> pages;
  ASSERT_TRUE(split_ogg_pages(stream, &pages));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].offset, 0u);
  EXPECT_EQ(pages[0].size, 28u + 19);
  EXPECT_TRUE(pages[0].first);
  EXPECT_EQ(pages[1].granule, 48000);
  EXPECT_EQ(pages[1].size, 28u + 200);
  EXPECT_EQ(pages[2].granule, -1);
  EXPECT_TRUE(pages[2].last);

  for (size_t cut = 1; cut < stream.size(); ++cut) {
    const Bytes shorter(stream.begin(), stream.begin() + static_cast<long>(cut));
    const bool whole = cut == pages[1].offset || cut == pages[2].offset;
    EXPECT_EQ(split_ogg_pages(shorter, &pages), whole) << cut;
  }
  Bytes wrong = stream;
  wrong[0] = 'X';
  EXPECT_FALSE(split_ogg_pages(wrong, &pages));
}
