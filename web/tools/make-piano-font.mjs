// Makes web/piano.sf3, the page's piano: only the acoustic grand piano (bank
// 0, program 0) of Debian's FluidR3_GM sound font (package
// fluid-soundfont-gm, MIT licence), written as SoundFont 2 with
// spessasynth_core's own editing functions, then compressed with Debian's
// sf3convert (package sf3convert): about 1 MB instead of 148 MB.
//   node web/tools/make-piano-font.mjs [FluidR3_GM.sf2] [piano.sf3]
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SoundBankLoader } from 'spessasynth_core';

const source = process.argv[2] ?? '/usr/share/sounds/sf2/FluidR3_GM.sf2';
const target = process.argv[3] ?? fileURLToPath(new URL('../piano.sf3', import.meta.url));

const bank = SoundBankLoader.fromArrayBuffer(readFileSync(source).buffer);
for (const preset of [...bank.presets]) {
  const grandPiano = preset.program === 0 && preset.bankMSB === 0 &&
    preset.bankLSB === 0 && !preset.isGMGSDrum;
  if (!grandPiano) bank.deletePreset(preset);
}
bank.removeUnusedElements();
if (bank.presets.length !== 1) throw new Error(`${source} has no single grand piano`);

const scratch = mkdtempSync(join(tmpdir(), 'quindelia-font-'));
try {
  writeFileSync(join(scratch, 'piano.sf2'), new Uint8Array(bank.writeSF2()));
  execFileSync('sf3convert', ['-z', join(scratch, 'piano.sf2'), target], { stdio: 'ignore' });
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
console.log(`${target}: ${bank.presets[0].name}, ${bank.samples.length} samples`);
