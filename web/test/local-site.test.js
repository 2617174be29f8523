// The test server that serves the built site: a malformed address is
// refused with 400 and the server goes on serving.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serveSite } from '../tools/local-site.mjs';
import { site } from './browser.js';

test('a malformed % escape is refused, and the server keeps serving', async () => {
  const server = await serveSite(site);
  try {
    for (const path of ['/%E0%A4%A', '/%', '/%zz.js']) {
      assert.equal((await fetch(`${server.origin}${path}`)).status, 400, path);
    }
    assert.equal((await fetch(`${server.origin}/missing.js`)).status, 404);
    const index = await fetch(`${server.origin}/`);
    assert.equal(index.status, 200);
    assert.match(await index.text(), /<title>quindelia/);
  } finally {
    server.close();
  }
});
