// The player's state and its one transition function: what the player does
// with each press, each word from the piano on the audio thread and each
// timer, as data. No page, no audio context: player.js holds one state,
// feeds every event through `transition` and carries out the effects it
// returns, in order. Every event carries `now`, the audio clock in seconds
// (0 before there is one).
//
// Modes (`mode`), one at a time:
//   empty     no piece to play.
//   paused    a piece stands at `at`, silent: its start after a new piece
//             or Stop, or where a Pause, a seek, an interruption or a
//             failure left it.
//   ended     the piece played to its end and stands there (`at` is its
//             length, `atEnd` is set); Play plays it again from its start.
//   loading   Play was pressed while the piano is still being made or does
//             not yet hold the piece; the page says that it loads, with how
//             much of the piano's font has come (`download`).
//   starting  Play was pressed and the piano holds the piece or is about
//             to: it starts once the piano has said so and the audio
//             context runs (`intent` numbers the wait).
//   playing   the piano plays the piece.
//   going     the chain's next piece waits out the release of the one
//             before, `due` on the audio clock, and starts then once the
//             piano holds it. It counts as playing, for the button and
//             the phone.
// Beside the mode: `piano` ('none', 'making', 'ready': the processor made
// and holding its font, which it then stays), and `held`, the piece last
// sent to the piano to hold ({ piece, id, done }, done once the piano has
// said that it holds it), since the piano takes its messages in order.
// `atEnd` is set in ended, and kept in loading and starting that began
// there. In playing, `heard` is where the piano last said the piece stood
// ({ time, when }), null until it answers the latest command: each command
// carries a number (`sent`), and a report that does not answer the latest
// one is dropped, so that a report sent before a seek never moves the
// playhead back.
//
// Transitions, by event; an event a mode does not list changes nothing.
// The page's calls:
//   play-or-pause (Play/Pause, the space bar, the phone's play and pause)
//     playing, going → paused, where it stands (from going at the start of
//       the next piece): the piano paused, the element paused.
//     paused, ended → starting if the piano is ready and holds the piece or
//       was sent it, else loading (the piano made, or the piece sent to
//       it).
//     loading, starting → paused, or ended where the press began: a second
//       press calls the start off; the piano goes on loading, so that the
//       next press starts sooner.
//   piece { piece } (a new piece shown, or null) any mode → paused, or
//     empty for none: what played stops, what was under way is called off,
//     and a ready piano is sent the new piece.
//   stop any mode → paused at the start, or empty.
//   next { piece, release, id } (Keep playing: the chain's next piece, to
//     start `release` seconds after the end) any mode → going, the piece
//     sent to the piano unless it holds it (with no piano made, paused).
//   hold-next (Keep playing switched off) going → paused.
//   seek { seconds } any mode: `at` moves, within the piece; ended →
//     paused; playing plays on from there.
//   prepare: the piano made ahead of a press (piano none → making).
//   font-progress { received, total } (bytes of the piano's font, total 0
//     when unknown) while the piano is made: `download`, told in loading.
// What the browser, the piano and the timers say:
//   interrupted (the audio context stopped), element-paused (the phone
//     paused the media element) playing, going → paused where it stands;
//     element-paused also calls off loading and starting → paused, or ended
//     where they began.
//   message { data, sampleRate }, the piano's words:
//     { ready }: piano making → ready, and it is sent the piece.
//     { loaded: id }, for the latest load: loading, starting → starting,
//       asking for the context to run; going waits out the release.
//     { time, frame, playing, seq } answering the latest command: in
//       playing, where the piece stands; { ended } or playing false:
//       playing → ended.
//     { error } while the piano is made: as make-failed. Once made:
//       playing → paused where it stood, with the message, the piece to be
//       sent again; a load under way fails: loading, starting → paused or
//       ended with the message, going → paused.
//   make-failed { error } piano making → none; loading → paused or ended
//     with the message; the next press makes the piano again.
//   running { intent } (the context runs, for the latest press) starting →
//     playing, from `at`, or from the start after the end.
//   start-failed { intent } starting → paused or ended, with the message.
//   wake going → playing once the audio clock is within 2 ms of `due` and
//     the piano holds the piece, from where a seek in the release moved it.
//   end-due (the page's own watch on the end, so that Keep playing does not
//     hang on a word an audio thread that a phone stalled never sends)
//     playing → ended once the audio clock is past the piece's length.
//   element-due { intent } a second after a new piece or an end: the
//     element is paused, unless something was pressed or started since.
// An end is told once (the ended effect): only playing goes to ended.
//
// Effects, which player.js carries out in order: resume (the audio
// context, made at the first need, within the press), make (the piano),
// send { message } and load { piece, id, seq } (to the piano),
// play-element, pause-element, pause-element-soon { intent } (raise
// element-due a second later), when-running { intent } (raise running or
// start-failed once the context has answered), wake-in { ms } (raise
// wake), watch-end { ms or null } (raise end-due, the watch before
// replaced), changed (tell the listeners status()), ended { piece }, went
// { id, started } (whether the next piece `id` started), discard { error }
// (the piano failed while it was made).

