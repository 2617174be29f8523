// Reads scores with Verovio, as another program reads them, and writes the
// notes Verovio finds in each as a MIDI file beside it: SCORE.musicxml gives
// SCORE.verovio.mid. Usage: node score-to-midi.mjs SCORE.musicxml...
import fs from 'node:fs';
import createVerovioModule from 'verovio/wasm';
import { VerovioToolkit } from 'verovio/esm';

const toolkit = new VerovioToolkit(await createVerovioModule());
// The notes need no pages: without casting off into systems and pages
// Verovio reads a score in half the time, and the MIDI it gives is the same.
toolkit.setOptions({ breaks: 'none' });
for (const score of process.argv.slice(2)) {
  if (!toolkit.loadData(fs.readFileSync(score, 'utf8'))) {
    console.error(`${score}: Verovio cannot load it: ${toolkit.getLog()}`);
    process.exit(1);
  }
  const midi = Buffer.from(toolkit.renderToMIDI(), 'base64');
  fs.writeFileSync(score.replace(/\.musicxml$/, '.verovio.mid'), midi);
}
