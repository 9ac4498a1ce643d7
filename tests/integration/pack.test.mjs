// vexbloom-pack: the archive it writes, the runtime copies it makes, and how those run.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { Runtime, cloudConfig, makeApp, runtimeBin, startRuntime, runtimeTracker } from './lib/runtime.mjs';
import { get } from './lib/http.mjs';
import { pack, packOrFail, parseArchive, tempDir, treeFiles } from './lib/bundle.mjs';

const track = runtimeTracker();

const fuseText = 'POSTJECT_SENTINEL_fce680ab2cc467b6e072b8b5df1996b2:';
const noteName = 'VEXBLOOMJS_RESOURCES_VEX';
const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const noteCount = (file) => execFileSync('readelf', ['-nW', file], { encoding: 'utf8' }).split(noteName).length - 1;

const appFiles = {
  'app/app.js': 'console.log("embedded");\n',
  'app/assets/logo.svg': '<svg/>',
  'index.html': '<p>embedded</p>',
};

// Where the runtime is asked to run from: holds no application files of its own.
function emptyRunDir(extra = {}) {
  const dir = tempDir();
  for (const [rel, content] of Object.entries(extra)) fs.writeFileSync(path.join(dir, rel), content);
  return dir;
}

function packRuntime(appDir, runtime = runtimeBin) {
  const output = path.join(tempDir('vexbloom-packed-'), 'app-runtime');
  packOrFail(['--app', appDir, '--runtime', runtime, '--output', output]);
  return output;
}

function withFuse(file, flag) {
  const bytes = fs.readFileSync(file);
  const at = bytes.indexOf(`${fuseText}1`);
  assert.ok(at >= 0, 'packed runtime has its fuse set');
  bytes[at + fuseText.length] = flag.charCodeAt(0);
  const copy = `${file}-fuse${flag}`;
  fs.writeFileSync(copy, bytes, { mode: 0o755 });
  return copy;
}

async function started(rt) {
  track(rt);
  await rt.authInfo(60000);
  return rt;
}

