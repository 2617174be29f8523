// When the page does work that can wait: after the current task, when the
// browser is idle, or once the page has settled.

// Resolves in a task of its own, so that the browser can draw and answer
// the visitor in between.
export const nextTask = () => new Promise((resolve) => { setTimeout(resolve, 0); });

export function whenIdle(work) {
  if (window.requestIdleCallback) requestIdleCallback(work, { timeout: 2000 });
  else setTimeout(work, 200);
}

// Runs `work` once, when the visitor first shows a sign of using the page
// (a pointer or finger on it, a key, a scroll) or when the browser is idle
// SETTLE_MS after the call, whichever comes first; at once if the page has
// settled before.
const SIGNS = ['pointermove', 'pointerdown', 'touchstart', 'keydown', 'focusin', 'wheel', 'scroll'];
const SETTLE_MS = 3000;
let settled = false;

export function whenSettled(work) {
  if (settled) { work(); return; }
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    settled = true;
    for (const type of SIGNS) window.removeEventListener(type, go, true);
    work();
  };
  for (const type of SIGNS) window.addEventListener(type, go, { capture: true, passive: true });
  setTimeout(() => whenIdle(go), SETTLE_MS);
}
