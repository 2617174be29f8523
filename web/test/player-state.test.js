// The player's state and transitions (player-state.js), in node, with no
// browser: each mode with each event that matters to it, the races between
// presses, the piano's words and the timers, the chain's next piece, and
// failures on the audio thread. Every state handed to the transition is
// frozen, so that a transition that changed its input would throw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  initial, transition, isPlaying, isSounding, status, position,
} from '../player-state.js';

const A = { name: 'A', seconds: 200 };
const B = { name: 'B', seconds: 100 };
const C = { name: 'C', seconds: 200, ends: 195 };
const RATE = 1000; // the piano's frames per second in these reports: a frame is a millisecond

function frozen(value) {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) frozen(inner);
  }
  return value;
}

// Runs `steps` from `from`: each an event, or a function of the state that
// gives one. Returns the last state and the effects of the last step.
function run(steps, from = initial) {
  let state = from;
  let effects = [];
  for (const step of steps) {
    const event = typeof step === 'function' ? step(state) : step;
    ({ state, effects } = transition(frozen(state), event));
  }
  return { state, effects };
}

// Runs a table of [what, steps, the mode after, checks]: each case from the
// initial state, its mode asserted, then its checks, named by `what`.
function runCases(cases) {
  for (const [what, steps, mode, check] of cases) {
    const result = run(steps);
    assert.equal(result.state.mode, mode, what);
    try {
      check(result);
    } catch (error) {
      error.message = `${what}: ${error.message}`;
      throw error;
    }
  }
}

// The events, as the shell raises them.
const press = { type: 'play-or-pause' };
const stop = { type: 'stop' };
const prepare = { type: 'prepare' };
const piece = (p) => ({ type: 'piece', piece: p });
const ready = { type: 'message', data: { ready: true } };
const loaded = (s) => ({ type: 'message', data: { loaded: s.held.id } });
const running = (s) => ({ type: 'running', intent: s.intent });
const failure = (error, now = 0) => ({ type: 'message', data: { error }, now });
// Where the piano says the piece stood at audio frame `frame`, answering
// the latest command or, with `stale`, the one before it.
const report = (time, frame, { stale = false } = {}) => (s) => ({
  type: 'message', data: { time, frame, playing: true, seq: stale ? s.sent - 1 : s.sent }, sampleRate: RATE,
});
const endReport = (frame) => (s) => ({
  type: 'message', data: { ended: true, frame, seq: s.sent }, sampleRate: RATE,
});
// `step` at `now` on the audio clock.
const when = (now, step) => (s) => ({ ...(typeof step === 'function' ? step(s) : step), now });
const next = (p, release, now, id = 7) => ({ type: 'next', piece: p, release, id, now });
const seek = (seconds) => ({ type: 'seek', seconds });

// The states the cases start from.
const MADE = [piece(A), prepare, ready, loaded];           // paused, the piano holding A
const STARTING = [...MADE, press];                         // waits for the context
const PLAYING = [...STARTING, running];                    // A from its start, at 0 s
const PLAYED = [...PLAYING, report(30, 40000)];            // A stood at 30 s at 40 s
const ENDED = [...PLAYING, endReport(200000)];             // A ended at 200 s
const LOADING = [piece(A), press];                         // the piano being made
const GOING = [...ENDED, next(B, 2, 200.1), when(200.2, loaded)]; // B waits out 2 s

const kinds = (effects) => effects.map((effect) => effect.type);
// What was sent to the piano, without the commands' numbers.
const sent = (effects) => effects.filter((e) => e.type === 'send').map(({ message: { seq, ...m } }) => m);
const only = (effects, type) => effects.filter((e) => e.type === type);

