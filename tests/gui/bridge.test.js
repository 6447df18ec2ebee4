// The page's bridge to the shell, exercised with a test command handler in the real shell:
// events from a worker thread arrive in order and before the answer that follows them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { runAsync, startUnderDriver, waitForPage } from './lib/driver.js';
import { makeSandbox, programEnvironment } from './lib/program.js';

const PROBE = process.env.KESTRUNE_SHELL_PROBE;

describe('the bridge', { skip: !PROBE && 'KESTRUNE_SHELL_PROBE is not set' }, () => {
  let session;
  let driver;

  before(async () => {
    session = await startUnderDriver({ env: programEnvironment(makeSandbox()), binary: PROBE });
    driver = session.driver;
    await waitForPage(driver);
  });

  after(async () => {
    await session?.stop();
  });

  test('events emitted from a worker reach every listener in order, before the answer', async () => {
    const answer = await runAsync(driver, `
      const first = [], second = [];
      await window.__kestrune.listen('probe', (record) => first.push(record));
      await window.__kestrune.listen('probe', (record) => second.push(record.payload));
      const value = await window.__kestrune.invoke('emit_then_resolve', { count: 2000 });
      return { value, seenAtAnswer: first.length, inOrder: first.every((r, i) => r.payload === i && r.event === 'probe'),
               second: second.length, keys: Object.keys(first[0]).sort() };`);
    assert.deepEqual(answer, {
      value: { value: true, seenAtAnswer: 2000, inOrder: true, second: 2000, keys: ['event', 'payload'] },
    });
  });

  test('arguments and answers keep their JSON values', async () => {
    const args = { filePath: '/tmp/数据 \u2028 "quoted".xml', n: 1.5, list: [null, true, { a: [] }] };
    const answer = await runAsync(driver, `return await window.__kestrune.invoke('echo', ${JSON.stringify(args)});`);
    assert.deepEqual(answer, { value: args });
  });

  test('invoke without arguments sends an empty object', async () => {
    assert.deepEqual(await runAsync(driver, "return await window.__kestrune.invoke('echo');"), { value: {} });
  });

  test('a rejection reaches the page as its text', async () => {
    assert.deepEqual(await runAsync(driver, "return await window.__kestrune.invoke('refuse', {});"), {
      error: 'refused',
    });
  });

  test('a request released unanswered leaves the promise pending', async () => {
    const answer = await runAsync(driver, `
      const outcome = await Promise.race([
        window.__kestrune.invoke('drop', {}).then(() => 'fulfilled', () => 'rejected'),
        new Promise((resolve) => setTimeout(() => resolve('pending'), 1500)),
      ]);
      return outcome;`);
    assert.deepEqual(answer, { value: 'pending' });
  });

  test('malformed calls are refused and the program goes on', async () => {
    const answer = await runAsync(driver, `
      const channel = window.webkit.messageHandlers.kestrune;
      const outcomes = [];
      for (const message of ['not json', '[1]', '{"kind":"invoke","command":5}', '{"kind":7}', '{"kind":"open_link"}']) {
        outcomes.push(await channel.postMessage(message).then((text) => JSON.parse(text), () => 'refused'));
      }
      outcomes.push(await window.__kestrune.invoke('echo', { still: 'here' }));
      return outcomes;`);
    assert.deepEqual(answer.value, [
      'refused',
      'refused',
      { ok: false, error: 'command  not found' },
      { ok: false, error: 'unknown shell call ""' },
      { ok: false, error: 'the address "" is not allowed to be opened' },
      { still: 'here' },
    ]);
  });

  test('a cancelled file dialog answers null', async () => {
    const { findWindow } = await import('./lib/x11.js');
    const { cancelDialog } = await import('./lib/file-dialog.js');
    const mainWindow = await findWindow('Kestrune');
    await driver.executeScript(
      `window.__dialogAnswer = undefined;
       window.__kestrune.openFileDialog({ filters: [{ name: 'XML Files', extensions: ['xml'] }], multiple: false })
         .then((value) => { window.__dialogAnswer = { value }; }, (error) => { window.__dialogAnswer = { error }; });`,
    );
    await cancelDialog(mainWindow);
    const { waitFor } = await import('./lib/x11.js');
    const answer = await waitFor('the dialog answer', async () => driver.executeScript('return window.__dialogAnswer'));
    assert.deepEqual(answer, { value: null });
  });
});
