#include "score/musicxml_writer.h"

#include <cinttypes>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "midi_file/file_text.h"
#include "score/beams.h"
#include "score/clefs.h"
#include "score/note_values.h"
#include "score/pitch_spelling.h"

namespace {

// The page: A4, with staves 6.2 mm high (40 tenths of a staff space), near
// the 7 mm a pianist reads at the music desk, and the largest at which
// LilyPond sets the systems of nine staves on pages without squeezing them
// (at 7 mm it squeezes two systems onto a page in half the pieces),
// measured in tenths: 40 to 6.2 mm. Two systems of nine staves fit on a
// page, the first page's under the title too, where the staves stand three
// spaces apart and the systems six: readers move a staff further where its
// notes need it, and MuseScore, which makes room for every ledger line and
// octave line between the staves, then sets one system to a page wherever
// the staves are asked for more (four spaces apart and systems ten took
// 19 pages where these take 12).
constexpr int32_t STAFF_HEIGHT_TENTHS_MM = 62;
constexpr int32_t tenths(int32_t mm) {
  return (mm * 400 + STAFF_HEIGHT_TENTHS_MM / 2) / STAFF_HEIGHT_TENTHS_MM;
}
constexpr int32_t PAGE_WIDTH = tenths(210);
constexpr int32_t PAGE_HEIGHT = tenths(297);
constexpr int32_t MARGIN = tenths(10);
constexpr int32_t STAFF_DISTANCE = 30;
constexpr int32_t SYSTEM_DISTANCE = 60;
constexpr int32_t TOP_SYSTEM_DISTANCE = 70;
// The composer's line, this far under the top of the title: level with
// the line under it.
constexpr int32_t COMPOSER_DROP = tenths(12);
// The title's line and each line under it, from the top of one to the top
// of the next.
constexpr int32_t TITLE_HEIGHT = tenths(10);
constexpr int32_t SUBTITLE_HEIGHT = tenths(6);

constexpr const char* HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
    "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
    "<score-partwise version=\"4.0\">\n";

constexpr const char* ACCIDENTALS[3] = {"flat", "natural", "sharp"};

// Staff steps of every pitch 0 .. 127 in any spelling (C-1 is step -7, G9
// step 67), as shown under any octave line (two octaves either way), moved
// up by STEP_OFFSET: the slots of a bar's accidental memory.
constexpr int32_t STEP_OFFSET = 8 + 14;
constexpr int32_t STEP_SLOTS = 7 * 11 + 2 * STEP_OFFSET;

// One <note> element: a note's piece or a rest, within one bar.
struct Element {
  int32_t note;    // index into the voice's notes; -1 for a rest
  int32_t start;   // sixteenths from the bar line
  int32_t length;  // 1 .. 16
  bool tie_stop;
  bool tie_start;
};

// Appends printf-style text of any length: texts from the file can be long.
void append(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<size_t>(n));
  } else if (n > 0) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
    out.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

// The notes' own lines are the bulk of a score, so they are put together
// without formatting: a small whole number, or a text between two others.
void append_number(std::string& out, int32_t n) {
  if (n < 0) {
    out += '-';
    n = -n;
  }
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) out += digits[--count];
}

void append_line(std::string& out, const char* open, int32_t n, const char* close) {
  out += open;
  append_number(out, n);
  out += close;
}

