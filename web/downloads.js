// The page's download links: each offers bytes under a file name, and is
// withdrawn (its object URL freed) when its file no longer applies.

// Sets `element`'s text to `text`, a line allowed to break after each
// underscore of a file's name (<wbr>, which adds no text), so that a narrow
// screen breaks "Download Piece_…_2003.musicxml" between its words rather
// than inside its extension. The text and its breaks go in one span: the
// buttons and links are flex boxes, whose every text run and <wbr> Firefox
// would otherwise set as an item of its own, side by side.
export function label(element, text) {
  const parts = text.split(/(?<=_)/);
  const line = document.createElement('span');
  line.append(...parts.flatMap((part, i) =>
    (i === 0 ? [part] : [document.createElement('wbr'), part])));
  element.replaceChildren(line);
}

// Offers `bytes` (of MIME type `type`) for download as `name` through `link`.
export function offer(link, name, bytes, type) {
  URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  label(link, `Download ${name}`);
}

// Takes the offer of `link` back, leaving it the text `text`.
export function withdraw(link, text) {
  URL.revokeObjectURL(link.href);
  link.removeAttribute('href');
  label(link, text);
}
