// The phone's own controls (lock screen, headphones, car, watch) through
// the Media Session API: what plays (the piece's name, its composer line,
// the page's name, and its roll drawn small as artwork), whether it plays,
// where it stands, and the actions the controls send back.
const ALBUM = 'quindelia';
const ARTWORK_SIZES = [96, 192, 512];
const SEEK_STEP = 10; // seconds, for seek backward and forward

const session = 'mediaSession' in navigator ? navigator.mediaSession : null;
let goBack = null; // the handler of previoustrack, set while there is a piece before

// Sets the handlers: `actions` holds play, pause, stop, seek(seconds),
// position() (where the piece stands), previous and next.
export function setUpMediaSession(actions) {
  if (!session) return;
  const handlers = {
    play: () => actions.play(),
    pause: () => actions.pause(),
    stop: () => actions.stop(),
    // A seek without a time (a control may send one) moves nothing.
    seekto: (details) => { if (Number.isFinite(details.seekTime)) actions.seek(details.seekTime); },
    seekbackward: (details) => actions.seek(actions.position() - (details.seekOffset || SEEK_STEP)),
    seekforward: (details) => actions.seek(actions.position() + (details.seekOffset || SEEK_STEP)),
    previoustrack: () => actions.previous(),
    nexttrack: () => actions.next(),
  };
  goBack = handlers.previoustrack;
  for (const [action, handler] of Object.entries(handlers)) {
    try {
      session.setActionHandler(action, handler);
    } catch { /* an action this browser does not know */ }
  }
}

// Offers the controls' previous only when `able`: with no handler, they
// show it inactive.
export function canGoBack(able) {
  if (!session || !goBack) return;
  try {
    session.setActionHandler('previoustrack', able ? goBack : null);
  } catch { /* an action this browser does not know */ }
}

let described = null; // the piece named on the controls
let images = [];       // the object URLs of its artwork

// Names `piece` (see piece.js) on the controls, with `draw(canvas)` drawing
// its artwork. Called as it starts to play: the controls show nothing
// before, and a page that only loads does none of this work. Once they
// name a piece, they name each piece the page shows (with `shown` set),
// played or not, so that the name goes with the length they are told.
export async function describe(piece, draw, { shown = false } = {}) {
  if (shown && !described) return;
  if (!session || !globalThis.MediaMetadata || described === piece) return;
  described = piece;
  // The piece's name without the file's extension, as the page's title.
  const metadata = { title: piece.name.replace(/\.mid$/, ''), artist: piece.composerLine, album: ALBUM };
  session.metadata = new MediaMetadata(metadata);
  // The images are encoded off the page's thread (toBlob).
  const made = await Promise.all(ARTWORK_SIZES.map((size) => artwork(size, draw)));
  if (described !== piece) {
    for (const url of made) URL.revokeObjectURL(url);
    return;
  }
  for (const url of images) URL.revokeObjectURL(url);
  images = made;
  session.metadata = new MediaMetadata({
    ...metadata,
    artwork: made.map((src, i) => ({
      src, sizes: `${ARTWORK_SIZES[i]}x${ARTWORK_SIZES[i]}`, type: 'image/png',
    })),
  });
}

function artwork(size, draw) {
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  draw(canvas);
  return new Promise((resolve) => {
    canvas.toBlob((blob) => resolve(URL.createObjectURL(blob)), 'image/png');
  });
}

// Tells the controls whether the piece plays and where it stands.
export function showState(playing, seconds, duration) {
  if (!session) return;
  session.playbackState = playing ? 'playing' : 'paused';
  if (!(duration > 0) || !session.setPositionState) return;
  try {
    session.setPositionState({
      duration, playbackRate: 1, position: Math.min(Math.max(0, seconds), duration),
    });
  } catch { /* a position the browser refuses */ }
}
