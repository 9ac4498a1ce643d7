// Resource archives for tests: made by the real packer, read back here to check the layout.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeApp, packBin } from './runtime.mjs';

export function tempDir(prefix = 'vexbloom-run-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Runs vexbloom-pack with the given arguments; never hangs a test run.
export function pack(args) {
  const result = spawnSync(packBin, args, { encoding: 'utf8', timeout: 60000 });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

export function packOrFail(args) {
  const result = pack(args);
  if (result.status !== 0) throw new Error(`vexbloom-pack ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
  return result;
}

// An app directory packed into the resources.vex of a fresh directory holding nothing else,
// so every file the runtime reads must come from the archive.
export function bundleDir(appOptions) {
  const appDir = makeApp(appOptions);
  const runDir = tempDir();
  packOrFail(['--app', appDir, '--bundle', path.join(runDir, 'resources.vex')]);
  return { appDir, runDir };
}

// Splits an archive into its four header words, the file tree and the data area.
export function parseArchive(buffer) {
  const words = [0, 4, 8, 12].map((at) => buffer.readUInt32LE(at));
  const [, headerPickle, , textLength] = words;
  const text = buffer.subarray(16, 16 + textLength).toString('utf8');
  return {
    words,
    padding: buffer.subarray(16 + textLength, headerPickle + 8),
    tree: JSON.parse(text),
    data: buffer.subarray(headerPickle + 8),
  };
}

// Every file entry of a tree as [path, entry], depth first in key order.
export function treeFiles(node, prefix = '') {
  return Object.entries(node.files).flatMap(([name, child]) =>
    child.files ? treeFiles(child, `${prefix}/${name}`) : [[`${prefix}/${name}`, child]]);
}