test('each mode with each event that matters: the mode it goes to, where the piece stands, what is sent and done', () => {
  // [what, steps, the mode after, checks of { state, effects }]
  const cases = [
    ['a press with no piece does nothing', [press], 'empty',
      ({ effects }) => assert.deepEqual(effects, [])],
    ['a press before the piano is made makes it, and says so', [piece(A), press], 'loading',
      ({ state, effects }) => {
        assert.deepEqual(kinds(effects), ['resume', 'play-element', 'watch-end', 'changed', 'make']);
        assert.equal(status(state).loading, true);
      }],
    ['a press while the piano is made ahead waits for it, making it once', [piece(A), prepare, press],
      'loading', ({ effects }) => assert.equal(only(effects, 'make').length, 0)],
    ['a press with the piece held asks for the context, without "loading"', STARTING, 'starting',
      ({ state, effects }) => {
        assert.deepEqual(only(effects, 'when-running'), [{ type: 'when-running', intent: state.intent }]);
        assert.equal(status(state).loading, false);
        assert.deepEqual(sent(effects), []);
      }],
    ['a press while the piano loads the piece waits for it, without "loading"',
      [piece(A), prepare, ready, press], 'starting', ({ state, effects }) => {
        assert.deepEqual(only(effects, 'when-running'), []);
        assert.equal(status(state).loading, false);
      }],
    ['the piece held, a press that waited asks for the context', [piece(A), prepare, ready, press, loaded],
      'starting', ({ state, effects }) =>
        assert.deepEqual(effects, [{ type: 'when-running', intent: state.intent }])],
    ['the context runs: the piece plays from its start', PLAYING, 'playing', ({ state, effects }) => {
      assert.deepEqual(sent(effects), [{ play: true, at: 0 }]);
      assert.ok(kinds(effects).includes('play-element'));
      assert.equal(status(state).playing, true);
    }],
    ['Pause pauses where the piece stands, by the audio clock since the report',
      [...PLAYED, { ...press, now: 41.5 }], 'paused', ({ state, effects }) => {
        assert.equal(state.at, 31.5);
        assert.deepEqual(sent(effects), [{ pause: true }]);
        assert.ok(kinds(effects).includes('pause-element'));
        assert.equal(status(state).playing, false);
      }],
    ['a seek while paused is sent, and Play starts there', [...MADE, seek(50), press, running], 'playing',
      ({ effects }) => assert.deepEqual(sent(effects), [{ play: true, at: 50 }])],
    ['a seek is kept within the piece', [...MADE, seek(500)], 'paused',
      ({ state, effects }) => {
        assert.equal(state.at, 200);
        assert.deepEqual(sent(effects), [{ seek: 200 }]);
      }],
    ['a seek below the start is kept at the start', [...MADE, seek(-3)], 'paused',
      ({ state }) => assert.equal(state.at, 0)],
    ['a seek without a time moves nothing', [...MADE, seek(50), seek(Number.NaN)], 'paused',
      ({ state, effects }) => {
        assert.equal(state.at, 50);
        assert.deepEqual(effects, []);
      }],
    ['a seek before the piano holds the piece is kept, not sent', [piece(A), prepare, seek(50)], 'paused',
      ({ state, effects }) => {
        assert.equal(state.at, 50);
        assert.deepEqual(sent(effects), []);
      }],
    ['a seek with no piece sends nothing for the piece the piano still holds', [...MADE, piece(null), seek(5)],
      'empty', ({ state, effects }) => {
        assert.equal(state.at, 0);
        assert.deepEqual(sent(effects), []);
      }],
    ['a seek while playing plays on from there until the piano answers', [...PLAYED, { ...seek(100), now: 41 }],
      'playing', ({ state, effects }) => {
        assert.deepEqual(sent(effects), [{ seek: 100 }]);
        assert.equal(position(state, 45), 100);
      }],
    ['a report that answers a command before the latest is dropped',
      [...PLAYED, { ...seek(100), now: 41 }, report(31, 41000, { stale: true })], 'playing',
      ({ state }) => assert.equal(position(state, 42), 100)],
    ['a report moves the playhead on by the audio clock, within the piece', PLAYED, 'playing',
      ({ state }) => {
        assert.equal(position(state, 41), 31);
        assert.equal(position(state, 39), 30); // a clock read before the report
        assert.equal(position(state, 500), 200);
      }],
    ['Stop while playing goes back to the start and stops the piano',
      [...PLAYED, { ...stop, now: 41 }], 'paused', ({ state, effects }) => {
        assert.equal(position(state, 41), 0);
        assert.deepEqual(sent(effects), [{ stop: true }]);
        assert.ok(kinds(effects).includes('pause-element'));
      }],
    ['Stop with no piece stays empty, sending nothing', [stop], 'empty',
      ({ effects }) => assert.deepEqual(sent(effects), [])],
    ['the piano\'s word of the end: the piece stands at its end, told once', ENDED, 'ended',
      ({ state, effects }) => {
        assert.equal(position(state, 300), 200);
        assert.equal(state.endedAt, 200);
        assert.deepEqual(only(effects, 'ended'), [{ type: 'ended', piece: A }]);
        assert.deepEqual(sent(effects), [{ pause: true }]);
        assert.deepEqual(only(effects, 'pause-element-soon'), [{ type: 'pause-element-soon', intent: state.intent }]);
      }],
    ['a second word of the end, or the page\'s watch after it, tells nothing more',
      [...ENDED, endReport(200100), { type: 'end-due', now: 201 }], 'ended',
      ({ effects }) => assert.deepEqual(effects, [])],
    ['the page\'s watch, once the clock is past the end, ends the piece where the clock says it ended',
      [...PLAYING, report(190, 190000), { type: 'end-due', now: 200.5 }], 'ended', ({ state, effects }) => {
        assert.equal(state.endedAt, 200);
        assert.equal(only(effects, 'ended').length, 1);
      }],
    ['a piece whose sound ends before its last note (its `ends`) is watched for and ends there',
      [piece(C), prepare, ready, loaded, press, running, report(190, 190000)], 'playing', ({ state }) => {
        assert.equal(Math.round(only(run([{ ...seek(150), now: 100 }], state).effects, 'watch-end')[0].ms), 45050);
        const ended = run([{ type: 'end-due', now: 195.5 }], state);
        assert.equal(ended.state.mode, 'ended');
        assert.equal(ended.state.endedAt, 195);
        assert.equal(position(ended.state, 300), 200, 'it stands at its end');
        assert.deepEqual(only(ended.effects, 'ended'), [{ type: 'ended', piece: C }]);
      }],
    ['the page\'s watch before the end watches again', [...PLAYING, report(100, 100000), { type: 'end-due', now: 150 }],
      'playing', ({ effects }) => assert.deepEqual(effects, [{ type: 'watch-end', ms: 50050 }])],
    ['the page\'s watch without a report from the piano watches again', [...PLAYING, { type: 'end-due', now: 300 }],
      'playing', ({ effects }) => assert.deepEqual(only(effects, 'ended'), [])],
    ['a playing piece is watched for its end, at least 100 ms on', [...PLAYING, report(100, 100000)],
      'playing', ({ state }) => {
        const watched = (now) => only(run([{ ...seek(199.99), now }], state).effects, 'watch-end')[0].ms;
        assert.equal(watched(100), 100);
        assert.equal(Math.round(only(run([{ ...seek(150), now: 100 }], state).effects, 'watch-end')[0].ms), 50050);
      }],
    ['Play after the end plays from the start', [...ENDED, press, running], 'playing',
      ({ effects }) => assert.deepEqual(sent(effects), [{ play: true, at: 0 }])],
    ['waiting to play after the end, the piece still stands at its end', [...ENDED, press], 'starting',
      ({ state }) => assert.equal(position(state, 201), 200)],
    ['Stop after the end goes back to the start', [...ENDED, stop], 'paused',
      ({ state }) => assert.equal(state.at, 0)],
    ['a seek after the end stays, and Play starts from it', [...ENDED, seek(100), press, running], 'playing',
      ({ effects }) => assert.deepEqual(sent(effects), [{ play: true, at: 100 }])],
    ['a seek to the very end, then Play, plays from there, not from the start', [...MADE, seek(200), press, running],
      'playing', ({ effects }) => assert.deepEqual(sent(effects), [{ play: true, at: 200 }])],
    ['a new piece while playing stops the old one and sends the new one', [...PLAYED, piece(B)], 'paused',
      ({ state, effects }) => {
        assert.deepEqual(sent(effects), [{ stop: true }]);
        assert.deepEqual(only(effects, 'load').map((e) => e.piece), [B]);
        assert.equal(state.at, 0);
        assert.deepEqual(only(effects, 'pause-element-soon'), [{ type: 'pause-element-soon', intent: state.intent }]);
      }],
    ['no piece: empty, and Play does nothing', [...PLAYED, piece(null), press], 'empty',
      ({ effects }) => assert.deepEqual(effects, [])],
    ['the piece the piano holds again is not sent again', [...MADE, piece(B), piece(B)], 'paused',
      ({ effects }) => assert.deepEqual(only(effects, 'load'), [])],
    ['the piano made ahead, with a piece, is sent it', [piece(A), prepare, ready], 'paused',
      ({ effects }) => assert.deepEqual(only(effects, 'load').map((e) => e.piece), [A])],
    ['the piano made ahead, with no piece, is sent nothing', [prepare, ready], 'empty',
      ({ state, effects }) => {
        assert.deepEqual(effects, []);
        assert.equal(state.piano, 'ready');
      }],
    ['the browser stops the context while playing: paused where it stood', [...PLAYED, { type: 'interrupted', now: 42 }],
      'paused', ({ state, effects }) => {
        assert.equal(state.at, 32);
        assert.deepEqual(sent(effects), [{ pause: true }]);
      }],
    ['the browser stops the context while paused: nothing changes', [...MADE, { type: 'interrupted' }], 'paused',
      ({ effects }) => assert.deepEqual(effects, [])],
    ['the phone pauses the element while playing: paused where it stood',
      [...PLAYED, { type: 'element-paused', now: 40 }], 'paused', ({ state }) => assert.equal(state.at, 30)],
    ['the element a second after the end, nothing started since: paused',
      [...ENDED, (s) => ({ type: 'element-due', intent: s.intent })], 'ended',
      ({ effects }) => assert.deepEqual(effects, [{ type: 'pause-element' }])],
    ['the element, its second up while the piece plays: left playing',
      [...PLAYING, (s) => ({ type: 'element-due', intent: s.intent })], 'playing',
      ({ effects }) => assert.deepEqual(effects, [])],
    ['the element a second after a new piece, Play pressed since: left playing',
      [...MADE, piece(B), press, (s) => ({ type: 'element-due', intent: s.intent - 1 })], 'starting',
      ({ effects }) => assert.deepEqual(effects, [])],
  ];
  runCases(cases);
});

