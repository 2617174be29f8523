// The pages of an Ogg stream that this program encoded: where each lies and
// how far into its logical stream its audio reaches, so that a radio can
// send each page when its audio is due.
#ifndef QUINDELIA_AUDIO_OGG_PAGES_H_
#define QUINDELIA_AUDIO_OGG_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

struct OggPage {
  size_t offset = 0;
  size_t size = 0;
  int64_t granule = -1;   // the page's granule position; -1 when none ends on it
  bool first = false;     // beginning of a logical stream
  bool last = false;      // end of a logical stream
};

/// Splits `bytes` into pages. Returns false when they are not whole Ogg
/// pages one after another; it never reads past their end.
bool split_ogg_pages(const std::vector<uint8_t>& bytes, std::vector<OggPage>* pages);

#endif  // QUINDELIA_AUDIO_OGG_PAGES_H_
