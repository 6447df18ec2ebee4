// Answering GTK's own open-file dialog (GTK_USE_PORTAL=0) from the keyboard. The pauses
// matter: without them keys get lost.
import { otherVisibleWindows, sleep, waitFor, xdotool } from './x11.js';

// Waits for a dialog window beside `mainWindowId` and returns its id.
export async function waitForDialog(mainWindowId, timeoutMs = 15000) {
  return waitFor('the file dialog', async () => {
    const others = await otherVisibleWindows(mainWindowId);
    return others.length > 0 ? others[others.length - 1] : undefined;
  }, timeoutMs);
}

// Types `filePath` into the dialog's location field and accepts it.
export async function chooseFile(mainWindowId, filePath) {
  const dialog = await waitForDialog(mainWindowId);
  await sleep(500);
  await xdotool('windowfocus', '--sync', dialog);
  await xdotool('key', 'ctrl+l');
  await sleep(300);
  await xdotool('key', 'ctrl+a');
  await xdotool('type', '--delay', 30, filePath);
  await sleep(300);
  await xdotool('key', 'Return');
}

// Closes the dialog without a choice.
export async function cancelDialog(mainWindowId) {
  const dialog = await waitForDialog(mainWindowId);
  await sleep(500);
  await xdotool('windowfocus', '--sync', dialog);
  await xdotool('key', 'Escape');
}