test('races: presses, Stop, a new piece and the phone\'s pause while the piano loads or the context starts', () => {
  // [what, steps, the mode after, checks]
  const cases = [
    ['a second press while loading calls the start off: the piano arrives and nothing plays',
      [...LOADING, press, ready, loaded], 'paused', ({ state, effects }) => {
        assert.deepEqual(only(effects, 'when-running'), []);
        assert.equal(state.piano, 'ready');
        assert.equal(status(state).loading, false);
      }],
    ['the second press\'s effects: the element paused, the change told, nothing sent',
      [...LOADING, press], 'paused', ({ effects }) => {
        assert.deepEqual(kinds(effects), ['resume', 'pause-element', 'watch-end', 'changed']);
      }],
    ['a third press waits again, and the piece plays once', [...LOADING, press, press, ready, loaded, running],
      'playing', ({ effects }) => assert.deepEqual(sent(effects), [{ play: true, at: 0 }])],
    ['a second press while the context starts calls the start off: its answer plays nothing',
      [...STARTING, press, running], 'paused', ({ effects }) => assert.deepEqual(effects, [])],
    ['a second press of a start from the end leaves the piece at its end', [...ENDED, press, press],
      'ended', ({ state }) => assert.equal(position(state, 300), 200)],
    ['the context\'s answer to a press called off and pressed again is dropped, the last one\'s taken',
      [...STARTING, press, press], 'starting', ({ state }) => {
        assert.equal(run([{ type: 'running', intent: state.intent - 2 }], state).state.mode, 'starting');
        assert.equal(run([{ type: 'running', intent: state.intent }], state).state.mode, 'playing');
      }],
    ['Stop while loading: the piano arrives and nothing plays', [...LOADING, stop, ready, loaded], 'paused',
      ({ effects }) => assert.deepEqual(only(effects, 'when-running'), [])],
    ['Stop while the context starts: its answer plays nothing', [...STARTING, stop, running], 'paused',
      ({ effects }) => assert.deepEqual(effects, [])],
    ['a new piece while loading: the piano holds the new one and nothing plays',
      [...LOADING, piece(B), ready, loaded], 'paused', ({ state, effects }) => {
        assert.equal(state.held.piece, B);
        assert.deepEqual(only(effects, 'when-running'), []);
      }],
    ['the phone\'s pause while loading calls the start off', [...LOADING, { type: 'element-paused' }, ready, loaded],
      'paused', ({ state, effects }) => {
        assert.deepEqual(only(effects, 'when-running'), []);
        assert.equal(status(state).loading, false);
      }],
    ['the phone\'s pause while the context starts calls the start off', [...STARTING, { type: 'element-paused' }, running],
      'paused', ({ effects }) => assert.deepEqual(effects, [])],
    ['the phone\'s pause of a start from the end leaves the piece at its end', [...ENDED, press, { type: 'element-paused' }],
      'ended', ({ state }) => assert.equal(position(state, 300), 200)],
    ['the browser stopping the context while loading leaves the press waiting', [...LOADING, { type: 'interrupted' }],
      'loading', ({ effects }) => assert.deepEqual(effects, [])],
    ['Pause and Play in one task, before the piano answers the pause: it plays on from where it paused',
      [...PLAYED, { ...press, now: 41 }, { ...press, now: 41 }, running], 'playing', ({ effects }) =>
        assert.deepEqual(sent(effects), [{ play: true, at: 31 }])],
    ['a report of the piece playing, sent before a pause, does not count after it',
      [...PLAYED, { ...press, now: 41 }, report(31, 41000, { stale: true })], 'paused',
      ({ state }) => assert.equal(position(state, 50), 31)],
    ['the end reported for a piece already paused is not told', [...PLAYED, { ...press, now: 41 }, endReport(200000)],
      'paused', ({ effects }) => assert.deepEqual(effects, [])],
    ['a word that the piano holds a piece left behind does not start the one after',
      [piece(A), prepare, ready, press, piece(B), press,
        (s) => ({ type: 'message', data: { loaded: s.held.id - 1 } })], 'starting',
      ({ effects }) => assert.deepEqual(effects, [])],
  ];
  runCases(cases);
});

