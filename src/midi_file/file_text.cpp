#include "midi_file/file_text.h"

#include <cstddef>
#include <cstdint>

namespace {

// Windows-1252's characters for the bytes 0x80 .. 0x9F, as code points; 0
// for the five bytes that it leaves undefined.
constexpr uint16_t WINDOWS_1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes the UTF-8 sequence at `s[i]` into `code`, by the standard's table
// of well-formed sequences: no overlong forms, no surrogates, nothing above
// U+10FFFF. Returns its length, or 0 when it is not well-formed.
size_t decode_utf8(const std::string& s, size_t i, uint32_t* code) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char b = byte(0);
  if (b < 0x80) {
    *code = b;
    return 1;
  }
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b == 0xE0) n = 3, low = 0xA0;
  else if (b == 0xED) n = 3, high = 0x9F;
  else if (b >= 0xE1 && b <= 0xEF) n = 3;
  else if (b == 0xF0) n = 4, low = 0x90;
  else if (b == 0xF4) n = 4, high = 0x8F;
  else if (b >= 0xF1 && b <= 0xF3) n = 4;
  if (n == 0 || i + n > s.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  uint32_t c = b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(k) & 0x3F);
  }
  *code = c;
  return n;
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Control characters and the two that XML forbids are left out.
bool allowed(uint32_t c) {
  return !(c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFFFE || c == 0xFFFF);
}

}  // namespace

std::string text_as_utf8(const std::string& s) {
  bool utf8 = true;
  uint32_t code = 0;
  for (size_t i = 0; i < s.size() && utf8;) {
    const size_t n = decode_utf8(s, i, &code);
    utf8 = n > 0;
    i += n;
  }
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (utf8) {
      i += decode_utf8(s, i, &code);
    } else {
      code = static_cast<unsigned char>(s[i++]);
      if (code >= 0x80 && code < 0xA0) code = WINDOWS_1252[code - 0x80];
      if (code == 0) continue;
    }
    if (allowed(code)) append_utf8(out, code);
  }
  return out;
}