// A text from the file as XML character data: blanks trimmed, read as the
// file meant it (see text_as_utf8), markup escaped.
std::string xml_text(const std::string& raw) {
  size_t first = 0, last = raw.size();
  while (first < last && raw[first] == ' ') ++first;
  while (last > first && raw[last - 1] == ' ') --last;
  std::string out;
  for (const char c : text_as_utf8(raw.substr(first, last - first))) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// Tempo in quarter notes per minute, to two places without a locale:
// "79" or "70.00".
std::string tempo_text(int32_t microseconds_per_quarter, bool whole) {
  const int64_t hundredths =
      (6000000000LL + microseconds_per_quarter / 2) / microseconds_per_quarter;
  char buffer[32];
  if (whole)
    std::snprintf(buffer, sizeof buffer, "%" PRId64, (hundredths + 50) / 100);
  else if (hundredths % 100 == 0)
    std::snprintf(buffer, sizeof buffer, "%" PRId64, hundredths / 100);
  else
    std::snprintf(buffer, sizeof buffer, "%" PRId64 ".%02" PRId64, hundredths / 100,
                  hundredths % 100);
  return buffer;
}

int32_t piece_bars(const ReadPiece& piece) {
  int32_t end = 0;
  for (const ReadVoice& v : piece.voices)
    if (!v.notes.empty()) {
      const ReadNote& n = v.notes.back();
      if (n.start + n.length > end) end = n.start + n.length;
    }
  const int32_t bars = (end + STEPS_PER_BAR - 1) / STEPS_PER_BAR;
  return bars > 0 ? bars : 1;
}

// The copyright notices as one text, a line each.
std::string rights_text(const ReadPiece& piece) {
  std::string rights;
  for (const std::string& notice : piece.copyrights) {
    const std::string text = xml_text(notice);
    if (text.empty()) continue;
    if (!rights.empty()) rights += "&#10;";
    rights += text;
  }
  return rights;
}

// The texts after the first, those that are not blank, as XML text.
std::vector<std::string> subtitle_lines(const ReadPiece& piece) {
  std::vector<std::string> lines;
  for (size_t i = 1; i < piece.texts.size(); ++i) {
    std::string text = xml_text(piece.texts[i]);
    if (!text.empty()) lines.push_back(std::move(text));
  }
  return lines;
}

void write_header(std::string& out, const ReadPiece& piece) {
  const std::string title = xml_text(piece.title);
  const std::vector<std::string> lines = subtitle_lines(piece);
  if (!title.empty()) append(out, "  <work>\n    <work-title>%s</work-title>\n  </work>\n", title.c_str());
  // The lines under the title also as the movement's title, a line each,
  // which musicxml2ly sets as the subtitle (it reads only the first words
  // of a credit).
  if (!title.empty() && !lines.empty()) {
    out += "  <movement-title>";
    for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "&#10;" : "") + lines[i];
    out += "</movement-title>\n";
  }
  out += "  <identification>\n";
  if (!piece.texts.empty())
    append(out, "    <creator type=\"composer\">%s</creator>\n", xml_text(piece.texts[0]).c_str());
  // The notices as one <rights> of as many lines: readers that show only one
  // <rights> (MuseScore shows the last) then show them all.
  const std::string rights = rights_text(piece);
  if (!rights.empty()) append(out, "    <rights>%s</rights>\n", rights.c_str());
  out +=
      "    <encoding>\n"
      "      <software>quindelia-score</software>\n"
      "      <supports element=\"accidental\" type=\"yes\"/>\n"
      "      <supports element=\"beam\" type=\"yes\"/>\n"
      "      <supports element=\"print\" attribute=\"new-page\" type=\"no\"/>\n"
      "      <supports element=\"print\" attribute=\"new-system\" type=\"no\"/>\n"
      "      <supports element=\"stem\" type=\"no\"/>\n"
      "    </encoding>\n"
      "  </identification>\n";
  append(out,
         "  <defaults>\n"
         "    <scaling>\n      <millimeters>%d.%d</millimeters>\n      <tenths>40</tenths>\n    </scaling>\n"
         "    <page-layout>\n      <page-height>%d</page-height>\n      <page-width>%d</page-width>\n"
         "      <page-margins type=\"both\">\n        <left-margin>%d</left-margin>\n"
         "        <right-margin>%d</right-margin>\n        <top-margin>%d</top-margin>\n"
         "        <bottom-margin>%d</bottom-margin>\n      </page-margins>\n    </page-layout>\n"
         "    <system-layout>\n      <system-distance>%d</system-distance>\n"
         "      <top-system-distance>%d</top-system-distance>\n    </system-layout>\n"
         "    <staff-layout>\n      <staff-distance>%d</staff-distance>\n    </staff-layout>\n"
         "  </defaults>\n",
         STAFF_HEIGHT_TENTHS_MM / 10, STAFF_HEIGHT_TENTHS_MM % 10, PAGE_HEIGHT, PAGE_WIDTH, MARGIN, MARGIN, MARGIN, MARGIN, SYSTEM_DISTANCE,
         TOP_SYSTEM_DISTANCE, STAFF_DISTANCE);

  // The title at the top, with the texts after the first under it as more
  // words of the same credit, each opening a line of its own (MuseScore
  // sets a credit of its own level with the title, over it, whatever its
  // place), the first text on the right as the composer's line, and the
  // copyright notices at the foot of the first page. Without a title the
  // texts are a credit of their own, the first of them at its top.
  const int32_t top = PAGE_HEIGHT - MARGIN / 2;
  if (!title.empty() || !lines.empty())
    append(out,
           "  <credit page=\"1\">\n    <credit-type>%s</credit-type>\n"
           "    <credit-words default-x=\"%d\" default-y=\"%d\" font-size=\"%d\" "
           "justify=\"center\" valign=\"top\">%s</credit-words>\n",
           title.empty() ? "subtitle" : "title", PAGE_WIDTH / 2, top, title.empty() ? 13 : 22,
           title.empty() ? lines[0].c_str() : title.c_str());
  // Each further line placed for the readers that place words (Verovio
  // reads no others), under the one before.
  int32_t line_top = top - (title.empty() ? SUBTITLE_HEIGHT : TITLE_HEIGHT);
  for (size_t i = title.empty() ? 1 : 0; i < lines.size(); ++i, line_top -= SUBTITLE_HEIGHT)
    append(out,
           "    <credit-words default-x=\"%d\" default-y=\"%d\" font-size=\"13\" "
           "justify=\"center\" valign=\"top\">&#10;%s</credit-words>\n",
           PAGE_WIDTH / 2, line_top, lines[i].c_str());
  if (!title.empty() || !lines.empty()) out += "  </credit>\n";
  const std::string composer = piece.texts.empty() ? "" : xml_text(piece.texts[0]);
  if (!composer.empty())
    append(out,
           "  <credit page=\"1\">\n    <credit-type>composer</credit-type>\n"
           "    <credit-words default-x=\"%d\" default-y=\"%d\" font-size=\"11\" "
           "justify=\"right\" valign=\"top\">%s</credit-words>\n  </credit>\n",
           PAGE_WIDTH - MARGIN, top - COMPOSER_DROP, composer.c_str());
  // The notices again at the foot of the page, one line each.
  if (!rights.empty())
    append(out,
           "  <credit page=\"1\">\n    <credit-type>rights</credit-type>\n"
           "    <credit-words default-x=\"%d\" default-y=\"%d\" font-size=\"9\" "
           "justify=\"center\" valign=\"bottom\">%s</credit-words>\n  </credit>\n",
           PAGE_WIDTH / 2, MARGIN / 2, rights.c_str());
}