test('Keep playing: the next piece starts a release after the end, on the audio clock, unless something comes first', () => {
  // Ended at 200 s on the audio clock; the next piece asked for at 200.1 s
  // with a release of 2 s.
  const asked = run([...ENDED, next(B, 2, 200.1)]);
  assert.equal(asked.state.mode, 'going');
  assert.equal(isPlaying(asked.state), true, 'the release counts as playing');
  assert.equal(isSounding(asked.state), false, 'the next piece is not heard in the release');
  assert.deepEqual(only(asked.effects, 'load').map((e) => e.piece), [B]);
  const held = run([when(200.5, loaded)], asked.state);
  assert.deepEqual(only(held.effects, 'wake-in').map((e) => Math.round(e.ms)), [1500]);
  // Woken early (a timer is no clock): it waits again.
  const early = run([{ type: 'wake', now: 201.9 }], held.state);
  assert.equal(early.state.mode, 'going');
  assert.deepEqual(only(early.effects, 'wake-in').map((e) => Math.round(e.ms)), [100]);
  // Within 2 ms of its time it starts, from its start, and says so.
  const started = run([{ type: 'wake', now: 201.999 }], held.state);
  assert.equal(started.state.mode, 'playing');
  assert.equal(isSounding(started.state), true, 'started, the next piece is heard');
  assert.deepEqual(sent(started.effects), [{ play: true, at: 0 }]);
  assert.deepEqual(only(started.effects, 'went'), [{ type: 'went', id: 7, started: true }]);

  // [what, steps from the release, the mode after, checks]
  const cases = [
    ['the next piece already held starts without a load', [...ENDED, next(A, 2, 200.1)], 'going',
      ({ effects }) => {
        assert.deepEqual(only(effects, 'load'), []);
        assert.equal(only(effects, 'wake-in').length, 1);
      }],
    ['the next piece already past its time starts at once', [...ENDED, next(A, 2, 203)], 'playing',
      ({ effects }) => assert.deepEqual(only(effects, 'went'), [{ type: 'went', id: 7, started: true }])],
    ['a seek in the release is kept: it starts there', [...GOING, seek(30), { type: 'wake', now: 202 }],
      'playing', ({ effects }) => assert.deepEqual(sent(effects), [{ play: true, at: 30 }])],
    ['Keep playing switched off in the release holds the next piece', [...GOING, { type: 'hold-next' }],
      'paused', ({ effects }) => {
        assert.deepEqual(only(effects, 'went'), [{ type: 'went', id: 7, started: false }]);
        assert.ok(kinds(effects).includes('pause-element'));
      }],
    ['held in the release, the timer starts nothing', [...GOING, { type: 'hold-next' }, { type: 'wake', now: 202 }],
      'paused', ({ effects }) => assert.deepEqual(effects, [])],
    ['Pause in the release holds it at its start, even after a seek', [...GOING, seek(30), press], 'paused',
      ({ state, effects }) => {
        assert.equal(state.at, 0);
        assert.deepEqual(only(effects, 'went'), [{ type: 'went', id: 7, started: false }]);
        assert.deepEqual(sent(effects), []);
      }],
    ['Stop in the release holds it', [...GOING, stop, { type: 'wake', now: 202 }], 'paused',
      ({ effects }) => assert.deepEqual(effects, [])],
    ['the browser stopping the context in the release holds it where it would start',
      [...GOING, seek(30), { type: 'interrupted' }], 'paused', ({ state }) => assert.equal(state.at, 30)],
    ['another piece in the release: the one asked for before did not start',
      [...GOING, next(A, 3, 200.3, 8)], 'going', ({ effects }) =>
        assert.deepEqual(only(effects, 'went'), [{ type: 'went', id: 7, started: false }])],
    ['the end during the release, from the piece before: not told again',
      [...GOING, (s) => ({ type: 'message', data: { ended: true, frame: 200500, seq: s.sent }, sampleRate: RATE }),
        { type: 'end-due', now: 201 }], 'going', ({ effects }) => assert.deepEqual(effects, [])],
    ['the next piece that the piano cannot load leaves the chain', [...ENDED, next(B, 2, 200.1), failure('bad file')],
      'paused', ({ state, effects }) => {
        assert.deepEqual(only(effects, 'went'), [{ type: 'went', id: 7, started: false }]);
        assert.equal(state.held, null);
      }],
    ['the next piece\'s end is watched once it plays', [...GOING, { type: 'wake', now: 202 }], 'playing',
      ({ effects }) => assert.deepEqual(only(effects, 'watch-end').map((e) => e.ms), [100050])],
  ];
  runCases(cases);
});

