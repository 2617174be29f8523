// The native programs that the tests compare the page's output with, byte
// for byte: the one that the variable `variable` names, or else the one
// that README's build puts in build/tests/ of the project. Where neither is
// there, the comparisons are skipped, and say so; under CI they fail.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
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