const LATE = 0.002;  // seconds: the next piece starts this close to its time

export const initial = Object.freeze({
  mode: 'empty',
  piece: null,   // { seconds, ends?, ... } to play, compared by identity
  at: 0,         // where the piece stands while not playing, or where it was last sent to
  atEnd: false,  // stands at its end: the next start plays it from its start
  heard: null,   // { time, when }: the piece stood at `time` at `when` on the audio clock
  piano: 'none',
  held: null,    // { piece, id, done }: the piece last sent to the piano
  loads: 0,      // numbers loads
  sent: 0,       // numbers commands to the piano
  intent: 0,     // counts presses, stops, pieces and pauses; the latest one wins
  pressed: false, // Play was pressed at least once
  due: 0,        // going: when the next piece starts, on the audio clock
  going: 0,      // going: the number the page gave the next piece
  endedAt: 0,    // when the last piece ended, on the audio clock
  download: null, // { received, total }: the piano's font so far, while it is made
  error: null,   // what failed, told with the change it caused
});

// Whether the player plays, as the button and the phone say it: the piano
// plays, or the next piece waits out its release.
export const isPlaying = (state) => state.mode === 'playing' || state.mode === 'going';

// Whether the piano sounds the piece (not the next piece waiting out its
// release): a piece that did has been heard.
export const isSounding = (state) => state.mode === 'playing';

// What the listeners are told.
// `download` is how much of the piano's font has come, while Play waits for
// it.
export const status = (state) => {
  const loading = state.mode === 'loading';
  return {
    playing: isPlaying(state),
    loading,
    download: loading && state.piano === 'making' ? state.download : null,
    error: state.error,
  };
};

// Where the piece is, in seconds, at `now` on the audio clock.
export function position(state, now) {
  return state.mode === 'playing' ? livePosition(state, now) : state.at;
}

// Where the playing piece stands: where the piano last said it stood,
// moved on by the audio clock since; until it answers the latest command,
// where that sent it.
function songTime(state, now) {
  if (!state.heard) return state.at;
  return state.heard.time + Math.max(0, now - state.heard.when);
}

function livePosition(state, now) {
  return Math.min(Math.max(0, songTime(state, now)), state.piece.seconds);
}

// Where the piece ends as it plays: its `ends` where the page gives one
// (where the chain's rule says its sound has ended, when that comes before
// the end of its last note, whose key has long died away), else its length.
// Ended, it stands at its length, as any piece does.
function endOf(piece) {
  return piece.ends ?? piece.seconds;
}

// The mode a start called off goes back to.
function rest(s) {
  if (!s.piece) return 'empty';
  return s.atEnd ? 'ended' : 'paused';
}

export function transition(state, event) {
  const w = { s: { ...state }, effects: [], now: event.now ?? 0 };
  if (Object.hasOwn(HANDLERS, event.type)) HANDLERS[event.type](w, event);
  return { state: w.s, effects: w.effects };
}

// The helpers below take the work of one transition, `w`: they change its
// draft state `w.s` and add to its `w.effects`; `w.now` is the audio clock.

const effect = (w, type, fields = {}) => { w.effects.push({ type, ...fields }); };

// Tells the listeners, with what failed if anything, and watches for the
// end of a playing piece.
function changed(w, error = null) {
  w.s.error = error;
  effect(w, 'watch-end', { ms: w.s.mode === 'playing' ? endIn(w) : null });
  effect(w, 'changed');
}

// The end of the piece is told by the audio thread and watched for by the
// page too, on the audio clock, so that Keep playing does not hang on a
// message from an audio thread that a phone stalled or throttled.
function endIn({ s, now }) {
  return Math.max(100, (endOf(s.piece) - songTime(s, now)) * 1000 + 50);
}

function send(w, command) {
  w.s.sent = w.s.sent % 1e9 + 1;
  effect(w, 'send', { message: { ...command, seq: w.s.sent } });
}

// Sends `piece` to the piano to hold, paused at its start.
function load(w, piece) {
  const { s } = w;
  s.loads = s.loads % 1e9 + 1;
  s.sent = s.sent % 1e9 + 1;
  s.held = { piece, id: s.loads, done: false };
  effect(w, 'load', { piece, id: s.loads, seq: s.sent });
}

