// The native programs that the tests compare the page's output with, byte
// for byte: the one that the variable `variable` names, or else the one
// that README's build puts in build/tests/ of the project. Where neither is
// there, the comparisons are skipped, and say so; under CI they fail.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// { path, skip }: `path` the program, or null with `skip` saying why the
// comparisons with it are skipped.
export function nativeProgram(variable, name) {
  if (process.env[variable]) return { path: process.env[variable], skip: false };
  const built = fileURLToPath(new URL(`../../build/tests/${name}`, import.meta.url));
  if (existsSync(built)) return { path: built, skip: false };
  const why = `${variable} is unset and ${built} is not built ` +
    '(cmake -S . -B build -DBUILD_TESTING=ON && cmake --build build)';
  return { path: null, skip: `comparison with the native ${name} skipped: ${why}`, why };
}

// Fails under CI when the program is missing: CI must compare.
export function requiredInCI(program, variable) {
  assert.ok(program.path || !process.env.CI,
    `CI must compare with the native program, but ${program.why}; set ${variable}`);
}

// The seed of the piece of `second`: its low 16 bits, read as signed.
export function seedOfSecond(second) {
  const low = Number(BigInt(second) & 0xffffn);
  return low >= 0x8000 ? low - 0x10000 : low;
}

// The native program `program` (a piece_of_seed) its piece of `second`.
export function nativePiece(program, second) {
  const dir = mkdtempSync(join(tmpdir(), 'quindelia-native-'));
  execFileSync(program.path, [String(seedOfSecond(second)), join(dir, 'piece.mid')]);
  const bytes = readFileSync(join(dir, 'piece.mid'));
  rmSync(dir, { recursive: true });
  return new Uint8Array(bytes);
}
