// The real program in a virtual display: its window, its page, its page services and its exit.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { buttonNamed, runAsync, startUnderDriver, waitForPage } from './lib/driver.js';
import { chooseFile } from './lib/file-dialog.js';
import {
  expectExit,
  installLinkRecorder,
  makeSandbox,
  OUTPUT_DIR,
  programEnvironment,
  startProgram,
} from './lib/program.js';
import {
  closeWithCloseBox,
  displaySize,
  findWindow,
  focusedWindow,
  normalHints,
  resizeWindow,
  screenshot,
  sleep,
  waitFor,
  windowGeometry,
  windowIcon,
  windowTitle,
} from './lib/x11.js';

describe('the window', () => {
  test('opens centred at 600 by 450 with its title and least size, and the close box ends it with 0', async () => {
    const sandbox = makeSandbox();
    const program = startProgram({ env: programEnvironment(sandbox), args: ['--ignored', 'argument'] });
    const id = await findWindow('Kestrune');
    // A split past a file-size limit must fail with its text instead of killing the program.
    const sigIgn = /^SigIgn:\s*([0-9a-f]+)$/m.exec(readFileSync(`/proc/${program.child.pid}/status`, 'utf8'));
    assert.ok(sigIgn && (BigInt(`0x${sigIgn[1]}`) >> 24n) & 1n, 'SIGXFSZ is ignored');
    const screen = await displaySize();
    const geometry = await windowGeometry(id);
    assert.deepEqual({ width: geometry.width, height: geometry.height }, { width: 600, height: 450 });
    assert.equal(geometry.x, Math.floor((screen.width - 600) / 2));
    assert.equal(geometry.y, Math.floor((screen.height - 450) / 2));
    assert.equal(await windowTitle(id), 'Kestrune');
    const hints = await normalHints(id);
    assert.deepEqual(hints.minimum, { width: 600, height: 450 }, hints.text);
    assert.equal(hints.maximum, null, hints.text);
    await waitFor('the window to take the keyboard focus', async () => (await focusedWindow()) === id, 5000);
    const icon = await windowIcon(id);
    assert.deepEqual({ width: icon.width, height: icon.height, count: icon.pixels.length }, { width: 16, height: 16, count: 256 });
    assert.ok(icon.pixels.every((pixel) => pixel >>> 24 === 0xff), 'every pixel of the icon is opaque');
    assert.equal(icon.pixels[0], 0xff11756b);

    // The web view keeps its profile in the user's data folder, named after the application.
    await waitFor('the profile folder', async () => existsSync(path.join(sandbox.dataHome, 'com.kestrune.splitter')));

    // The page is drawn a moment after the window maps.
    await sleep(3000);
    await screenshot(path.join(OUTPUT_DIR, 'kestrune-window.png'));

    // Larger is allowed; the program itself never shrinks below its least size.
    await resizeWindow(id, 900, 700);
    await waitFor('the window to grow', async () => (await windowGeometry(id)).width === 900, 5000);

    await closeWithCloseBox(id);
    const { code, signal } = await expectExit(program);
    assert.equal(signal, null);
    assert.equal(code, 0);
  });

  test('without a display the program ends with 101 and says why on its error output', async () => {
    const sandbox = makeSandbox();
    const env = programEnvironment(sandbox);
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const { code, stderr } = await expectExit(startProgram({ env }));
    assert.equal(code, 101);
    assert.match(stderr, /^error while running the application through the window shell: .+/m);
  });
});

