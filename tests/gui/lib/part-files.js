// Exports to split and the part files a split leaves beside them, with the command-line
// split driver as the reference for what the program must write.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream, readdirSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const SPLIT_FILE = process.env.KESTRUNE_SPLIT_FILE;
export const MAKE_EXPORT = process.env.KESTRUNE_MAKE_EXPORT;

// Writes a synthetic export of at least `size` bytes (e.g. '120M') in the given layout.
export async function makeExport(layout, size, file) {
  const { stdout } = await run(MAKE_EXPORT, [layout, size, file]);
  return stdout.trim();
}

// Runs the split driver on `file`: { status, lines (progress texts in order), stderr }.
export async function splitWithDriver(file) {
  try {
    const { stdout, stderr } = await run(SPLIT_FILE, [file], { maxBuffer: 1 << 20 });
    return { status: 0, lines: stdout.split('\n').filter(Boolean), stderr };
  } catch (error) {
    if (typeof error.code !== 'number') throw error;
    return { status: error.code, lines: error.stdout.split('\n').filter(Boolean), stderr: error.stderr };
  }
}

async function sha256(file) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest('hex');
}

// The part files of `input` in its folder, in part order, each as { name, sha256 }.
export async function partFiles(input) {
  const folder = path.dirname(input);
  const stem = path.basename(input, path.extname(input));
  const pattern = new RegExp(`^${stem.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}_(\\d+)\\.xml$`);
  const names = readdirSync(folder)
    .map((name) => ({ name, match: pattern.exec(name) }))
    .filter(({ match }) => match)
    .sort((a, b) => Number(a.match[1]) - Number(b.match[1]))
    .map(({ name }) => name);
  const parts = [];
  for (const name of names) parts.push({ name, sha256: await sha256(path.join(folder, name)) });
  return parts;
}