// The name a staff shows for a track named `name`: the program's own
// tracks, "Staff-1" to "Staff-9", are the voices of the piece, "Voice 1"
// to "Voice 9"; another file's names are its own.
std::string part_name(const std::string& name) {
  constexpr char OWN[] = "Staff-";
  constexpr size_t OWN_SIZE = sizeof OWN - 1;
  if (name.size() <= OWN_SIZE || name.compare(0, OWN_SIZE, OWN) != 0) return name;
  for (size_t i = OWN_SIZE; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return name;
  return "Voice " + name.substr(OWN_SIZE);
}

// The short name that later systems show for a staff named `name`: "Vo. 9"
// for "Voice 9", its first two letters and a point before the number that
// ends it; a name without a number, or that begins with none of the
// letters A to Z, is its own short name.
std::string short_name(const std::string& name) {
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  auto letter = [&](size_t i) {
    const char c = static_cast<char>(name[i] | 0x20);
    return c >= 'a' && c <= 'z';
  };
  if (digits == name.size() || digits < 2 || !letter(0) || !letter(1)) return name;
  return name.substr(0, 2) + ". " + name.substr(digits);
}

// The staves in one bracket, with their bar lines drawn through, as the
// staves of a score of several voices are joined (a brace joins the staves
// of one instrument).
void write_part_list(std::string& out, const ReadPiece& piece) {
  out +=
      "  <part-list>\n"
      "    <part-group type=\"start\" number=\"1\">\n"
      "      <group-symbol>bracket</group-symbol>\n"
      "      <group-barline>yes</group-barline>\n"
      "    </part-group>\n";
  // From the last voice, the highest, down to the first, as a score of
  // voices is read (soprano at the top, bass at the foot).
  for (size_t i = piece.voices.size(); i-- > 0;) {
    const ReadVoice& v = piece.voices[i];
    const size_t id = i + 1;
    append(out,
           "    <score-part id=\"P%zu\">\n"
           "      <part-name>%s</part-name>\n"
           "      <part-abbreviation>%s</part-abbreviation>\n"
           "      <score-instrument id=\"P%zu-I1\">\n"
           "        <instrument-name>Piano</instrument-name>\n"
           "      </score-instrument>\n"
           "      <midi-instrument id=\"P%zu-I1\">\n"
           "        <midi-channel>%d</midi-channel>\n"
           "        <midi-program>%d</midi-program>\n"
           "      </midi-instrument>\n"
           "    </score-part>\n",
           id, xml_text(part_name(v.name)).c_str(), xml_text(short_name(part_name(v.name))).c_str(), id, id,
           v.channel + 1, v.program + 1);
  }
  out += "    <part-group type=\"stop\" number=\"1\"/>\n  </part-list>\n";
}

// A metronome mark and the tempo it sets, `offset` sixteenths after the
// note or rest that it stands before.
void write_tempo(std::string& out, int32_t microseconds_per_quarter, int32_t offset) {
  append(out,
         "      <direction placement=\"above\">\n"
         "        <direction-type>\n"
         "          <metronome>\n"
         "            <beat-unit>quarter</beat-unit>\n"
         "            <per-minute>%s</per-minute>\n"
         "          </metronome>\n"
         "        </direction-type>\n",
         tempo_text(microseconds_per_quarter, true).c_str());
  if (offset > 0) append_line(out, "        <offset sound=\"yes\">", offset, "</offset>\n");
  append(out, "        <sound tempo=\"%s\"/>\n      </direction>\n",
         tempo_text(microseconds_per_quarter, false).c_str());
}

// The tempo marks that fall before `until` (in steps from the start), each
// placed after `from`, where the next note or rest begins.
void write_tempos_before(std::string& out, const std::vector<TempoChange>& tempos,
                         size_t* next, int32_t from, int32_t until) {
  for (; *next < tempos.size() && tempos[*next].step < until; ++*next)
    write_tempo(out, tempos[*next].microseconds_per_quarter, tempos[*next].step - from);
}

void write_clef(std::string& out, Clef clef) {
  const ClefSign s = clef_sign(clef);
  append(out, "        <clef>\n          <sign>%c</sign>\n          <line>%d</line>\n        </clef>\n",
         s.sign, s.line);
}

// The start or the end of an octave line, as a direction before the first
// note under it or after the last: 8va above the staff (the notes show
// lower than they sound, "down" in MusicXML), 8vb below. The staff is named,
// as some readers apply an unnamed one to another part's.
void write_octave_line(std::string& out, int32_t octaves, bool start) {
  const char* type = !start ? "stop" : octaves > 0 ? "down" : "up";
  append(out,
         "      <direction placement=\"%s\">\n        <direction-type>\n"
         "          <octave-shift type=\"%s\" number=\"1\" size=\"8\"/>\n"
         "        </direction-type>\n        <staff>1</staff>\n      </direction>\n",
         octaves > 0 ? "above" : "below", type);
}

// A clef change within a voice: the clef, and from when it holds.
struct ClefChange {
  int32_t at;  // sixteenths from the start of the piece
  Clef clef;
};

// The elements of one bar of a voice: rests in the gaps, each note or rest
// cut at the bar lines and split into values that show the beats.
std::vector<Element> bar_elements(const std::vector<ReadNote>& notes, size_t first,
                                  int32_t bar_start) {
  std::vector<Element> elements;
  int32_t lengths[STEPS_PER_BAR];
  auto add = [&](int32_t note, int32_t from, int32_t to, bool first_piece, bool last_piece) {
    const int32_t count = split_into_values(from - bar_start, to - bar_start, note < 0, lengths);
    int32_t at = from - bar_start;
    for (int32_t k = 0; k < count; ++k) {
      const bool tie_stop = note >= 0 && !(first_piece && k == 0);
      const bool tie_start = note >= 0 && !(last_piece && k == count - 1);
      elements.push_back({note, at, lengths[k], tie_stop, tie_start});
      at += lengths[k];
    }
  };
  const int32_t bar_end = bar_start + STEPS_PER_BAR;
  int32_t at = bar_start;
  for (size_t i = first; i < notes.size() && notes[i].start < bar_end; ++i) {
    const ReadNote& n = notes[i];
    const int32_t from = n.start > bar_start ? n.start : bar_start;
    const int32_t end = n.start + n.length;
    const int32_t to = end < bar_end ? end : bar_end;
    if (from > at) add(-1, at, from, true, true);
    add(static_cast<int32_t>(i), from, to, from == n.start, to == end);
    at = to;
  }
  if (at < bar_end) add(-1, at, bar_end, true, true);
  return elements;
}

// Whether an octave line begins or ends between element k - 1 and element
// k of a bar (k > 0): between two notes, where the second starts a line or
// the first ends one.
bool line_edge_before(const std::vector<Element>& elements, const std::vector<Reading>& readings,
                      size_t k) {
  const Element& a = elements[k - 1];
  const Element& b = elements[k];
  if (a.note < 0 || b.note < 0 || a.note == b.note) return false;
  return readings[static_cast<size_t>(a.note)].line_ends ||
         readings[static_cast<size_t>(b.note)].line_starts;
}

// Beams by the beat (beams.h). Where an octave line begins or ends within
// a beat (a leap within it further than any one way of reading holds), the
// beam breaks there, so that one beam never shows notes in two octaves of
// reading.
void beam_marks(const std::vector<Element>& elements, const std::vector<Reading>& readings,
                std::vector<std::string>* beams) {
  std::vector<BeamSlot> slots;
  slots.reserve(elements.size());
  for (size_t k = 0; k < elements.size(); ++k)
    slots.push_back({elements[k].start, elements[k].length, elements[k].note >= 0,
                     k > 0 && line_edge_before(elements, readings, k)});
  *beams = ::beam_marks(slots, "          ");
}

// The clef changes of a voice: where a note's clef differs from the one
// before it, timed between the two notes.
std::vector<ClefChange> clef_changes_of(const std::vector<StaffNote>& staff_notes,
                                        const std::vector<Reading>& readings) {
  std::vector<ClefChange> clef_changes;
  for (size_t i = 1; i < staff_notes.size(); ++i)
    if (readings[i].clef != readings[i - 1].clef)
      clef_changes.push_back({clef_change_time(staff_notes[i - 1].end, staff_notes[i].start),
                              readings[i].clef});
  return clef_changes;
}

// Writes the clef changes due by `at`, before the element that starts there.
void write_clef_changes(std::string& out, const std::vector<ClefChange>& clef_changes,
                        size_t* next_change, int32_t at) {
  if (*next_change >= clef_changes.size() || clef_changes[*next_change].at > at) return;
  out += "      <attributes>\n";
  while (*next_change < clef_changes.size() && clef_changes[*next_change].at <= at)
    write_clef(out, clef_changes[(*next_change)++].clef);
  out += "      </attributes>\n";
}

// The first bar's attributes: divisions, key, time and the opening clef.
void write_first_attributes(std::string& out, const std::vector<Reading>& readings) {
  out +=
      "      <attributes>\n"
      "        <divisions>4</divisions>\n"
      "        <key>\n          <fifths>0</fifths>\n        </key>\n"
      "        <time>\n          <beats>4</beats>\n          <beat-type>4</beat-type>\n        </time>\n";
  write_clef(out, readings.empty() ? Clef::TREBLE : readings[0].clef);
  out += "      </attributes>\n";
}

void write_pitch(std::string& out, const SpelledPitch& p) {
  out += "        <pitch>\n          <step>";
  out += p.step;
  out += "</step>\n";
  if (p.alter != 0) append_line(out, "          <alter>", p.alter, "</alter>\n");
  append_line(out, "          <octave>", p.octave, "</octave>\n        </pitch>\n");
}

// An accidental where the note's alteration differs from what the
// bar has shown on its line or space so far (where it shows, under
// an octave line); a note tied over from an earlier piece shows none.
void write_accidental(std::string& out, const SpelledPitch& p, int32_t octaves, bool struck_here,
                      int32_t (&shown)[STEP_SLOTS]) {
  const int32_t slot = staff_step(p) - 7 * octaves + STEP_OFFSET;
  if (struck_here && slot >= 0 && slot < STEP_SLOTS && shown[slot] != p.alter) {
    out += "        <accidental>";
    out += ACCIDENTALS[p.alter + 1];
    out += "</accidental>\n";
    shown[slot] = p.alter;
  }
}

// One <note> element: a rest, or a note's piece with its pitch, ties,
// value, accidental and beams. `shown` is the bar's accidental memory.
void write_note_element(std::string& out, const Element& el, bool struck_here,
                        const std::vector<SpelledPitch>& spelled,
                        const std::vector<Reading>& readings, const std::string& beam,
                        int32_t (&shown)[STEP_SLOTS]) {
  out += "      <note>\n";
  if (el.note < 0) {
    out += "        <rest/>\n";
  } else {
    write_pitch(out, spelled[el.note]);
  }
  append_line(out, "        <duration>", el.length, "</duration>\n");
  if (el.tie_stop) out += "        <tie type=\"stop\"/>\n";
  if (el.tie_start) out += "        <tie type=\"start\"/>\n";
  out += "        <voice>1</voice>\n        <type>";
  out += value_type(el.length);
  out += "</type>\n";
  if (value_dotted(el.length)) out += "        <dot/>\n";
  if (el.note >= 0)
    write_accidental(out, spelled[el.note], readings[el.note].octaves, struck_here, shown);
  out += beam;
  if (el.tie_stop || el.tie_start) {
    out += "        <notations>\n";
    if (el.tie_stop) out += "          <tied type=\"stop\"/>\n";
    if (el.tie_start) out += "          <tied type=\"start\"/>\n";
    out += "        </notations>\n";
  }
  out += "      </note>\n";
}

// Writes one staff. `tempos` are its tempo marks: all of them for the
// top staff, none for the others. Returns false, with the part cut short,
// once `out` holds more than `max_bytes`.
bool write_part(std::string& out, const ReadPiece& piece, size_t index,
                const std::vector<SpelledPitch>& spelled, int32_t bars,
                const std::vector<TempoChange>& tempos, size_t max_bytes) {
  const ReadVoice& voice = piece.voices[index];
  const std::vector<ReadNote>& notes = voice.notes;
  append(out, "  <part id=\"P%zu\">\n", index + 1);

  // The readings of the whole voice come first: where a clef changes or an
  // octave line goes depends on the notes ahead.
  std::vector<StaffNote> staff_notes(notes.size());
  for (size_t i = 0; i < notes.size(); ++i)
    staff_notes[i] = {staff_step(spelled[i]), notes[i].start, notes[i].start + notes[i].length};
  const std::vector<Reading> readings = read_staff(staff_notes);
  const std::vector<ClefChange> clef_changes = clef_changes_of(staff_notes, readings);
  size_t next_change = 0;

  size_t first = 0;  // the first note that ends after the bar line
  std::vector<std::string> beams;
  size_t next_tempo = 0;
  for (int32_t bar = 0; bar < bars; ++bar) {
    if (out.size() > max_bytes) return false;
    const int32_t bar_start = bar * STEPS_PER_BAR;
    while (first < notes.size() && notes[first].start + notes[first].length <= bar_start) ++first;

    append_line(out, "    <measure number=\"", bar + 1, "\">\n");
    if (bar == 0) write_first_attributes(out, readings);

    const std::vector<Element> elements = bar_elements(notes, first, bar_start);
    if (elements.size() == 1 && elements[0].note < 0) {
      write_tempos_before(out, tempos, &next_tempo, bar_start, bar_start + STEPS_PER_BAR);
      write_clef_changes(out, clef_changes, &next_change, bar_start);
      out +=
          "      <note>\n        <rest measure=\"yes\"/>\n        <duration>16</duration>\n"
          "        <voice>1</voice>\n      </note>\n";
    } else {
      beam_marks(elements, readings, &beams);
      int32_t shown[STEP_SLOTS] = {};  // the alteration in force on each step
      for (size_t e = 0; e < elements.size(); ++e) {
        const Element& el = elements[e];
        write_tempos_before(out, tempos, &next_tempo, bar_start + el.start,
                            bar_start + el.start + el.length);
        write_clef_changes(out, clef_changes, &next_change, bar_start + el.start);
        const bool struck_here = el.note >= 0 && !el.tie_stop;
        if (struck_here && readings[el.note].line_starts)
          write_octave_line(out, readings[el.note].octaves, true);
        write_note_element(out, el, struck_here, spelled, readings, beams[e], shown);
        if (el.note >= 0 && !el.tie_start && readings[el.note].line_ends)
          write_octave_line(out, readings[el.note].octaves, false);
      }
    }
    // A change at the next bar line closes this bar, after its last note:
    // readers then draw it before the bar line, and a system that begins
    // there begins in the new clef.
    if (bar + 1 < bars) write_clef_changes(out, clef_changes, &next_change, bar_start + STEPS_PER_BAR);
    if (bar + 1 == bars)
      out += "      <barline location=\"right\">\n        <bar-style>light-heavy</bar-style>\n      </barline>\n";
    out += "    </measure>\n";
  }
  out += "  </part>\n";
  return true;
}

}  // namespace