describe('the page under WebDriver', () => {
  let session;
  let driver;
  let openedLinks;
  let sandbox;

  before(async () => {
    sandbox = makeSandbox();
    openedLinks = installLinkRecorder(sandbox);
    session = await startUnderDriver({ env: programEnvironment(sandbox) });
    driver = session.driver;
    await waitForPage(driver);
  });

  after(async () => {
    await session?.stop();
  });

  test('shows the page with "确认" disabled at start', async () => {
    const text = await driver.executeScript('return document.body.innerText');
    for (const expected of ['选择需要分割的XML文件（必选）', '选择文件', '说明', '同意声明', '确认', '取消']) {
      assert.ok(text.includes(expected), `the page shows ${expected}`);
    }
    assert.equal(await driver.getTitle(), 'Kestrune');
    assert.equal(await (await buttonNamed(driver, '确认')).isEnabled(), false);
    assert.equal(await (await buttonNamed(driver, '取消')).isEnabled(), true);
  });

  test('serves the page from its own secure origin', async () => {
    const { origin, secure } = await driver.executeScript(
      'return { origin: location.origin, secure: window.isSecureContext }',
    );
    assert.equal(origin, 'kestrune://localhost');
    assert.equal(secure, true);
  });

  test('rejects a command the program does not know with its name', async () => {
    const answer = await runAsync(driver, "return await window.__kestrune.invoke('no_such_command', {});");
    assert.deepEqual(answer, { error: 'command no_such_command not found' });
  });

  test('listening to an event answers at once', async () => {
    const answer = await runAsync(driver, "return typeof await window.__kestrune.listen('percentage', () => {});");
    assert.deepEqual(answer, { value: 'number' });
  });

  test('"选择文件" puts the path chosen in the system dialog into the field', async () => {
    const chosen = path.join(sandbox.root, '带空格 的 export.xml');
    writeFileSync(chosen, '<a/>');
    const mainWindow = await findWindow('Kestrune');
    await (await buttonNamed(driver, '选择文件')).click();
    await chooseFile(mainWindow, chosen);
    const field = await driver.findElement({ css: '.demo-ruleForm input' });
    await waitFor('the chosen path in the field', async () => (await field.getAttribute('value')) === chosen);
  });

  test('"_blank" links open in the default handler, in normalised form, within the allowed addresses', async () => {
    const before = (await openedLinks()).length;
    for (const href of ['https://a', 'mailto:a', 'ftp://files.example/x', 'mailto:ab']) {
      await driver.executeScript(
        `const link = document.createElement('a');
         link.href = arguments[0]; link.target = '_blank'; link.textContent = 'link';
         link.id = 'probe'; document.body.appendChild(link);`,
        href,
      );
      await driver.findElement({ id: 'probe' }).click();
      await driver.executeScript("document.getElementById('probe').remove()");
    }
    await waitFor('the links to be opened', async () => (await openedLinks()).length >= before + 2, 10000);
    await sleep(1000);
    assert.deepEqual((await openedLinks()).slice(before), ['https://a/', 'mailto:ab']);
    assert.equal(await driver.executeScript('return location.href'), 'kestrune://localhost/index.html');
  });

  test('the notes\' help link opens its article in the default handler', async () => {
    const before = (await openedLinks()).length;
    const link = await driver.findElement({ xpath: "//a[contains(., '国家标准接口备份格式如何取数？')]" });
    const href = await driver.executeScript('return arguments[0].href', link);
    assert.match(href, /^https:\/\//);
    await driver.executeScript('arguments[0].scrollIntoView()', link);
    await link.click();
    await waitFor('the article to be opened', async () => (await openedLinks()).length > before, 10000);
    assert.deepEqual((await openedLinks()).slice(before), [href]);
    assert.equal(await driver.executeScript('return location.href'), 'kestrune://localhost/index.html');
  });

  test('a new window asked for by the page opens in the default handler instead', async () => {
    const before = (await openedLinks()).length;
    // As the update link does it: window.open from a click.
    await driver.executeScript(
      `const button = document.createElement('button');
       button.id = 'opener'; button.textContent = 'open';
       button.onclick = () => window.open('https://maker.example/', '_blank');
       document.body.appendChild(button);`,
    );
    await driver.findElement({ id: 'opener' }).click();
    await driver.executeScript("document.getElementById('opener').remove()");
    await waitFor('the address to be opened', async () => (await openedLinks()).length > before, 10000);
    assert.deepEqual((await openedLinks()).slice(before), ['https://maker.example/']);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
  });

  test('the view does not navigate away from the page', async () => {
    await driver.executeScript("location.href = 'https://elsewhere.example/'");
    await sleep(1000);
    assert.equal(await driver.executeScript('return location.href'), 'kestrune://localhost/index.html');
  });

  // Last: it ends the program.
  test('"取消" closes the window and ends the program', async () => {
    // The program may end before the driver can answer the click.
    await (await buttonNamed(driver, '取消')).click().catch(() => {});
    await waitFor('the window to go', async () => (await findWindow('Kestrune', 500).catch(() => null)) === null, 10000);
  });
});
