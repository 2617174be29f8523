// The page's one shortcut: the space bar plays and pauses, as the Play
// button does, wherever the focus is, except where text is typed. It
// replaces the focused button's own action (a button would act on the
// key's release), and a held key acts once.
function typing(target) {
  return target instanceof Element &&
    target.closest('textarea, select, [contenteditable], input:not([type="range"])') !== null;
}

export function onSpace(action) {
  document.addEventListener('keydown', (event) => {
    if (event.code !== 'Space' || typing(event.target) || event.ctrlKey || event.altKey ||
      event.metaKey) return;
    event.preventDefault();
    if (!event.repeat) action();
  });
  document.addEventListener('keyup', (event) => {
    if (event.code === 'Space' && !typing(event.target)) event.preventDefault();
  });
}
