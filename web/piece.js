// What the page knows and says about a piece: its notes as the program's own
// reader gives them, its tempo and length, and a sentence that describes it
// for those who cannot see the roll.
const NOTE_NAMES = ['C', 'C sharp', 'D', 'E flat', 'E', 'F', 'F sharp', 'G',
  'A flat', 'A', 'B flat', 'B'];

// The piece that the composer's run `run` wrote, read back by `notesOf` (the
// module's reader): { name, bytes, composerLine (the file's composer line),
// voices, microsecondsPerQuarter, tempo, end (in sixteenths), seconds,
// description }.
export function describePiece(run, read) {
  const notes = read.voices.flat();
  const end = Math.max(...notes.map((note) => note.start + note.length));
  const pitches = notes.map((note) => note.pitch);
  const seconds = (end / 4) * (read.microsecondsPerQuarter / 1e6);
  const voices = read.voices.filter((voice) => voice && voice.length > 0).length;
  return {
    name: run.name,
    bytes: run.bytes,
    composerLine: read.composer,
    voices: read.voices,
    microsecondsPerQuarter: read.microsecondsPerQuarter,
    tempo: Math.round(60e6 / read.microsecondsPerQuarter),
    end,
    seconds,
    description: `Piano roll: ${voices} voices, ${notes.length} notes from ` +
      `${noteName(Math.min(...pitches))} to ${noteName(Math.max(...pitches))}, ` +
      `over ${spokenLength(seconds)}.`,
  };
}

// Where the sound of `piece` (made by pieceOf, with its composer) ends and
// where its last note does, in microseconds: { sound, length }, asked of
// the composer's module when first needed. Its audio is rendered to there.
export function soundEnd(piece) {
  piece.soundEnd ??= piece.composer.soundEndOf(piece.bytes);
  return piece.soundEnd;
}

// "3:34" for 214 seconds.
export function formatLength(seconds) {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// "3 minutes 34 seconds" for 214 seconds; "1 minute 1 second" for 61.
export function spokenLength(seconds) {
  const whole = Math.round(seconds);
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
  if (minutes === 0) return plural(rest, 'second');
  return `${plural(minutes, 'minute')} ${plural(rest, 'second')}`;
}

// "C 4" is middle C, MIDI note 60.
function noteName(pitch) {
  return `${NOTE_NAMES[pitch % 12]} ${Math.floor(pitch / 12) - 1}`;
}
