// Starting the real program for a test, in an environment of its own.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const PROGRAM = process.env.KESTRUNE_PROGRAM;
export const OUTPUT_DIR = process.env.KESTRUNE_TEST_OUTPUT || tmpdir();

if (!PROGRAM) throw new Error('KESTRUNE_PROGRAM must name the program to test');

// A fresh home for one run: the web view's profile and any link handler live there.
export function makeSandbox(name = 'kestrune-gui-') {
  const root = mkdtempSync(path.join(tmpdir(), name));
  process.on('exit', () => rmSync(root, { recursive: true, force: true }));
  const dataHome = path.join(root, 'data');
  const configHome = path.join(root, 'config');
  mkdirSync(dataHome, { recursive: true });
  mkdirSync(configHome, { recursive: true });
  return { root, dataHome, configHome };
}

// The environment a test runs the program in: GTK's own file chooser (no portal here), no
// accessibility bus, and the sandbox's data and configuration folders. Loopback addresses
// never go through a proxy: WebKit's connection to WebKitWebDriver honours HTTP_PROXY.
export function programEnvironment(sandbox, extra = {}) {
  const env = {
    ...process.env,
    GTK_USE_PORTAL: '0',
    NO_AT_BRIDGE: '1',
    XDG_DATA_HOME: sandbox.dataHome,
    XDG_CONFIG_HOME: sandbox.configHome,
    ...extra,
  };
  const loopback = ['127.0.0.1', 'localhost', '::1'];
  for (const name of ['NO_PROXY', 'no_proxy']) {
    const listed = (env[name] || '').split(',').map((entry) => entry.trim()).filter(Boolean);
    env[name] = [...new Set([...listed, ...loopback])].join(',');
  }
  return env;
}

// Installs a stand-in default handler for http, https, mailto and tel that appends each
// opened address to a file, and returns a function that reads the addresses opened so far.
export function installLinkRecorder(sandbox) {
  const log = path.join(sandbox.root, 'opened-links.txt');
  writeFileSync(log, '');
  const applications = path.join(sandbox.dataHome, 'applications');
  mkdirSync(applications, { recursive: true });
  const script = path.join(sandbox.root, 'record-link.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  writeFileSync(
    path.join(applications, 'kestrune-test-links.desktop'),
    `[Desktop Entry]\nType=Application\nName=Link recorder\nExec=${script} %u\nNoDisplay=true\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n',
  );
  const handlers = ['http', 'https', 'mailto', 'tel']
    .map((scheme) => `x-scheme-handler/${scheme}=kestrune-test-links.desktop`)
    .join('\n');
  writeFileSync(path.join(sandbox.configHome, 'mimeapps.list'), `[Default Applications]\n${handlers}\n`);
  return async () => {
    const { readFileSync } = await import('node:fs');
    return readFileSync(log, 'utf8').split('\n').filter(Boolean);
  };
}

// Starts the program directly. `exited` resolves with { code, signal, stderr } once it ends.
export function startProgram({ env, args = [] } = {}) {
  const child = spawn(PROGRAM, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ code, signal, stderr }));
  });
  return { child, exited };
}

// Waits for `exited` at most `timeoutMs`; kills the program and fails when it takes longer.
export async function expectExit({ child, exited }, timeoutMs = 10000) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the program did not end within ${timeoutMs} ms`));
    }, timeoutMs);
  });
  try {
    return await Promise.race([exited, timeout]);
  } finally {
    clearTimeout(timer);
  }
}
