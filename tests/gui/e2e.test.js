// The whole road in the real program: a file chosen in the system dialog is split while the
// overlay follows the progress lines, the part files match what the split driver writes, a
// broken export ends in the error box, the update link follows the update server's answer,
// and the dispatcher refuses unknown commands and bad arguments.
import assert from 'node:assert/strict';
import { appendFileSync, copyFileSync, existsSync, mkdirSync, readdirSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buttonNamed, runAsync, startUnderDriver, waitForPage } from './lib/driver.js';
import { chooseFile } from './lib/file-dialog.js';
import { makeSandbox, OUTPUT_DIR, programEnvironment } from './lib/program.js';
import { MAKE_EXPORT, makeExport, partFiles, SPLIT_FILE, splitWithDriver } from './lib/part-files.js';
import { startUpdateProxy } from './lib/update-proxy.js';
import { findWindow, screenshotWindow, sleep, waitFor } from './lib/x11.js';

const UPDATE_HOST = process.env.KESTRUNE_UPDATE_HOST || 'updates.kestrune.invalid';
const UPDATE_REQUEST_LINE = `GET http://${UPDATE_HOST}:5001/version/kestrune/update/latest HTTP/1.1`;
const UPDATE_LINK_TEXT = '有新版本更新 ';
const WORKING_TEXT = '请稍后……正在处理……';

// Indented layout, about 614,000 records and 3.4 million elements: a part ends after 2.5
// million elements only while the line count promises 500,000 more, so this gives 2 parts.
const EXPORT_SIZE = '120M';
// Hang guards only: a split of the export takes well under a second on a desktop machine.
const SPLIT_TIMEOUT_MS = 180000;
const BOX_TIMEOUT_MS = 30000;

const missingTools = !SPLIT_FILE || !MAKE_EXPORT ? 'KESTRUNE_SPLIT_FILE and KESTRUNE_MAKE_EXPORT must be set' : false;

// Copies `file` into `folder` (made if needed) under its own name; returns the copy's path.
function copyInto(folder, file) {
  mkdirSync(folder, { recursive: true });
  const copy = path.join(folder, path.basename(file));
  copyFileSync(file, copy);
  return copy;
}

// Replaces the root's end tag at the end of `file` with a record whose end tags do not
// match, followed by the root's end tag again.
function breakTail(file) {
  const rootEnd = '</Ledger>\n';
  truncateSync(file, statSync(file).size - Buffer.byteLength(rootEnd));
  appendFileSync(file, `  <Entry no="0"><Desc>未闭合</Entry>\n${rootEnd}`);
}

// Records every text the busy overlay shows from now on, in order, into window.__overlayTexts.
async function recordOverlayTexts(driver) {
  await driver.executeScript(`
    window.__overlayObserver?.disconnect();
    const texts = (window.__overlayTexts = []);
    const record = () => {
      const text = document.querySelector('.el-loading-text')?.textContent;
      if (text !== undefined && texts[texts.length - 1] !== text) texts.push(text);
    };
    window.__recordOverlayText = record;
    window.__overlayObserver = new MutationObserver(record);
    window.__overlayObserver.observe(document.body, { subtree: true, childList: true, characterData: true });`);
}

async function overlayTexts(driver) {
  return driver.executeScript('window.__recordOverlayText(); return window.__overlayTexts');
}

// The open message box as the user sees it, or null while none is visible.
async function visibleMessageBox(driver) {
  return driver.executeScript(`
    const box = [...document.querySelectorAll('.el-message-box')].find((element) => element.offsetParent !== null);
    if (!box) return null;
    const status = box.querySelector('.el-message-box__status');
    return {
      title: box.querySelector('.el-message-box__title')?.textContent.trim(),
      message: box.querySelector('.el-message-box__message')?.textContent.trim(),
      buttons: [...box.querySelectorAll('.el-message-box__btns button')].map((button) => button.textContent.trim()),
      status: status ? [...status.classList].find((name) => name.startsWith('el-message-box-icon--')) : null,
    };`);
}

async function dismissMessageBox(driver) {
  const ok = await waitFor('the box\'s OK button', async () => {
    for (const button of await driver.findElements({ css: '.el-message-box__btns button' })) {
      if ((await button.isDisplayed()) && (await button.getText()).trim() === 'OK') return button;
    }
    return undefined;
  });
  await ok.click();
  await waitFor('the box to close', async () => (await visibleMessageBox(driver)) === null, BOX_TIMEOUT_MS);
}

async function overlayOpen(driver) {
  return driver.executeScript("return document.querySelector('.el-loading-mask') !== null");
}