function pausePiano(w) {
  if (w.s.mode === 'playing') send(w, { pause: true });
}

// Leaves going, telling the page that the next piece did not start.
function cancelGoing(w) {
  if (w.s.mode === 'going') effect(w, 'went', { id: w.s.going, started: false });
}

// What a new piece, Stop and the chain's next piece have in common: what
// played stops, and what was under way is called off.
function halt(w) {
  const { s } = w;
  ++s.intent;
  cancelGoing(w);
  s.at = 0;
  s.atEnd = false;
  s.heard = null;
  if (s.piano === 'ready' && s.held) send(w, { stop: true });
  s.mode = rest(s);
}

// Pauses the piece where it stands (the next piece where it would start).
function pauseWhereItStands(w) {
  const { s } = w;
  ++s.intent;
  if (s.mode === 'playing') s.at = livePosition(s, w.now);
  pausePiano(w);
  cancelGoing(w);
  s.mode = rest(s);
  effect(w, 'pause-element');
  changed(w);
}

// Starts the piece where it stands, from its start once it played to its end.
function start(w) {
  const { s } = w;
  if (s.atEnd) s.at = 0;
  s.atEnd = false;
  s.mode = 'playing';
  s.heard = null;
  effect(w, 'play-element');
  send(w, { play: true, at: s.at });
}

// A start under way that failed: back where it began, with the message.
function failStart(w, message) {
  w.s.mode = rest(w.s);
  effect(w, 'pause-element');
  changed(w, `The piano could not be loaded (${message}). Press Play to try again.`);
}

// Once the piano holds the piece: a press waits for the context to run;
// the next piece waits out its release.
function whenHeld(w) {
  const { s } = w;
  if (s.mode === 'loading' || s.mode === 'starting') {
    s.mode = 'starting';
    effect(w, 'when-running', { intent: s.intent });
  } else if (s.mode === 'going') {
    wake(w);
  }
}

// The next piece starts once its time has come on the audio clock (which
// a busy machine's audio thread may run behind the page's); a timer wakes
// the page until then.
function wake(w) {
  const left = w.s.due - w.now;
  if (left > LATE) {
    effect(w, 'wake-in', { ms: left * 1000 });
    return;
  }
  const id = w.s.going;
  start(w);
  effect(w, 'went', { id, started: true });
  changed(w);
}

// Played to its end: the piano stops there by itself.
function finish(w, endedAt) {
  const { s } = w;
  s.endedAt = endedAt;
  pausePiano(w);
  s.at = s.piece.seconds;
  s.atEnd = true;
  s.mode = 'ended';
  effect(w, 'pause-element-soon', { intent: s.intent }); // a second for the chain to go on
  changed(w);
  effect(w, 'ended', { piece: s.piece });
}

// What the piano says: what failed, that it is ready or holds a piece,
// where the piece stands or that it played to its end.
function hear(w, { data, sampleRate }) {
  const { s } = w;
  if (data.error !== undefined) {
    pianoFailed(w, String(data.error));
  } else if (data.ready) {
    if (s.piano !== 'making') return;
    s.piano = 'ready';
    s.held = null;
    if (s.piece) load(w, s.piece);
  } else if (data.loaded !== undefined) {
    if (!s.held || s.held.id !== data.loaded || s.held.done) return;
    s.held = { ...s.held, done: true };
    whenHeld(w);
  } else if (data.seq === s.sent && s.mode === 'playing') {
    const when = data.frame / sampleRate;
    if (data.ended || !data.playing) finish(w, when);
    else s.heard = { time: data.time, when };
  }
}

// A failure on the audio thread: while the piano is made, it is made anew
// at the next press; once made, a piece that plays stops where it stood,
// and a load under way fails; either piece is loaded again at the next
// press.
function pianoFailed(w, message) {
  const { s } = w;
  if (s.piano === 'making') {
    makeFailed(w, { error: message });
    return;
  }
  if (s.piano !== 'ready') return;
  if (s.mode === 'playing') {
    s.at = livePosition(s, w.now);
    s.held = null;
    s.mode = 'paused';
    effect(w, 'pause-element');
    changed(w, `The piano stopped (${message}). Press Play to try again.`);
    return;
  }
  if (!s.held || s.held.done) return;
  s.held = null;
  if (s.mode === 'loading' || s.mode === 'starting') {
    failStart(w, message);
  } else if (s.mode === 'going') {
    // The next piece could not be loaded: nothing plays.
    cancelGoing(w);
    s.mode = 'paused';
    effect(w, 'pause-element');
    changed(w);
  }
}

function makeFailed(w, { error }) {
  const { s } = w;
  if (s.piano !== 'making') return;
  s.piano = 'none';
  s.held = null;
  effect(w, 'discard', { error });
  if (s.mode === 'loading') failStart(w, error);
}

