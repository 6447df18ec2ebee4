// The program's window as the X server sees it: finding it, its geometry and hints,
// screenshots, and closing it as its close box does.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function sleep(ms) {
  await new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls until `probe` yields a value other than undefined/null/false, or fails after `timeoutMs`.
export async function waitFor(what, probe, timeoutMs = 20000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

// The id of the visible top-level window whose title is exactly `title`.
export async function findWindow(title, timeoutMs = 20000) {
  return waitFor(`a window titled ${title}`, async () => {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch(() => ({
      stdout: '',
    }));
    const ids = stdout.split('\n').filter(Boolean);
    return ids.length > 0 ? ids[0] : undefined;
  }, timeoutMs);
}

// The ids of every visible window other than `exceptId`, e.g. a dialog that just opened.
export async function otherVisibleWindows(exceptId) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.*']).catch(() => ({ stdout: '' }));
  return stdout.split('\n').filter((id) => id && id !== String(exceptId));
}

export async function windowGeometry(id) {
  const { stdout } = await run('xwininfo', ['-id', String(id)]);
  const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
  };
}

export async function windowTitle(id) {
  const { stdout } = await run('xprop', ['-id', String(id), '_NET_WM_NAME']);
  const match = /= "(.*)"/.exec(stdout);
  return match ? match[1] : null;
}

// The window's WM_NORMAL_HINTS as xprop prints them: { minimum: {width, height} | null, ... }.
export async function normalHints(id) {
  const { stdout } = await run('xprop', ['-id', String(id), 'WM_NORMAL_HINTS']);
  const size = (label) => {
    const match = new RegExp(`program specified ${label} size: (\\d+) by (\\d+)`).exec(stdout);
    return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
  };
  return { minimum: size('minimum'), maximum: size('maximum'), text: stdout };
}

// The first icon of _NET_WM_ICON: { width, height, pixels } with pixels as 0xAARRGGBB numbers.
export async function windowIcon(id) {
  const { stdout } = await run('xprop', ['-id', String(id), '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON']);
  const numbers = stdout.slice(stdout.indexOf('=') + 1).split(',').map((n) => Number(n.trim()));
  const [width, height] = numbers;
  return { width, height, pixels: numbers.slice(2, 2 + width * height) };
}

export async function focusedWindow() {
  const { stdout } = await run('xdotool', ['getwindowfocus']);
  return stdout.trim();
}

export async function displaySize() {
  const { stdout } = await run('xdotool', ['getdisplaygeometry']);
  const [width, height] = stdout.trim().split(/\s+/).map(Number);
  return { width, height };
}

export async function resizeWindow(id, width, height) {
  await run('xdotool', ['windowsize', String(id), String(width), String(height)]);
}

export async function screenshot(file) {
  await run('import', ['-window', 'root', file]);
}

// One window's picture: the whole screen cropped to the window, which also shows the
// dialogs and overlays the page draws inside it.
export async function screenshotWindow(id, file) {
  const { x, y, width, height } = await windowGeometry(id);
  await run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', file]);
}

// Sends WM_DELETE_WINDOW, as the window's close box does.
export async function closeWithCloseBox(id) {
  const tool = process.env.KESTRUNE_CLOSE_WINDOW_TOOL;
  if (!tool) throw new Error('KESTRUNE_CLOSE_WINDOW_TOOL is not set');
  await run(tool, [String(id)]);
}

export async function xdotool(...args) {
  return run('xdotool', args.map(String));
}