async function resMode(rt) {
  const globals = (await get(rt.port, '/__vexbloom_globals.js')).text;
  return globals.match(/VX_RESMODE\s*=\s*['"](\w+)['"]/)?.[1];
}

async function readResource(rt, p) {
  const client = await rt.connect();
  try {
    return await client.call('resources.readFile', { path: p });
  } finally {
    await client.close();
  }
}

describe('command line', () => {
  test('usage errors exit 2 with the usage text and write nothing', () => {
    const app = makeApp({ files: appFiles });
    const out = path.join(tempDir(), 'out');
    const cases = [
      [],
      ['--app'],
      ['--app', app],
      ['--app', app, '--runtime', runtimeBin],
      ['--app', app, '--output', out],
      ['--app', app, '--bundle', out, '--runtime', runtimeBin, '--output', out],
      ['--app', app, '--app', app, '--bundle', out],
      ['--bundle', out],
      ['--app', app, '--bundle', out, '--bogus'],
      ['--app=', '--bundle', out],
    ];
    for (const args of cases) {
      const result = pack(args);
      assert.equal(result.status, 2, `${args.join(' ')}: ${result.stderr}`);
      assert.match(result.stderr, /usage: vexbloom-pack/);
      assert.equal(fs.existsSync(out), false);
    }
    assert.equal(pack(['--help']).status, 0);
  });

  test('unusable inputs fail with a clear message and leave no output, not even a partial one', () => {
    const app = makeApp({ files: appFiles });
    const outDir = tempDir();
    const out = path.join(outDir, 'out');
    const notElf = path.join(outDir, 'not-elf');
    fs.writeFileSync(notElf, '#!/bin/sh\necho hi\n', { mode: 0o755 });
    const cases = [
      [['--app', path.join(app, 'missing'), '--bundle', out], /application directory .* does not exist/],
      [['--app', app, '--bundle', path.join(outDir, 'no/such/dir/out')], /cannot create/],
      [['--app', app, '--runtime', path.join(outDir, 'missing'), '--output', out], /not a readable file/],
      [['--app', app, '--runtime', notElf, '--output', out], /not an ELF executable/],
      [['--app', app, '--runtime', '/bin/true', '--output', out], /no resource fuse/],
    ];
    for (const [args, message] of cases) {
      const result = pack(args);
      assert.equal(result.status, 1, `${args.join(' ')}: ${result.stderr}`);
      assert.match(result.stderr, message);
    }
    assert.deepEqual(fs.readdirSync(outDir), ['not-elf']);
  });
});

describe('archive layout', () => {
  let archive, appDir;
  const big = Buffer.alloc(5 * 1024 * 1024 + 3, 7);

  before(() => {
    appDir = makeApp({
      config: cloudConfig(),
      files: { ...appFiles, 'big.bin': big, 'empty.txt': '', '.tmp/auth_info.json': '{"vxToken":"secret"}',
        '.storage/k.vexstorage': 'v', 'resources.vex': 'old', 'app/.hidden': 'kept' },
    });
    spawnSync('mkfifo', [path.join(appDir, 'app/pipe')]);
    const output = path.join(appDir, 'app/out.vex'); // inside the app: must not pack itself
    const result = packOrFail(['--app', appDir, '--bundle', output]);
    assert.match(result.stderr, /skipping .*pipe/);
    archive = parseArchive(fs.readFileSync(output));
  });

  test('header words, zero padding and the data area follow the asar layout', () => {
    const [sizePickle, headerPickle, payload, textLength] = archive.words;
    assert.equal(sizePickle, 4);
    assert.equal(payload, headerPickle - 4);
    assert.equal(headerPickle % 4, 0);
    assert.equal(headerPickle, 8 + Math.ceil(textLength / 4) * 4);
    assert.ok(archive.padding.every((b) => b === 0) && archive.padding.length < 4);
  });

  test('the tree holds exactly the application files, with offsets, sizes and integrity', () => {
    const files = treeFiles(archive.tree);
    assert.deepEqual(files.map(([p]) => p), ['/app/.hidden', '/app/app.js', '/app/assets/logo.svg', '/big.bin',
      '/empty.txt', '/index.html', '/vexbloom.config.json']);
    let expectedOffset = 0;
    for (const [p, entry] of files) {
      const content = fs.readFileSync(path.join(appDir, p));
      assert.equal(entry.size, content.length, p);
      assert.equal(entry.offset, String(expectedOffset), p);
      expectedOffset += content.length;
      assert.deepEqual(archive.data.subarray(Number(entry.offset), Number(entry.offset) + entry.size), content, p);
      assert.equal(entry.integrity.algorithm, 'SHA256');
      assert.equal(entry.integrity.blockSize, 4194304);
      assert.equal(entry.integrity.hash, sha256(content), p);
      const blocks = [];
      for (let at = 0; at < content.length || blocks.length === 0; at += 4194304) blocks.push(sha256(content.subarray(at, at + 4194304)));
      assert.deepEqual(entry.integrity.blocks, blocks, p);
    }
    assert.equal(archive.data.length, expectedOffset);
    assert.equal(archive.tree.files['.tmp'], undefined);
    assert.equal(archive.tree.files['.storage'], undefined);
    assert.equal(archive.tree.files['resources.vex'], undefined);
  });
});

describe('packed runtime', () => {
  let appDir, packed;

  before(() => {
    appDir = makeApp({ config: cloudConfig(), files: appFiles });
    packed = packRuntime(appDir);
  });

  test('carries one resource note and keeps the runtime file mode', () => {
    assert.equal(noteCount(packed), 1);
    assert.equal(fs.statSync(packed).mode & 0o777, fs.statSync(runtimeBin).mode & 0o777);
    const phdrs = execFileSync('readelf', ['-lW', packed], { encoding: 'utf8' });
    assert.match(phdrs, /PHDR/);
  });

  test('runs from its embedded archive where no resources.vex exists', async () => {
    const rt = await started(startRuntime({ bin: packed, appDir: emptyRunDir(), dirMode: false }));
    assert.equal(await resMode(rt), 'embedded');
    assert.equal((await readResource(rt, '/app/app.js')).returnValue, appFiles['app/app.js']);
    const client = await rt.connect();
    const files = (await client.call('resources.getFiles')).returnValue;
    assert.deepEqual(files, ['/app', '/app/app.js', '/app/assets', '/app/assets/logo.svg', '/index.html', '/vexbloom.config.json']);
    const out = tempDir('vexbloom-extract-');
    await client.call('resources.extractDirectory', { path: '/app', destination: out });
    assert.equal(fs.readFileSync(path.join(out, 'assets/logo.svg'), 'utf8'), appFiles['app/assets/logo.svg']);
    await client.close();
    await rt.stop();
  });

  test('runs when started through the dynamic loader directly', async () => {
    const loader = ['/lib64/ld-linux-x86-64.so.2', '/lib/ld-linux-aarch64.so.1'].find((f) => fs.existsSync(f));
    const runDir = emptyRunDir();
    const child = spawn(loader, [packed, `--path=${runDir}`], { cwd: runDir, stdio: ['ignore', 'pipe', 'pipe'] });
    const rt = await started(new Runtime(child, runDir));
    assert.equal(await resMode(rt), 'embedded');
    assert.equal((await readResource(rt, '/index.html')).returnValue, appFiles['index.html']);
    await rt.stop();
  });

  test('a copy with the fuse set back to 0 ignores its note', async () => {
    const unfused = withFuse(packed, '0');
    const bundleApp = makeApp({ config: cloudConfig(), files: { 'index.html': 'from resources.vex' } });
    const runDir = emptyRunDir();
    packOrFail(['--app', bundleApp, '--bundle', path.join(runDir, 'resources.vex')]);
    const rt = await started(startRuntime({ bin: unfused, appDir: runDir, dirMode: false }));
    assert.equal(await resMode(rt), 'bundle');
    assert.equal((await readResource(rt, '/index.html')).returnValue, 'from resources.vex');
    await rt.stop();

    const plainDir = makeApp({ config: cloudConfig(), files: { 'index.html': 'plain file' } });
    const plain = await started(startRuntime({ bin: unfused, appDir: plainDir, dirMode: false }));
    assert.equal(await resMode(plain), 'directory');
    assert.equal((await readResource(plain, '/index.html')).returnValue, 'plain file');
    await plain.stop();
  });

  test('--res-mode=bundle ignores the note', async () => {
    const bundleApp = makeApp({ config: cloudConfig(), files: { 'index.html': 'bundle wins' } });
    const runDir = emptyRunDir();
    packOrFail(['--app', bundleApp, '--bundle', path.join(runDir, 'resources.vex')]);
    const rt = await started(startRuntime({ bin: packed, appDir: runDir, dirMode: false, args: ['--res-mode=bundle'] }));
    assert.equal(await resMode(rt), 'bundle');
    assert.equal((await readResource(rt, '/index.html')).returnValue, 'bundle wins');
    await rt.stop();
  });

  test('re-packing replaces the archive: the result equals a fresh pack of the plain runtime', async () => {
    const second = makeApp({ config: cloudConfig(), files: { 'index.html': 'second version', 'more.js': 'x'.repeat(10000) } });
    const repacked = packRuntime(second, packed);
    const fresh = packRuntime(second, runtimeBin);
    assert.ok(fs.readFileSync(repacked).equals(fs.readFileSync(fresh)), 're-pack differs from a fresh pack');
    assert.equal(noteCount(repacked), 1);
    const inPlace = path.join(tempDir(), 'rt');
    fs.copyFileSync(repacked, inPlace);
    fs.chmodSync(inPlace, 0o755);
    packOrFail(['--app', second, '--runtime', inPlace, '--output', inPlace]);
    assert.ok(fs.readFileSync(inPlace).equals(fs.readFileSync(fresh)));
    const rt = await started(startRuntime({ bin: repacked, appDir: emptyRunDir(), dirMode: false }));
    assert.equal((await readResource(rt, '/index.html')).returnValue, 'second version');
    assert.equal((await readResource(rt, '/app/app.js')).error?.code, 'VE_RS_NOPATHE');
    await rt.stop();
  });

  // A sanitizer build brings its own memory checking, which cannot run under valgrind.
  const runtimeImage = fs.readFileSync(runtimeBin);
  const sanitized = runtimeImage.includes('__asan_init') || runtimeImage.includes('__tsan_init');
  const noValgrind = (!fs.existsSync('/usr/bin/valgrind') && 'no valgrind') || (sanitized && 'sanitizer build');
  test('runs cleanly under valgrind', { skip: noValgrind }, async () => {
    const runDir = emptyRunDir();
    const child = spawn('valgrind', ['-q', '--error-exitcode=99', packed, `--path=${runDir}`], { cwd: runDir, stdio: ['ignore', 'pipe', 'pipe'] });
    const rt = await started(new Runtime(child, runDir));
    assert.equal((await readResource(rt, '/app/app.js')).returnValue, appFiles['app/app.js']);
    await rt.stop();
    assert.doesNotMatch(rt.stderr, /Invalid (read|write)|uninitialised/);
  });
});

// Small programs of other link layouts carry the fuse and look for the note as the runtime does.
const probeSource = `
#define _GNU_SOURCE
#include <link.h>
#include <stdio.h>
#include <string.h>
static const char fuse[] = "${fuseText}0";
static int found(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
    if (ph->p_type != PT_NOTE) continue;
    const unsigned char *p = (const unsigned char *)(info->dlpi_addr + ph->p_vaddr), *end = p + ph->p_memsz;
    while (end - p >= 12) {
      unsigned n, d; memcpy(&n, p, 4); memcpy(&d, p + 4, 4);
      const unsigned char *name = p + 12, *desc = name + ((n + 3) & ~3u);
      if (n == 25 && memcmp(name, "${noteName}", 25) == 0) { *(unsigned *)data = d; return 1; }
      p = desc + ((d + 3) & ~3u);
    }
  }
  return 1;
}
int main(void) {
  unsigned size = 0;
  dl_iterate_phdr(found, &size);
  printf("fuse=%c note=%u\\n", ((const volatile char *)fuse)[51], size);
  return 0;
}
`;

describe('other executable layouts', { skip: spawnSync('cc', ['--version']).status !== 0 && 'no C compiler' }, () => {
  const dir = tempDir('vexbloom-probe-');
  const source = path.join(dir, 'probe.c');
  fs.writeFileSync(source, probeSource);
  const app = makeApp({ files: { 'a.txt': 'abc' } });

  for (const [name, flags] of [['pie', ['-pie', '-fPIE']], ['no-pie', ['-no-pie']], ['static', ['-static']], ['static-pie', ['-static-pie', '-fPIE']]]) {
    test(`${name}: runs packed, sees its fuse set and its note`, (t) => {
      const exe = path.join(dir, name);
      const built = spawnSync('cc', ['-O2', ...flags, '-o', exe, source], { encoding: 'utf8' });
      if (built.status !== 0) return t.skip(`cannot link ${name}: ${built.stderr.split('\n')[0]}`);
      assert.equal(execFileSync(exe, { encoding: 'utf8' }), 'fuse=0 note=0\n');
      const packedProbe = `${exe}-packed`;
      packOrFail(['--app', app, '--runtime', exe, '--output', packedProbe]);
      const archiveSize = parseArchiveSize(app);
      const expected = `fuse=1 note=${archiveSize}\n`;
      assert.equal(execFileSync(packedProbe, { encoding: 'utf8' }), expected);
      if (name === 'pie' || name === 'no-pie') {
        const loader = ['/lib64/ld-linux-x86-64.so.2', '/lib/ld-linux-aarch64.so.1'].find((f) => fs.existsSync(f));
        assert.equal(execFileSync(loader, [packedProbe], { encoding: 'utf8' }), expected);
      }
      packOrFail(['--app', app, '--runtime', packedProbe, '--output', `${packedProbe}2`]);
      assert.ok(fs.readFileSync(`${packedProbe}2`).equals(fs.readFileSync(packedProbe)));
      assert.equal(noteCount(packedProbe), 1);
    });
  }

  function parseArchiveSize(appDir) {
    const out = path.join(tempDir(), 'a.vex');
    packOrFail(['--app', appDir, '--bundle', out]);
    return fs.statSync(out).size;
  }
});