// Chooses `input` through the system dialog, ticks "同意声明" if needed and presses "确认";
// resolves with the time the press was sent.
async function startSplit(driver, mainWindow, input) {
  await (await buttonNamed(driver, '选择文件')).click();
  await chooseFile(mainWindow, input);
  const field = await driver.findElement({ css: '.demo-ruleForm input' });
  await waitFor('the chosen path in the field', async () => (await field.getAttribute('value')) === input, 15000);
  const checkbox = await driver.findElement({ css: '.el-checkbox' });
  if (!(await checkbox.getAttribute('class')).includes('is-checked')) await checkbox.click();
  const confirm = await buttonNamed(driver, '确认');
  await waitFor('"确认" to be enabled', async () => confirm.isEnabled(), 5000);
  await recordOverlayTexts(driver);
  const pressed = Date.now();
  await confirm.click();
  return pressed;
}

// The overlay's texts must follow the job's progress lines in order (a quick line may be
// replaced before it is drawn), after the overlay's own first text.
function assertOverlayFollowed(texts, progressLines) {
  const expected = [WORKING_TEXT, ...progressLines];
  let next = 0;
  for (const text of texts) {
    const at = expected.indexOf(text, next);
    assert.ok(at >= 0, `the overlay showed ${JSON.stringify(text)} out of order; it showed ${JSON.stringify(texts)}`);
    next = at + 1;
  }
  assert.ok(
    texts.some((text) => progressLines.includes(text)),
    `the overlay showed at least one progress line; it showed ${JSON.stringify(texts)}`,
  );
}

async function waitForUpdateRequest(proxy) {
  await waitFor('the update request at the proxy', async () => proxy.requests.length > 0, 30000);
  const [request] = proxy.requests;
  assert.equal(request.line, UPDATE_REQUEST_LINE);
  assert.equal(request.headers.accept, '*/*');
  assert.equal(request.headers.host, `${UPDATE_HOST}:5001`);
}

async function updateLinks(driver) {
  return driver.executeScript(
    "return [...document.querySelectorAll('button')].map((b) => b.textContent).filter((t) => t.includes('有新版本更新'))",
  );
}