test('failures: the piano that cannot be made, a failure on the audio thread, a context that will not run', () => {
  const loadFailed = 'The piano could not be loaded (the piano font answered 404). Press Play to try again.';
  // [what, steps, the mode after, checks]
  const cases = [
    ['the font missing while Play waits: the press fails with the message, and the piano is dropped',
      [...LOADING, { type: 'make-failed', error: 'the piano font answered 404' }], 'paused', ({ state, effects }) => {
        assert.equal(status(state).error, loadFailed);
        assert.equal(state.piano, 'none');
        assert.deepEqual(only(effects, 'discard'), [{ type: 'discard', error: 'the piano font answered 404' }]);
        assert.ok(kinds(effects).includes('pause-element'));
      }],
    ['a piano that failed is made again by the next press, and the message goes',
      [...LOADING, { type: 'make-failed', error: 'x' }, press], 'loading', ({ state, effects }) => {
        assert.equal(only(effects, 'make').length, 1);
        assert.equal(status(state).error, null);
      }],
    ['the piano made ahead failing tells nothing', [piece(A), prepare, { type: 'make-failed', error: 'x' }], 'paused',
      ({ state, effects }) => {
        assert.deepEqual(kinds(effects), ['discard']);
        assert.equal(state.piano, 'none');
      }],
    ['a font the audio thread cannot read fails the press as the font missing would',
      [...LOADING, failure('the piano font answered 404')], 'paused', ({ state }) => {
        assert.equal(status(state).error, loadFailed);
        assert.equal(state.piano, 'none');
      }],
    ['a failure on the audio thread while playing stops the piece where it stood, with the message',
      [...PLAYED, failure('out of memory', 42)], 'paused', ({ state, effects }) => {
        assert.equal(state.at, 32);
        assert.equal(status(state).error, 'The piano stopped (out of memory). Press Play to try again.');
        assert.ok(kinds(effects).includes('pause-element'));
        assert.deepEqual(sent(effects), []);
      }],
    ['Play after a failure on the audio thread loads the piece again', [...PLAYED, failure('out of memory', 42), press],
      'loading', ({ effects }) => assert.deepEqual(only(effects, 'load').map((e) => e.piece), [A])],
    ['and plays it from where it stood', [...PLAYED, failure('out of memory', 42), press, loaded, running], 'playing',
      ({ effects }) => assert.deepEqual(sent(effects), [{ play: true, at: 32 }])],
    ['a load that fails while Play waits fails the press', [piece(A), prepare, ready, press, failure('bad file')],
      'paused', ({ state }) => assert.equal(status(state).error,
        'The piano could not be loaded (bad file). Press Play to try again.')],
    ['a failure while paused with the piece held changes nothing', [...MADE, failure('odd')], 'paused',
      ({ state, effects }) => {
        assert.deepEqual(effects, []);
        assert.equal(state.held.piece, A);
      }],
    ['a context that will not run fails the press', [...STARTING, (s) => ({ type: 'start-failed', intent: s.intent, error: 'no' })],
      'paused', ({ state }) => assert.equal(status(state).error,
        'The piano could not be loaded (no). Press Play to try again.')],
    ['a context that would not run for a press overtaken changes nothing',
      [...STARTING, press, press, (s) => ({ type: 'start-failed', intent: s.intent - 2, error: 'no' })], 'starting',
      ({ effects }) => assert.deepEqual(effects, [])],
    ['a failure told is cleared by the next change', [...PLAYED, failure('x', 41), seek(10)], 'paused',
      ({ state }) => assert.equal(status(state).error, null)],
  ];
  runCases(cases);
});

