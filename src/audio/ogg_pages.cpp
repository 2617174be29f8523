/*
 * Walks a buffer from one Ogg page to the next, working out each page's size from its segment
 * table. Empty input gives no pages and true; on false, the pages found before the bad one stay in
 * the list.
 */
#include "audio/ogg_pages.h"

namespace {

constexpr size_t HEADER_BYTES = 27;  // up to the segment table
constexpr uint8_t FLAG_FIRST = 0x02;
constexpr uint8_t FLAG_LAST = 0x04;

}  // namespace

bool split_ogg_pages(const std::vector<uint8_t>& bytes, std::vector<OggPage>* pages) {
  pages->clear();
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < HEADER_BYTES || bytes[at] != 'O' || bytes[at + 1] != 'g' ||
        bytes[at + 2] != 'g' || bytes[at + 3] != 'S' || bytes[at + 4] != 0)
      return false;
    const size_t segments = bytes[at + 26];
    if (bytes.size() - at - HEADER_BYTES < segments) return false;
    size_t body = 0;
    // Segment lengths of 255, 255 and 10 make a body of 520 bytes and a page of 27 + 3 + 520 =
    // 550.
    for (size_t i = 0; i < segments; ++i) body += bytes[at + HEADER_BYTES + i];
    const size_t size = HEADER_BYTES + segments + body;
    if (bytes.size() - at < size) return false;
    uint64_t granule = 0;
    // The granule position is stored lowest byte first, so the loop starts from the highest.
    for (int i = 7; i >= 0; --i) granule = granule << 8 | bytes[at + 6 + static_cast<size_t>(i)];
    OggPage page;
    page.offset = at;
    page.size = size;
    page.granule = static_cast<int64_t>(granule);
    page.first = (bytes[at + 5] & FLAG_FIRST) != 0;
    page.last = (bytes[at + 5] & FLAG_LAST) != 0;
    pages->push_back(page);
    at += size;
  }
  return true;
}
