// Custom methods: this build carries none besides the lister itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startCloud } from './lib/runtime.mjs';

test('custom.getMethods and the page globals list no custom method', async () => {
  const rt = await startCloud({ config: { nativeAllowList: ['custom.*'] } });
  try {
    const page = await rt.connect();
    for (const data of [undefined, null, { anything: 1 }, 'text']) {
      assert.deepEqual(await page.call('custom.getMethods', data), { success: true, returnValue: [] });
    }
    const globals = await (await fetch(rt.url('/__vexbloom_globals.js'))).text();
    assert.match(globals, /VX_CMETHODS\s*=\s*\[\]/);
  } finally {
    await rt.stop();
  }
});