test('the piano\'s download: told while Play waits for it, not before a press nor once the piano is made', () => {
  const progress = (received, total = 1000) => ({ type: 'font-progress', received, total });
  // [what, steps, the mode after, checks]
  const cases = [
    ['made ahead, its progress is kept and not told', [piece(A), prepare, progress(100)], 'paused',
      ({ state, effects }) => {
        assert.deepEqual(effects, []);
        assert.equal(status(state).download, null);
      }],
    ['a press while it comes tells how much has come', [piece(A), prepare, progress(100), press], 'loading',
      ({ state }) => assert.deepEqual(status(state).download, { received: 100, total: 1000 })],
    ['more of it, while Play waits: told', [...LOADING, progress(400)], 'loading', ({ state, effects }) => {
      assert.deepEqual(kinds(effects), ['watch-end', 'changed']);
      assert.deepEqual(status(state).download, { received: 400, total: 1000 });
    }],
    ['an unknown length is told as such', [...LOADING, progress(400, 0)], 'loading',
      ({ state }) => assert.deepEqual(status(state).download, { received: 400, total: 0 })],
    ['once the piano is made, loading the piece tells no download', [...LOADING, progress(1000), ready], 'loading',
      ({ state }) => assert.equal(status(state).download, null)],
    ['a press called off tells none', [...LOADING, progress(400), press, progress(500)], 'paused',
      ({ state, effects }) => {
        assert.deepEqual(effects, []);
        assert.equal(status(state).download, null);
      }],
    ['a piano made again starts its download anew', [...LOADING, progress(400), { type: 'make-failed', error: 'x' }, press],
      'loading', ({ state }) => assert.equal(status(state).download, null)],
    ['a word of progress from a piano already made changes nothing', [...MADE, progress(10)], 'paused',
      ({ state, effects }) => {
        assert.deepEqual(effects, []);
        assert.equal(state.download, null);
      }],
  ];
  runCases(cases);
});

