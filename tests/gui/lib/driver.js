// Driving the real program through WebKitWebDriver, as a browser is driven.
import { spawn } from 'node:child_process';
import net from 'node:net';

import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

import { PROGRAM } from './program.js';
import { waitFor } from './x11.js';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts WebKitWebDriver on a free loopback port, with `env` for it and the program it
// launches, and opens a session on the program (`binary`, the program under test by
// default). Returns { driver, stop }; stop() ends the session (which closes the window) and
// the driver.
export async function startUnderDriver({ env, binary = PROGRAM }) {
  const port = await freePort();
  const server = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let serverLog = '';
  server.stderr.on('data', (chunk) => {
    serverLog += chunk;
  });
  const url = `http://127.0.0.1:${port}`;
  const stopServer = () => {
    if (server.exitCode === null) server.kill('SIGTERM');
  };
  try {
    await waitFor('WebKitWebDriver to listen', async () => {
      const response = await fetch(`${url}/status`);
      return response.ok;
    }, 10000);
    const capabilities = new Capabilities();
    // No browserName: the driver compares it with the program's own name.
    capabilities.set('webkitgtk:browserOptions', { binary, args: [] });
    const driver = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
    const stop = async () => {
      try {
        await driver.quit();
      } catch {
        // the program may have ended already (its window closed)
      }
      stopServer();
    };
    return { driver, stop, serverLog: () => serverLog };
  } catch (error) {
    stopServer();
    throw new Error(`cannot start a WebDriver session: ${error.message}\n${serverLog}`);
  }
}

// Waits until the page has mounted its form.
export async function waitForPage(driver, timeoutMs = 20000) {
  await waitFor('the page to show its form', async () =>
    driver.executeScript("return document.querySelector('.demo-ruleForm') !== null"), timeoutMs);
}

// The button whose visible text is exactly `text`.
export async function buttonNamed(driver, text) {
  return waitFor(`the button ${text}`, async () => {
    for (const button of await driver.findElements({ css: 'button' })) {
      if ((await button.getText()).trim() === text) return button;
    }
    return undefined;
  });
}

// Runs `script` (the body of an async function of no arguments) in the page and returns its result.
export async function runAsync(driver, script) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then((value) => done({ value }), (error) => done({ error: String(error) }));`,
  );
}