bool write_musicxml(const ReadPiece& piece, std::string* score, size_t max_bytes) {
  std::string& out = *score;
  out.clear();
  out.reserve(400000);
  out += HEAD;
  write_header(out, piece);
  write_part_list(out, piece);
  const int32_t bars = piece_bars(piece);
  // The tempo at the start and every change within the bars.
  std::vector<TempoChange> tempos = {{0, piece.microseconds_per_quarter}};
  for (const TempoChange& change : piece.tempo_changes)
    if (change.step < bars * STEPS_PER_BAR) tempos.push_back(change);
  // The spelling of all the staves at once: a pitch class that sounds on
  // several is spelt one way on all of them.
  const std::vector<std::vector<SpelledPitch>> spelled = spell_piece(piece.voices);
  // The staves from the highest voice down; the tempo marks on the top one.
  for (size_t i = piece.voices.size(); i-- > 0;) {
    const bool top = i + 1 == piece.voices.size();
    if (!write_part(out, piece, i, spelled[i], bars, top ? tempos : std::vector<TempoChange>(),
                    max_bytes))
      return false;
  }
  out += "</score-partwise>\n";
  return out.size() <= max_bytes;
}

std::string write_musicxml(const ReadPiece& piece) {
  std::string score;
  write_musicxml(piece, &score, SIZE_MAX);
  return score;
}

void write_score_head(std::string& out, const ReadPiece& piece) {
  out += HEAD;
  write_header(out, piece);
}

int32_t score_bars(const ReadPiece& piece) { return piece_bars(piece); }

void write_tempo_mark(std::string& out, int32_t microseconds_per_quarter, int32_t offset) {
  write_tempo(out, microseconds_per_quarter, offset);
}
