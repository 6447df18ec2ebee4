// The page's only way to the window shell. The shell's bridge script puts its script
// interface on the page as window.__kestrune before the page's own scripts run.

function bridge() {
  const shell = window.__kestrune
  if (!shell) throw new Error('window shell interface is missing')
  return shell
}

// Runs a back-end command; resolves with its JSON answer, rejects with the error text.
export async function invoke(command, args = {}) {
  return bridge().invoke(command, args)
}

// Calls handler({ event, payload }) for every event of that name sent to this window, in order.
export async function listen(event, handler) {
  return bridge().listen(event, handler)
}

// The system's open-file dialog; resolves with the chosen absolute path, or null on a cancel.
export async function openFileDialog(options) {
  return bridge().openFileDialog(options)
}

// Closes this window, which ends the program.
export async function closeWindow() {
  return bridge().closeWindow()
}
