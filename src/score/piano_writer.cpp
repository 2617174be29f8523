#include "score/piano_writer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "score/beams.h"
#include "score/clefs.h"
#include "score/musicxml_writer.h"
#include "score/note_values.h"
#include "score/piano_layout.h"
#include "score/pitch_spelling.h"

namespace {

constexpr const char* ACCIDENTALS[3] = {"flat", "natural", "sharp"};
// Staff steps of every pitch in any spelling, as shown under an octave
// line either way, moved up by STEP_OFFSET: the slots of a bar's
// accidental memory.
constexpr int32_t STEP_OFFSET = 8 + 14;
constexpr int32_t STEP_SLOTS = 7 * 11 + 2 * STEP_OFFSET;

// A note of the piece, from whichever voice, as spelt.
struct Note {
  SpelledPitch pitch;
  int32_t midi;  // the pitch as a MIDI number
  int32_t step;
  int32_t start;
  int32_t end;
};

// A note's piece within one element: which note, and whether it is tied
// from the element before and to the one after.
struct Piece {
  size_t note;
  bool tie_stop;
  bool tie_start;
  bool accidental;
};

// One <note> element or chord of them within a bar: a rest where `pieces`
// is empty.
struct Element {
  int32_t start;   // sixteenths from the bar line
  int32_t length;  // 1 .. 16
  std::vector<Piece> pieces;
};

void append_number(std::string& out, int32_t n) { out += std::to_string(n); }

// The elements of one voice in the bar from `bar_start`: the voice's notes
// that sound in it (`active`), cut where any of them begins or ends (and at
// `extra_cuts`, sixteenths from the bar line), each
// span a chord of the notes sounding throughout it (tied on where a note
// goes on), and rests between; each span split into values that show the
// beats.
std::vector<Element> voice_elements(const std::vector<Note>& notes,
                                    const std::vector<size_t>& active, int32_t bar_start,
                                    const std::vector<int32_t>& extra_cuts) {
  const int32_t bar_end = bar_start + STEPS_PER_BAR;
  std::vector<int32_t> cuts = {bar_start, bar_end};
  for (const int32_t at : extra_cuts) cuts.push_back(bar_start + at);
  for (const size_t i : active) {
    if (notes[i].start > bar_start) cuts.push_back(notes[i].start);
    if (notes[i].end < bar_end) cuts.push_back(notes[i].end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Element> elements;
  int32_t lengths[STEPS_PER_BAR];
  int32_t rest_from = -1;
  auto add = [&](int32_t from, int32_t to, const std::vector<size_t>& sounding) {
    const int32_t count =
        split_into_values(from - bar_start, to - bar_start, sounding.empty(), lengths);
    int32_t at = from;
    for (int32_t k = 0; k < count; ++k) {
      Element e = {at - bar_start, lengths[k], {}};
      for (const size_t i : sounding)
        e.pieces.push_back({i, at > notes[i].start, at + lengths[k] < notes[i].end, false});
      elements.push_back(e);
      at += lengths[k];
    }
  };
  for (size_t c = 0; c + 1 < cuts.size(); ++c) {
    const int32_t from = cuts[c], to = cuts[c + 1];
    std::vector<size_t> sounding;
    for (const size_t i : active)
      if (notes[i].start <= from && notes[i].end >= to) sounding.push_back(i);
    if (sounding.empty()) {
      if (rest_from < 0) rest_from = from;
      continue;
    }
    if (rest_from >= 0) add(rest_from, from, {});
    rest_from = -1;
    std::sort(sounding.begin(), sounding.end(),
              [&](size_t a, size_t b) { return notes[a].step < notes[b].step; });
    add(from, to, sounding);
  }
  if (rest_from >= 0) add(rest_from, bar_end, {});
  return elements;
}

// Where a voice's note tied over the bar line must be cut so that its last
// piece in the bar begins no earlier than any tied-on piece of its pitch in
// the other voice there (sixteenths from the bar line; empty when none
// is). Verovio joins a tie left open at the end of a bar to the earliest
// later piece of its pitch that the bar ties on, whichever the voice, and
// so misjoins it where the other voice ties one on after it began.
std::vector<int32_t> cuts_for_bar_line_ties(const std::vector<Note>& notes,
                                            const std::vector<size_t>& active,
                                            const std::vector<Element>& own,
                                            const std::vector<Element>& other, int32_t bar_end) {
  std::vector<int32_t> cuts;
  for (const size_t i : active) {
    if (notes[i].end <= bar_end || own.empty()) continue;
    const Element& last = own.back();  // the piece tied over the bar line
    int32_t latest = -1;
    for (const Element& e : other)
      for (const Piece& piece : e.pieces)
        if (piece.tie_stop && notes[piece.note].midi == notes[i].midi) latest = std::max(latest, e.start);
    if (latest > last.start) cuts.push_back(latest);
  }
  return cuts;
}

// Beams by the beat, as in the open score (beams.h).
std::vector<std::string> beam_marks(const std::vector<Element>& elements) {
  std::vector<BeamSlot> slots;
  slots.reserve(elements.size());
  for (const Element& element : elements)
    slots.push_back({element.start, element.length, !element.pieces.empty(), false});
  return ::beam_marks(slots, "        ");
}

// The accidentals of one staff's bar, in time order over both voices: a
// struck note shows one where its alteration differs from what the bar
// has shown on its line or space so far (as shown under the staff's
// octave line); a note tied over shows none.
void mark_accidentals(const std::vector<Note>& notes, int32_t octaves,
                      std::vector<Element>* voices) {
  struct Struck {
    int32_t start;
    size_t voice, element, piece;
  };
  std::vector<Struck> struck;
  for (size_t v = 0; v < 2; ++v)
    for (size_t e = 0; e < voices[v].size(); ++e)
      for (size_t p = 0; p < voices[v][e].pieces.size(); ++p)
        if (!voices[v][e].pieces[p].tie_stop) struck.push_back({voices[v][e].start, v, e, p});
  std::stable_sort(struck.begin(), struck.end(),
                   [](const Struck& a, const Struck& b) { return a.start < b.start; });
  int32_t shown[STEP_SLOTS] = {};
  for (const Struck& s : struck) {
    Piece& piece = voices[s.voice][s.element].pieces[s.piece];
    const SpelledPitch& p = notes[piece.note].pitch;
    const int32_t slot = notes[piece.note].step - 7 * octaves + STEP_OFFSET;
    if (slot >= 0 && slot < STEP_SLOTS && shown[slot] != p.alter) {
      piece.accidental = true;
      shown[slot] = p.alter;
    }
  }
}

// The start or the end of an octave line: 8va above the staff (the notes
// show lower than they sound, "down" in MusicXML), 8vb below.
void write_octave_line(std::string& out, int32_t octaves, bool start) {
  out += "      <direction placement=\"";
  out += octaves > 0 ? "above" : "below";
  out += "\">\n        <direction-type>\n          <octave-shift type=\"";
  out += !start ? "stop" : octaves > 0 ? "down" : "up";
  out += "\" number=\"1\" size=\"8\"/>\n        </direction-type>\n        <staff>1</staff>\n"
         "      </direction>\n";
}

// One element of a voice: a rest, or a chord's notes, the first carrying
// the beams.
void write_element(std::string& out, const Element& e, const std::vector<Note>& notes,
                   int32_t voice, const char* stem, const std::string& beam) {
  const std::string tail = [&] {
    std::string t = "        <voice>" + std::to_string(voice + 1) +
                    "</voice>\n        <type>" + value_type(e.length) + "</type>\n";
    if (value_dotted(e.length)) t += "        <dot/>\n";
    return t;
  }();
  if (e.pieces.empty()) {
    out += "      <note>\n        <rest/>\n        <duration>";
    append_number(out, e.length);
    out += "</duration>\n" + tail + "      </note>\n";
    return;
  }
  const std::string number = std::to_string(voice + 1);
  for (size_t k = 0; k < e.pieces.size(); ++k) {
    const Piece& piece = e.pieces[k];
    const SpelledPitch& p = notes[piece.note].pitch;
    out += "      <note>\n";
    if (k > 0) out += "        <chord/>\n";
    out += "        <pitch>\n          <step>";
    out += p.step;
    out += "</step>\n";
    if (p.alter != 0) out += "          <alter>" + std::to_string(p.alter) + "</alter>\n";
    out += "          <octave>" + std::to_string(p.octave) + "</octave>\n        </pitch>\n";
    out += "        <duration>";
    append_number(out, e.length);
    out += "</duration>\n";
    if (piece.tie_stop) out += "        <tie type=\"stop\"/>\n";
    if (piece.tie_start) out += "        <tie type=\"start\"/>\n";
    out += tail;
    if (piece.accidental) {
      out += "        <accidental>";
      out += ACCIDENTALS[p.alter + 1];
      out += "</accidental>\n";
    }
    if (stem) out += std::string("        <stem>") + stem + "</stem>\n";
    if (k == 0) out += beam;
    if (piece.tie_stop || piece.tie_start) {
      out += "        <notations>\n";
      // Each voice's ties numbered apart: readers that take a tie to the
      // next note of its pitch in any voice (Verovio) then join two notes
      // of one pitch held at once in the two voices as written.
      if (piece.tie_stop) out += "          <tied type=\"stop\" number=\"" + number + "\"/>\n";
      if (piece.tie_start) out += "          <tied type=\"start\" number=\"" + number + "\"/>\n";
      out += "        </notations>\n";
    }
    out += "      </note>\n";
  }
}

// A voice's notes, and those of them that sound in the bar being written.
struct VoiceNotes {
  std::vector<size_t> notes;  // in onset order
  size_t next = 0;            // the first not yet sounding
  std::vector<size_t> active;
};

// The index of a staff's voice among all the staves' voices.
size_t voice_index(int32_t staff, int32_t voice) {
  return static_cast<size_t>(staff) * 2 + static_cast<size_t>(voice);
}

void advance(VoiceNotes& v, const std::vector<Note>& notes, int32_t bar_start) {
  const int32_t bar_end = bar_start + STEPS_PER_BAR;
  std::vector<size_t> still;
  for (const size_t i : v.active)
    if (notes[i].end > bar_start) still.push_back(i);
  for (; v.next < v.notes.size() && notes[v.notes[v.next]].start < bar_end; ++v.next)
    still.push_back(v.notes[v.next]);
  v.active.swap(still);
}

// The staves as parts in one brace, with bar lines drawn through, named
// once for the instrument, and the name not shown.
void write_part_list(std::string& out, int32_t staves) {
  out +=
      "  <part-list>\n"
      "    <part-group type=\"start\" number=\"1\">\n"
      "      <group-symbol>brace</group-symbol>\n"
      "      <group-barline>yes</group-barline>\n"
      "    </part-group>\n";
  for (int32_t s = 1; s <= staves; ++s) {
    const std::string id = "P" + std::to_string(s);
    out += "    <score-part id=\"";
    out += id;
    // The name on the top staff only: readers that show names whatever
    // print-object says (LilyPond) then name the instrument once.
    out += s == 1 ? "\">\n      <part-name print-object=\"no\">Piano</part-name>\n"
                  : "\">\n      <part-name print-object=\"no\"></part-name>\n";
    out += "      <score-instrument id=\"";
    out += id;
    out += "-I1\">\n        <instrument-name>Piano</instrument-name>\n"
           "      </score-instrument>\n      <midi-instrument id=\"";
    out += id;
    out += "-I1\">\n        <midi-channel>1</midi-channel>\n"
           "        <midi-program>1</midi-program>\n"
           "      </midi-instrument>\n    </score-part>\n";
  }
  out += "    <part-group type=\"stop\" number=\"1\"/>\n  </part-list>\n";
}

void write_clef(std::string& out, Clef clef) {
  const ClefSign sign = clef_sign(clef);
  out += "        <clef>\n          <sign>";
  out += sign.sign;
  out += "</sign>\n          <line>" + std::to_string(sign.line) + "</line>\n        </clef>\n";
}

void write_first_attributes(std::string& out, Clef clef) {
  out +=
      "      <attributes>\n"
      "        <divisions>4</divisions>\n"
      "        <key>\n          <fifths>0</fifths>\n        </key>\n"
      "        <time>\n          <beats>4</beats>\n          <beat-type>4</beat-type>\n        </time>\n";
  write_clef(out, clef);
  out += "      </attributes>\n";
}

}  // namespace

bool write_piano_musicxml(const ReadPiece& piece, std::string* score, size_t max_bytes) {
  std::string& out = *score;
  out.clear();
  write_score_head(out, piece);
  const int32_t bars = score_bars(piece);
  std::vector<TempoChange> tempos = {{0, piece.microseconds_per_quarter}};
  for (const TempoChange& change : piece.tempo_changes)
    if (change.step < bars * STEPS_PER_BAR) tempos.push_back(change);

  // Every note of every voice, as the open score spells it.
  const std::vector<std::vector<SpelledPitch>> spelled = spell_piece(piece.voices);
  std::vector<Note> notes;
  std::vector<PianoNote> placed;
  for (size_t v = 0; v < piece.voices.size(); ++v)
    for (size_t i = 0; i < piece.voices[v].notes.size(); ++i) {
      const ReadNote& n = piece.voices[v].notes[i];
      const int32_t step = staff_step(spelled[v][i]);
      notes.push_back({spelled[v][i], n.pitch, step, n.start, n.start + n.length});
      placed.push_back({n.pitch, step, n.start, n.start + n.length});
    }
  const PianoLayout layout = lay_out_piano(placed, bars);
  std::vector<VoiceNotes> voices(voice_index(layout.staves, 0));
  for (size_t i = 0; i < notes.size(); ++i)
    voices[voice_index(layout.placements[i].staff, layout.placements[i].voice)].notes.push_back(i);
  for (VoiceNotes& v : voices)
    std::stable_sort(v.notes.begin(), v.notes.end(),
                     [&](size_t a, size_t b) { return notes[a].start < notes[b].start; });

  write_part_list(out, layout.staves);
  // A part for each staff, in one brace: readers that take a tie to the
  // next note of its pitch in any staff of a part (Verovio) then read each
  // staff's ties as written.
  for (int32_t s = 0; s < layout.staves; ++s) {
    out += "  <part id=\"P" + std::to_string(s + 1) + "\">\n";
    size_t next_tempo = s == 0 ? 0 : tempos.size();
    for (int32_t bar = 0; bar < bars; ++bar) {
      if (out.size() > max_bytes) return false;
      const int32_t bar_start = bar * STEPS_PER_BAR;
      out += "    <measure number=\"" + std::to_string(bar + 1) + "\">\n";
      if (bar == 0) write_first_attributes(out, layout.ways[s][0].clef);
      const int32_t octaves = layout.ways[s][bar].octaves;
      std::vector<Element> elements[2];
      std::vector<size_t> active[2];
      for (int32_t v = 0; v < 2; ++v) {
        VoiceNotes& voice = voices[voice_index(s, v)];
        advance(voice, notes, bar_start);
        active[v] = voice.active;
      }
      // Each voice cut where the other's ties ask it (a cut adds a tied-on
      // piece that may ask the other voice for one in turn: a few rounds).
      std::vector<int32_t> extra[2];
      for (int32_t round = 0; round < 4; ++round) {
        for (int32_t v = 0; v < 2; ++v)
          elements[v] = voice_elements(notes, active[v], bar_start, extra[v]);
        bool more = false;
        for (int32_t v = 0; v < 2; ++v)
          for (const int32_t at : cuts_for_bar_line_ties(notes, active[v], elements[v],
                                                         elements[1 - v], bar_start + STEPS_PER_BAR))
            if (std::find(extra[v].begin(), extra[v].end(), at) == extra[v].end()) {
              extra[v].push_back(at);
              more = true;
            }
        if (!more) break;
      }
      mark_accidentals(notes, octaves, elements);
      const bool two = !voices[voice_index(s, 1)].active.empty();
      // The first voice, then the second where the staff has one in the
      // bar, each across the whole bar.
      if (octaves != 0 && (bar == 0 || layout.ways[s][bar - 1].octaves != octaves))
        write_octave_line(out, octaves, true);
      for (int32_t v = 0; v < (two ? 2 : 1); ++v) {
        if (v > 0) out += "      <backup>\n        <duration>16</duration>\n      </backup>\n";
        const std::vector<Element>& es = elements[v];
        const std::vector<std::string> beams = beam_marks(es);
        const char* stem = !two ? nullptr : v == 0 ? "up" : "down";
        const bool tempo_due = next_tempo < tempos.size() &&
                               tempos[next_tempo].step < bar_start + STEPS_PER_BAR;
        if (es.size() == 1 && es[0].pieces.empty() && !(v == 0 && tempo_due)) {
          out +=
              "      <note>\n        <rest measure=\"yes\"/>\n        <duration>16</duration>\n"
              "        <voice>" + std::to_string(v + 1) + "</voice>\n      </note>\n";
          continue;
        }
        for (size_t e = 0; e < es.size(); ++e) {
          if (v == 0)
            for (; next_tempo < tempos.size() &&
                   tempos[next_tempo].step < bar_start + es[e].start + es[e].length;
                 ++next_tempo)
              write_tempo_mark(out, tempos[next_tempo].microseconds_per_quarter,
                               tempos[next_tempo].step - bar_start - es[e].start);
          write_element(out, es[e], notes, v, stem, beams[e]);
        }
      }
      // The line ends at the bar line, after the notes of both voices.
      if (octaves != 0 && (bar + 1 == bars || layout.ways[s][bar + 1].octaves != octaves))
        write_octave_line(out, octaves, false);
      // A clef change at the next bar line closes this bar: readers draw it
      // before the bar line, and a system that begins there begins in it.
      if (bar + 1 < bars && layout.ways[s][bar + 1].clef != layout.ways[s][bar].clef) {
        out += "      <attributes>\n";
        write_clef(out, layout.ways[s][bar + 1].clef);
        out += "      </attributes>\n";
      }
      if (bar + 1 == bars)
        out += "      <barline location=\"right\">\n        <bar-style>light-heavy</bar-style>\n      </barline>\n";
      out += "    </measure>\n";
    }
    out += "  </part>\n";
  }
  out += "</score-partwise>\n";
  return out.size() <= max_bytes;
}

std::string write_piano_musicxml(const ReadPiece& piece) {
  std::string score;
  write_piano_musicxml(piece, &score, SIZE_MAX);
  return score;
}