function prepare(w) {
  if (w.s.piano !== 'none') return;
  w.s.piano = 'making';
  w.s.download = null;
  effect(w, 'make');
}

const HANDLERS = {
  prepare,
  'font-progress'(w, { received, total }) {
    const { s } = w;
    if (s.piano !== 'making') return;
    s.download = { received, total };
    if (s.mode === 'loading') changed(w);
  },
  'make-failed': makeFailed,
  message: hear,
  'play-or-pause'(w) {
    const { s } = w;
    if (!s.piece) return;
    s.pressed = true;
    effect(w, 'resume'); // within the press: Safari starts a context only there
    if (isPlaying(s)) {
      if (s.mode === 'going') s.at = 0;
      pauseWhereItStands(w);
      return;
    }
    if (s.mode === 'loading' || s.mode === 'starting') {
      // A second press calls the start off.
      ++s.intent;
      s.mode = rest(s);
      effect(w, 'pause-element');
      changed(w);
      return;
    }
    effect(w, 'play-element'); // within the press, which a phone asks for
    ++s.intent;
    if (s.piano === 'ready' && s.held?.piece === s.piece) {
      s.mode = 'starting';
      changed(w);
      if (s.held.done) effect(w, 'when-running', { intent: s.intent });
      return;
    }
    s.mode = 'loading';
    changed(w);
    if (s.piano === 'none') prepare(w);
    else if (s.piano === 'ready') load(w, s.piece);
  },
  piece(w, { piece }) {
    const { s } = w;
    halt(w);
    s.piece = piece ?? null;
    s.mode = rest(s);
    changed(w);
    // The element waits a second: Next or Previous while playing goes on
    // playing the new piece without the phone seeing a pause.
    effect(w, 'pause-element-soon', { intent: s.intent });
    if (s.piece && s.piano === 'ready' && s.held?.piece !== s.piece) load(w, s.piece);
  },
  stop(w) {
    halt(w);
    changed(w);
    effect(w, 'pause-element');
  },
  next(w, { piece, release, id }) {
    const { s } = w;
    halt(w);
    s.piece = piece;
    s.due = s.endedAt + release;
    s.going = id;
    s.mode = 'going';
    changed(w);
    if (s.piano !== 'ready') {
      // No piano to play it: nothing plays.
      cancelGoing(w);
      s.mode = 'paused';
      changed(w);
    } else if (s.held?.piece !== piece) {
      load(w, piece);
    } else if (s.held.done) {
      wake(w);
    }
  },
  wake(w) {
    const { s } = w;
    if (s.mode === 'going' && s.held?.piece === s.piece && s.held.done) wake(w);
  },
  'hold-next'(w) {
    const { s } = w;
    if (s.mode !== 'going') return;
    ++s.intent;
    cancelGoing(w);
    s.mode = 'paused';
    effect(w, 'pause-element');
    changed(w);
  },
  seek(w, { seconds }) {
    const { s } = w;
    if (!Number.isFinite(seconds)) return;
    s.at = Math.min(Math.max(0, seconds), s.piece ? s.piece.seconds : 0);
    s.atEnd = false;
    if (s.mode === 'ended') s.mode = 'paused';
    if (s.piano === 'ready' && s.held && s.held.piece === s.piece) {
      s.heard = null;
      send(w, { seek: s.at });
    }
    changed(w);
  },
  interrupted(w) {
    if (isPlaying(w.s)) pauseWhereItStands(w);
  },
  'element-paused'(w) {
    const { s } = w;
    if (isPlaying(s)) {
      pauseWhereItStands(w);
      return;
    }
    // A start under way is called off.
    ++s.intent;
    if (s.mode === 'loading' || s.mode === 'starting') s.mode = rest(s);
    changed(w);
  },
  running(w, { intent }) {
    if (w.s.mode !== 'starting' || intent !== w.s.intent) return;
    start(w);
    changed(w);
  },
  'start-failed'(w, { intent, error }) {
    if (w.s.mode !== 'starting' || intent !== w.s.intent) return;
    failStart(w, error);
  },
  'end-due'(w) {
    const { s } = w;
    if (s.mode !== 'playing') return;
    const past = songTime(s, w.now) - endOf(s.piece);
    if (s.heard && past >= 0) finish(w, w.now - past);
    else effect(w, 'watch-end', { ms: endIn(w) });
  },
  // The element pauses a second after a new piece or an end, unless
  // something started or was asked for meanwhile.
  'element-due'(w, { intent }) {
    if (intent === w.s.intent && !isPlaying(w.s)) effect(w, 'pause-element');
  },
};
