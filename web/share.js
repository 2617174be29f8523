// Share: the piece's link through the system's share sheet (the Web Share
// API), with its audio file where the browser can share files and the audio
// has been made; where there is no share sheet, the link is copied and the
// page says so. What the page says is only ever about the last press.
let sheetOpen = false; // a press while the sheet is open does nothing

export async function share(piece, audio, say) {
  if (sheetOpen) return;
  say('');
  const url = new URL(`#t=${piece.second}`, location.href).href;
  const data = { title: piece.name.replace(/\.mid$/, ''), url };
  if (audio && navigator.canShare) {
    // Typed as share sheets know audio files.
    const type = audio.name.endsWith('.ogg') ? 'audio/ogg' : 'audio/wav';
    const file = new File([audio.bytes], audio.name, { type });
    if (navigator.canShare({ files: [file] })) data.files = [file];
  }
  if (navigator.share) {
    sheetOpen = true;
    try {
      await navigator.share(data);
      return;
    } catch (error) {
      // The visitor closed the sheet, or another one is open.
      if (error.name === 'AbortError' || error.name === 'InvalidStateError') return;
    } finally {
      sheetOpen = false;
    }
  }
  try {
    await navigator.clipboard.writeText(url);
    say(`The link to this piece is copied: ${url}`);
  } catch {
    say(`Copy the link to this piece: ${url}`);
  }
}
