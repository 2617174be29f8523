// The player's piano, on the audio thread: spessasynth's synthesizer and
// sequencer (its core, the engine that the audio export runs in a worker)
// with the piano font. The engine is loaded, compiled and run here, so that
// the page's thread does no more than send a few small messages: the font,
// a piece, play, pause, seek and stop. Each command carries its number; the
// reports carry the number of the last command taken, so that the page can
// tell a report that predates its latest command.
//
// The piano plays in the room the download has (sound.js), and its sound
// goes through the page's sound module (sound.js: the program's C++), at
// the gain that brings the piece to -16 LUFS and with the download's
// true-peak limiter, so that the page plays at the download's level. The
// gain comes from the piece's loudness, measured by a worker as it renders
// the piece (loudness.js): the loudness so far while that runs, then the
// whole piece's. Before Play it is taken at once; while the piece plays, a
// change glides at GLIDE_DB_PER_SECOND, too slowly to be heard as a pump.
//
// From the page: { fontPiece } (the font's bytes as they come) and
// { fontEnd }, { sound } (the sound module's bytes, or null), { load, id }
// (a MIDI file's bytes), { loudness, done, id } (piece `id`'s, in LUFS),
// { play, at }, { pause }, { seek }, { stop }, each with `seq`.
// To the page: { ready }, { loaded: id }, { error },
// { time, frame, playing, seq } (where the piece stood at audio frame
// `frame`), and { ended, frame, seq } once a piece has played to its end.
import {
  BasicMIDI, SoundBankLoader, SpessaSynthProcessor, SpessaSynthSequencer,
} from './vendor/spessasynth_core/index.js';
import { setUpRoom, soundOf } from './sound.js';

const REPORT_BLOCKS = 8;  // while playing, where the piece stands every 8 blocks (21 ms at 48 kHz)
// Until the worker's first figure: the median of eight pieces (-28.4 to
// -24.6 LUFS).
const EXPECTED_LUFS = -25.4;
const GLIDE_DB_PER_SECOND = 1;
// Stop fades the hall's reverberation out, until the next Play.
const STOP_FADE_SECONDS = 0.05;

class PianoProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.synth = new SpessaSynthProcessor(sampleRate, { eventsEnabled: false });
    this.sequencer = new SpessaSynthSequencer(this.synth);
    // Opening rests are part of the piece: play from tick 0, not the first note.
    this.sequencer.skipToFirstNoteOn = false;
    this.ready = false;
    this.fontReady = false;
    this.sound = undefined;  // undefined until it comes, null without one
    this.gainDb = null;      // the gain in dB now, and its aim
    this.targetDb = null;
    this.level = 1;          // the share let out, and its aim
    this.levelAim = 1;
    this.pieceId = null;
    this.lufs = EXPECTED_LUFS;
    this.fontPieces = [];
    this.seq = 0;
    this.blocks = 0;
    this.playing = false;
    this.port.onmessage = ({ data }) => {
      try {
        this.take(data);
      } catch (error) {
        this.fail(error);
      }
    };
  }

  // Tells the page what failed, and stops: a piece that cannot be played
  // on is left paused, so that the next command starts afresh.
  fail(error) {
    this.port.postMessage({ error: String(error?.message ?? error), seq: this.seq });
    try {
      this.halt(true);
    } catch { /* nothing more to stop */ }
  }

  // A time within the piece: the sequencer walks its events up to the time
  // it is given, and one past the last event, by a rounding, would run off
  // their end.
  within(time) {
    return Math.min(Math.max(0, time), Math.max(0, this.sequencer.duration - 0.001));
  }

  take(data) {
    this.seq = data.seq ?? this.seq;
    if (data.fontPiece) {
      this.fontPieces.push(data.fontPiece);
    } else if (data.fontEnd) {
      const font = new Uint8Array(this.fontPieces.reduce((sum, piece) => sum + piece.length, 0));
      let at = 0;
      for (const piece of this.fontPieces) {
        font.set(piece, at);
        at += piece.length;
      }
      this.fontPieces = [];
      this.takeFont(font.buffer);
    } else if ('sound' in data) {
      this.sound = data.sound ? soundOf(data.sound) : null;
      if (this.pieceId !== null) this.aim(this.lufs);
      this.becomeReady();
    } else if ('loudness' in data) {
      if (data.id === this.pieceId) this.aim(data.loudness);
    } else if (data.load) {
      this.halt(true);
      this.pieceId = data.id;
      this.aim(EXPECTED_LUFS);
      // Loading decodes the piano's samples for the piece's notes now,
      // rather than while it plays.
      this.sequencer.loadNewSongList([BasicMIDI.fromArrayBuffer(data.load)]);
      this.sequencer.pause();
      this.sequencer.currentTime = 0;
      this.port.postMessage({ loaded: data.id, seq: this.seq });
    } else if ('play' in data) {
      this.levelAim = 1;
      this.sequencer.play();
      this.sequencer.currentTime = this.within(data.at);
      this.playing = true;
      this.report();
    } else if ('seek' in data) {
      this.synth.stopAllChannels(true);
      this.sequencer.currentTime = this.within(data.seek);
      this.report();
    } else if ('pause' in data) {
      // The notes that sound are released as their keys would be, and the
      // last notes of a piece that ended ring on.
      this.halt(false);
      this.report();
    } else if ('stop' in data) {
      this.levelAim = 0;
      this.halt(true);
      this.sequencer.currentTime = 0;
      this.report();
    }
  }

  // Takes the font (a failure to read it is thrown to the message handler);
  // the piano is ready once the decoder of its samples is.
  takeFont(font) {
    this.synth.soundBankManager.addSoundBank(SoundBankLoader.fromArrayBuffer(font), 'piano');
    this.synth.processorInitialized.then(() => {
      this.fontReady = true;
      this.becomeReady();
    }, (error) => this.fail(error));
  }

  becomeReady() {
    if (this.ready || !this.fontReady || this.sound === undefined) return;
    setUpRoom(this.synth);
    this.ready = true;
    this.port.postMessage({ ready: true });
  }

  // The gain for a piece of `lufs`: at once while nothing plays.
  aim(lufs) {
    this.lufs = lufs;
    if (!this.sound) return;
    this.targetDb = 20 * Math.log10(this.sound.gainFor(lufs));
    if (this.gainDb === null) this.sound.startLimiting(10 ** (this.targetDb / 20));
    if (this.gainDb === null || !this.playing) this.gainDb = this.targetDb;
    this.sound.setGain(this.level * 10 ** (this.gainDb / 20));
  }

  // The gain and level a block nearer their aims; the block limited.
  shape(left, right) {
    if (!this.sound || this.gainDb === null) return;
    if (this.gainDb !== this.targetDb || this.level !== this.levelAim) {
      if (!this.playing) this.gainDb = this.targetDb;
      const step = GLIDE_DB_PER_SECOND * left.length / sampleRate;
      this.gainDb += Math.max(-step, Math.min(step, this.targetDb - this.gainDb));
      const fade = left.length / (STOP_FADE_SECONDS * sampleRate);
      this.level += Math.max(-fade, Math.min(fade, this.levelAim - this.level));
      this.sound.setGain(this.level * 10 ** (this.gainDb / 20));
    }
    this.sound.limit(left, right);
  }

  // When what the synthesizer makes now is heard.
  heardFrame() { return currentFrame + (this.sound && this.gainDb !== null ? this.sound.latency : 0); }

  // Pauses the piece; `silence` cuts every note at once.
  halt(silence) {
    this.playing = false;
    if (!this.sequencer.paused) this.sequencer.pause();
    if (silence) this.synth.stopAllChannels(true);
  }

  report() {
    this.port.postMessage({
      time: this.sequencer.currentTime, frame: this.heardFrame(), playing: this.playing, seq: this.seq,
    });
  }

  process(inputs, outputs) {
    if (!this.ready) return true;
    const [left, right] = outputs[0];
    try {
      this.sequencer.processTick();
      this.synth.process(left, right ?? left, 0, left.length);
      if (right) this.shape(left, right);
    } catch (error) {
      this.fail(error);
      return true;
    }
    if (this.playing && this.sequencer.paused) {
      // Played to its end (the sequencer pauses itself there).
      this.playing = false;
      this.port.postMessage({ ended: true, frame: this.heardFrame(), seq: this.seq });
    } else if (this.playing && ++this.blocks % REPORT_BLOCKS === 0) {
      this.report();
    }
    return true;
  }
}

registerProcessor('quindelia-piano', PianoProcessor);
