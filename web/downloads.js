// The page's download links: each offers bytes under a file name, and is
// withdrawn (its object URL freed) when its file no longer applies.

// Offers `bytes` (of MIME type `type`) for download as `name` through `link`.
export function offer(link, name, bytes, type) {
  URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  link.textContent = `Download ${name}`;
}

// Takes the offer of `link` back, leaving it the text `text`.
export function withdraw(link, text) {
  URL.revokeObjectURL(link.href);
  link.removeAttribute('href');
  link.textContent = text;
}
