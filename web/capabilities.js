// What keeps the page's player from playing here, told once in words a
// visitor can act on: a browser with no Web Audio (or with it turned off),
// an address that is not secure (plain http on any name but localhost, where
// browsers give a page no AudioWorklet and no audio encoder), or a browser
// without AudioWorklet. The page still composes, shows and offers its files;
// only Play cannot sound. A browser without WebAssembly is told by
// support.js, which runs where the page's modules cannot.

const ANYWAY = 'The piece, its score and its audio can still be downloaded below.';

export const WORDS = {
  'web-audio': 'This browser plays no sound from a page (its Web Audio is missing or turned ' +
    `off), so the piece cannot be played here. ${ANYWAY}`,
  insecure: 'The piece plays only from a secure address: this page was opened over plain ' +
    'http, where browsers give a page no audio processor. Open it over https, or as ' +
    `localhost on the computer that serves it, to hear it. ${ANYWAY}`,
  worklet: 'This browser cannot run the page\'s piano (it lacks AudioWorklet), so the piece ' +
    `cannot be played here; a current Firefox, Chrome, Edge or Safari can. ${ANYWAY}`,
};

// Which of WORDS applies to the window `global`, or null when the player
// can play. Web Audio first: an address over https would not bring it.
export function playerLacks(global) {
  if (typeof global.AudioContext !== 'function') return 'web-audio';
  if (global.isSecureContext === false) return 'insecure';
  if (typeof global.AudioWorkletNode !== 'function' ||
      !('audioWorklet' in global.AudioContext.prototype)) return 'worklet';
  return null;
}

// Whether the page has WebAssembly to compose with; without it support.js
// has said why nothing appears.
export const hasWebAssembly = (global) => typeof global.WebAssembly === 'object' &&
  global.WebAssembly !== null;
