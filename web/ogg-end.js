// Ends an Ogg Opus file at an exact frame, as quindelia-audio's file ends:
// Mediabunny writes the last page's granule position at the end of the
// encoder's last whole packet (20 ms), so up to a packet of padding would
// play on. The last page's granule position, less the pre-skip, says how
// many frames a player keeps (the Ogg Opus way of trimming the end); it is
// set to `frames` where that ends within the last page, and the page's
// checksum made anew.
const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let crc = i << 24;
    for (let bit = 0; bit < 8; bit++) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04c11db7 : crc << 1;
    table[i] = crc >>> 0;
  }
  return table;
})();

function checksum(page) {
  let crc = 0;
  for (const byte of page) crc = ((crc << 8) ^ CRC_TABLE[((crc >>> 24) ^ byte) & 0xff]) >>> 0;
  return crc;
}

// Trims the Ogg Opus file `bytes` (a Uint8Array, changed in place) to
// `frames` frames after its pre-skip; a file it cannot read, or whose
// last page begins after `frames`, is left as it is. Returns `bytes`.
export function endOggOpusAt(bytes, frames) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const pages = [];
  for (let at = 0; at + 27 <= bytes.length;) {
    if (view.getUint32(at) !== 0x4f676753) return bytes; // "OggS"
    const segments = bytes[at + 26];
    if (at + 27 + segments > bytes.length) return bytes;
    let size = 27 + segments;
    for (let i = 0; i < segments; i++) size += bytes[at + 27 + i];
    if (at + size > bytes.length) return bytes;
    pages.push({ at, size, data: at + 27 + segments });
    at += size;
  }
  if (pages.length < 3) return bytes;
  const head = pages[0];
  if (String.fromCharCode(...bytes.subarray(head.data, head.data + 8)) !== 'OpusHead') return bytes;
  const end = BigInt(view.getUint16(head.data + 10, true)) + BigInt(frames);
  const last = pages[pages.length - 1];
  const before = view.getBigInt64(pages[pages.length - 2].at + 6, true);
  const granule = view.getBigInt64(last.at + 6, true);
  if (end >= granule || end <= before) return bytes;
  view.setBigInt64(last.at + 6, end, true);
  view.setUint32(last.at + 22, 0, true);
  view.setUint32(last.at + 22, checksum(bytes.subarray(last.at, last.at + last.size)), true);
  return bytes;
}