describe('the whole road in the real program', { skip: missingTools }, () => {
  let sandbox;
  let proxy;
  let session;
  let driver;
  let mainWindow;

  before(async () => {
    sandbox = makeSandbox('kestrune-e2e-');
    proxy = await startUpdateProxy({ code: 0, data: '9.9.9', message: '' });
    session = await startUnderDriver({ env: programEnvironment(sandbox, { HTTP_PROXY: proxy.url }) });
    driver = session.driver;
    await waitForPage(driver);
    mainWindow = await findWindow('Kestrune');
  });

  after(async () => {
    await session?.stop();
    await proxy?.close();
  });

  test('another version announced by the update server shows the update link', async () => {
    await waitForUpdateRequest(proxy);
    const links = await waitFor('the update link', async () => {
      const found = await updateLinks(driver);
      return found.length > 0 ? found : undefined;
    }, 10000);
    assert.deepEqual(links, [UPDATE_LINK_TEXT]);
    // Arguments of request_version are dropped unread.
    assert.deepEqual(
      await runAsync(driver, "return await window.__kestrune.invoke('request_version', { ignored: [1] });"),
      { value: 200 },
    );
  });

  test('an export chosen in the dialog is split into the parts the split driver writes', async (t) => {
    const reference = path.join(sandbox.root, 'reference', '总账 2023.xml');
    mkdirSync(path.dirname(reference), { recursive: true });
    t.diagnostic(await makeExport('indented', EXPORT_SIZE, reference));
    const input = copyInto(path.join(sandbox.root, '导出 数据'), reference);
    const driverRun = await splitWithDriver(reference);
    assert.equal(driverRun.status, 0, driverRun.stderr);
    const expectedParts = await partFiles(reference);
    assert.ok(expectedParts.length >= 2, `the export splits into ${expectedParts.length} parts, expected at least 2`);

    const pressed = await startSplit(driver, mainWindow, input);
    const box = await waitFor('the success box', async () => visibleMessageBox(driver), SPLIT_TIMEOUT_MS, 50);
    t.diagnostic(`split through the window: ${Date.now() - pressed} ms from "确认" to the box`);
    assert.deepEqual(box, { title: '完成', message: '文件分割完成', buttons: ['OK'], status: 'el-message-box-icon--success' });

    const texts = await overlayTexts(driver);
    t.diagnostic(`overlay texts: ${JSON.stringify(texts)}`);
    assertOverlayFollowed(texts, driverRun.lines.slice(0, -1));
    assert.equal(driverRun.lines.at(-1), '完成');
    await waitFor('the overlay to close', async () => !(await overlayOpen(driver)), BOX_TIMEOUT_MS);

    assert.deepEqual(await partFiles(input), expectedParts);

    await sleep(500);
    await screenshotWindow(mainWindow, path.join(OUTPUT_DIR, 'kestrune-e2e-success.png'));
    await dismissMessageBox(driver);
    // Back to ready: the same path and the ticked box stay, so "确认" is enabled again.
    assert.equal(await (await buttonNamed(driver, '确认')).isEnabled(), true);
  });

  test('an export with a syntax error ends in the error box, with the parts before the error on disk', async (t) => {
    const reference = path.join(sandbox.root, 'reference-broken', '总账 损坏.xml');
    mkdirSync(path.dirname(reference), { recursive: true });
    await makeExport('indented', EXPORT_SIZE, reference);
    breakTail(reference);
    const input = copyInto(path.join(sandbox.root, '损坏 数据'), reference);
    const driverRun = await splitWithDriver(reference);
    assert.equal(driverRun.status, 1);
    const failure = driverRun.stderr.trim();
    assert.match(failure, /^XML syntax error /);
    const expectedParts = await partFiles(reference);
    assert.ok(expectedParts.length >= 2, 'the error lies after the first part boundary');

    await startSplit(driver, mainWindow, input);
    const box = await waitFor('the error box', async () => visibleMessageBox(driver), SPLIT_TIMEOUT_MS, 50);
    assert.deepEqual(box, { title: '错误', message: failure, buttons: ['OK'], status: 'el-message-box-icon--error' });
    // The program's error output reaches us through WebKitWebDriver, which started it.
    await waitFor('the failure on the error output', async () => session.serverLog().includes(`${failure}\n`), 10000);
    const texts = await overlayTexts(driver);
    t.diagnostic(`overlay texts: ${JSON.stringify(texts)}`);
    assertOverlayFollowed(texts, driverRun.lines);
    assert.ok(!driverRun.lines.includes('完成'));
    await waitFor('the overlay to close', async () => !(await overlayOpen(driver)), BOX_TIMEOUT_MS);

    assert.deepEqual(await partFiles(input), expectedParts);

    await sleep(500);
    await screenshotWindow(mainWindow, path.join(OUTPUT_DIR, 'kestrune-e2e-error.png'));
    await dismissMessageBox(driver);
    assert.equal(await (await buttonNamed(driver, '确认')).isEnabled(), true);
  });

  test('unknown command names and bad arguments are refused with their texts, and nothing is split', async () => {
    const folder = path.join(sandbox.root, '参数 检查');
    mkdirSync(folder, { recursive: true });
    const probe = path.join(folder, 'probe.xml');
    writeFileSync(probe, '<?xml version="1.0"?>\n<Ledger>\n  <Entry/>\n</Ledger>\n');
    const argumentError = (why) => `invalid args \`filePath\` for command \`splitter_file\`: ${why}`;
    const cases = [
      ['spliter_file', { filePath: probe }, 'command spliter_file not found'],
      ['', {}, 'command  not found'],
      ['Splitter_file', { filePath: probe }, 'command Splitter_file not found'],
      [' splitter_file', { filePath: probe }, 'command  splitter_file not found'],
      ['request_version ', {}, 'command request_version  not found'],
      ['splitter_file', {}, argumentError('missing key')],
      ['splitter_file', { filepath: probe }, argumentError('missing key')],
      ['splitter_file', { filePath: 5 }, argumentError('expected a string, found a number')],
      ['splitter_file', { filePath: null }, argumentError('expected a string, found null')],
      ['splitter_file', { filePath: [probe] }, argumentError('expected a string, found an array')],
      ['splitter_file', [probe], argumentError('missing key (the arguments are an array, not an object)')],
    ];
    const answers = await runAsync(driver, `
      const events = [];
      await window.__kestrune.listen('percentage', (record) => events.push(record.payload));
      const answers = [];
      for (const [command, args] of ${JSON.stringify(cases.map(([command, args]) => [command, args]))}) {
        answers.push(await window.__kestrune.invoke(command, args).then((value) => ({ value }), (error) => ({ error })));
      }
      // Any progress line of a started job would have arrived by now.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      return { answers, events };`);
    assert.deepEqual(answers.value, {
      answers: cases.map(([, , error]) => ({ error })),
      events: [],
    });
    assert.deepEqual(readdirSync(folder), ['probe.xml']);
    assert.equal(existsSync(path.join(folder, 'probe_1.xml')), false);
  });
});

describe('the same version announced by the update server', { skip: missingTools }, () => {
  let proxy;
  let session;
  let driver;

  before(async () => {
    proxy = await startUpdateProxy({ code: 0, data: '0.1.1', message: '' });
    session = await startUnderDriver({ env: programEnvironment(makeSandbox('kestrune-e2e-'), { HTTP_PROXY: proxy.url }) });
    driver = session.driver;
    await waitForPage(driver);
  });

  after(async () => {
    await session?.stop();
    await proxy?.close();
  });

  test('leaves the update link out', async () => {
    await waitForUpdateRequest(proxy);
    // The answer crosses the bridge a moment after the proxy has sent it.
    await sleep(1500);
    assert.deepEqual(await updateLinks(driver), []);
    assert.deepEqual(await runAsync(driver, "return await window.__kestrune.invoke('request_version');"), { value: 201 });
    assert.deepEqual(await updateLinks(driver), []);
  });
});