test('from each mode, every event leads only to a mode the header allows', () => {
  const allowed = {
    empty: ['empty', 'paused', 'going'],
    paused: ['paused', 'empty', 'loading', 'starting', 'going'],
    ended: ['ended', 'paused', 'empty', 'loading', 'starting', 'going'],
    loading: ['loading', 'starting', 'paused', 'ended', 'empty', 'going'],
    starting: ['starting', 'playing', 'paused', 'ended', 'empty', 'going'],
    playing: ['playing', 'paused', 'ended', 'empty', 'going'],
    going: ['going', 'playing', 'paused', 'empty'],
  };
  const from = {
    empty: [], paused: MADE, ended: ENDED, loading: LOADING, starting: STARTING, playing: PLAYED, going: GOING,
  };
  const events = [
    press, stop, prepare, piece(B), piece(null), next(B, 2, 200.1), { type: 'hold-next' }, seek(50),
    { type: 'interrupted' }, { type: 'element-paused' }, ready, (s) => (s.held ? loaded(s) : ready), running,
    (s) => ({ type: 'start-failed', intent: s.intent, error: 'x' }), { type: 'make-failed', error: 'x' },
    failure('x'), report(50, 60000), endReport(300000), { type: 'end-due', now: 1000 }, { type: 'wake', now: 1000 },
    (s) => ({ type: 'element-due', intent: s.intent }), { type: 'font-progress', received: 1, total: 2 },
    { type: 'no such event' },
  ];
  for (const [mode, steps] of Object.entries(from)) {
    const start = run(steps).state;
    assert.equal(start.mode, mode);
    for (const event of events) {
      const after = run([event], start).state;
      const name = (typeof event === 'function' ? event(start) : event).type;
      assert.ok(allowed[mode].includes(after.mode), `${mode} --${name}--> ${after.mode}`);
    }
  }
});
