// vexbloom-pack package: the .deb, .rpm and .tar.gz built from the markdown editor example, checked
// with the packaging tools and validators themselves, and the .deb installed into a throwaway root.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { before, describe, test } from 'node:test';
import { repoRoot, runtimeBin, runtimeTracker, startRuntime } from './lib/runtime.mjs';
import { get } from './lib/http.mjs';
import { pack, tempDir } from './lib/bundle.mjs';
import { crc32 } from './lib/png.mjs';

const track = runtimeTracker();
const appId = 'js.vexbloom.example.markdown_editor';
const name = 'markdown-editor';

// The program each check needs and the Debian package that has it.
const tools = {
  'dpkg-deb': 'dpkg', rpm: 'rpm', lintian: 'lintian', 'desktop-file-validate': 'desktop-file-utils',
  appstreamcli: 'appstream', tar: 'tar',
};

function run(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: 'utf8', timeout: 120000, ...options });
  if (result.error?.code === 'ENOENT') {
    assert.fail(`${program} is not installed: apt-get install ${tools[program] ?? program}`);
  }
  return result;
}

function runOk(program, args, options) {
  const result = run(program, args, options);
  assert.equal(result.status, 0, `${program} ${args.join(' ')} failed: ${result.stdout}${result.stderr}`);
  return result.stdout;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A square RGBA PNG whose columns left of edge are transparent black and the rest opaque red.
const iconEdge = 240;
function iconPng(size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const pixel = (x) => (x < iconEdge ? [0, 0, 0, 0] : [255, 0, 0, 255]);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, (_, x) => pixel(x)).flat())]);
  const pixels = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(pixels)), chunk('IEND', Buffer.alloc(0))]);
}

// Decodes an 8-bit RGBA PNG without interlacing (what the packer writes) into rows of pixels.
function readRgbaPng(file) {
  const bytes = fs.readFileSync(file);
  const width = bytes.readUInt32BE(16), height = bytes.readUInt32BE(20);
  assert.deepEqual([...bytes.subarray(24, 29)], [8, 6, 0, 0, 0], `${file} is 8-bit RGBA`);
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    if (bytes.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const data = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const rows = [];
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = data[y * (stride + 1)];
    const line = Buffer.from(data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? line[i - 4] : 0, b = previous[i], c = i >= 4 ? previous[i - 4] : 0;
      const paeth = () => {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      };
      const predictor = [0, a, b, (a + b) >> 1, filter === 4 ? paeth() : 0][filter];
      line[i] = (line[i] + predictor) & 0xff;
    }
    rows.push(Array.from({ length: width }, (_, x) => [...line.subarray(x * 4, x * 4 + 4)]));
    previous = line;
  }
  return { width, height, rows };
}

const packageSection = {
  summary: 'Write Markdown with a live preview',
  description: 'A small editor for Markdown files that shows the rendered page beside the text.\n\nIt is one of the example apps.',
  maintainer: 'Jo Example <jo@example.org>',
  license: 'MIT',
  homepage: 'https://example.org/markdown-editor',
  categories: ['Office'],
};

// A copy of the example with an icon and a package section; extra replaces members of the section.
function exampleApp(extra = {}) {
  const appDir = path.join(tempDir('vexbloom-pkgapp-'), 'app');
  fs.cpSync(path.join(repoRoot, 'examples/markdown-editor'), appDir, { recursive: true });
  const configFile = path.join(appDir, 'vexbloom.config.json');
  const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  config.modes.window.icon = '/icon.png';
  config.package = { ...packageSection, ...extra };
  fs.writeFileSync(configFile, JSON.stringify(config, null, 2));
  fs.writeFileSync(path.join(appDir, 'icon.png'), iconPng(512));
  fs.writeFileSync(path.join(appDir, 'LICENSE'), 'MIT License\n\nPermission is hereby granted, free of charge.\n');
  return appDir;
}

function buildPackage(appDir, format, outDir = tempDir('vexbloom-pkgout-')) {
  const output = path.join(outDir, `out.${format}`);
  const result = pack(['package', '--app', appDir, '--runtime', runtimeBin, '--format', format, '--output', output]);
  return { ...result, output, outDir };
}

const iconSizes = [16, 32, 48, 64, 128, 256, 512];
const expectedFiles = [
  `/usr/bin/${name}`,
  `/usr/share/applications/${appId}.desktop`,
  `/usr/share/metainfo/${appId}.metainfo.xml`,
  `/usr/share/man/man1/${name}.1.gz`,
  ...iconSizes.map((n) => `/usr/share/icons/hicolor/${n}x${n}/apps/${appId}.png`),
];

// The desktop entry, metainfo and icons of an unpacked tree pass their validators.
function checkDesktopFiles(root) {
  const entry = path.join(root, `usr/share/applications/${appId}.desktop`);
  assert.equal(runOk('desktop-file-validate', [entry]), '', 'desktop-file-validate has no complaint');
  const text = fs.readFileSync(entry, 'utf8');
  assert.match(text, new RegExp(`^Exec=${name} %U$`, 'm'));
  assert.match(text, new RegExp(`^Icon=${appId}$`, 'm'));
  assert.match(text, /^Categories=Office;$/m);
  const metainfo = path.join(root, `usr/share/metainfo/${appId}.metainfo.xml`);
  runOk('appstreamcli', ['validate', '--no-net', metainfo]);
  assert.match(fs.readFileSync(metainfo, 'utf8'), /<project_license>MIT<\/project_license>/);
  // Scaled by area: transparent pixels lend no colour, so the edge column is red at partial alpha.
  for (const n of iconSizes) {
    const icon = readRgbaPng(path.join(root, `usr/share/icons/hicolor/${n}x${n}/apps/${appId}.png`));
    assert.deepEqual([icon.width, icon.height], [n, n]);
    for (const [x, [r, g, b, alpha]] of icon.rows[n >> 1].entries()) {
      const covered = Math.min(1, Math.max(0, (x + 1) - (iconEdge * n) / 512));
      assert.ok(Math.abs(alpha - covered * 255) <= 1, `${n}px: alpha ${alpha} at x=${x}`);
      if (alpha > 0) assert.deepEqual([r, g, b], [255, 0, 0], `${n}px: colour at x=${x}`);
    }
  }
}

describe('vexbloom-pack package', () => {
  const built = {};
  before(() => {
    const appDir = exampleApp();
    for (const format of ['deb', 'rpm', 'tar.gz']) {
      built[format] = buildPackage(appDir, format);
      assert.equal(built[format].status, 0, `${format}: ${built[format].stderr}`);
    }
  });

  test('the .deb declares its metadata and dependencies and holds the desktop files', () => {
    const deb = built.deb.output;
    const field = (key) => runOk('dpkg-deb', ['-f', deb, key]).trim();
    assert.equal(field('Package'), name);
    assert.equal(field('Version'), '1.0.0-1');
    assert.equal(field('Maintainer'), packageSection.maintainer);
    assert.equal(field('Homepage'), packageSection.homepage);
    const depends = field('Depends').split(/,\s*/);
    for (const wanted of ['libwebkit2gtk-4.1-0 | libwebkit2gtk-4.0-37', 'libgtk-3-0', 'zenity | kdialog']) {
      assert.ok(depends.includes(wanted), `Depends has ${wanted}: ${depends}`);
    }
    assert.ok(depends.some((d) => d.startsWith('libc6 ')), `the linked libraries are declared: ${depends}`);
    assert.match(runOk('dpkg-deb', ['-I', deb]), /Description: Write Markdown with a live preview\n  A small editor[^]*\n  \.\n  It is one of the example apps\.\n/);
    const listed = runOk('dpkg-deb', ['-c', deb]).split('\n').map((line) => line.split(/\s+/).pop().replace(/^\./, ''));
    for (const file of [...expectedFiles, `/usr/share/doc/${name}/copyright`, `/usr/share/doc/${name}/changelog.Debian.gz`]) {
      assert.ok(listed.includes(file), `the .deb has ${file}`);
    }
    const root = tempDir('vexbloom-debx-');
    runOk('dpkg-deb', ['-x', deb, root]);
    checkDesktopFiles(root);
  });

  test('lintian finds no errors in the .deb', () => {
    const result = run('lintian', ['--tag-display-limit', '0', built.deb.output]);
    const errors = result.stdout.split('\n').filter((line) => line.startsWith('E:'));
    assert.deepEqual(errors, [], result.stdout + result.stderr);
  });

  test('the .rpm requires the web view, GTK, a dialog program and its linked libraries', () => {
    const rpm = built.rpm.output;
    const requires = runOk('rpm', ['-qp', '--requires', rpm]).split('\n');
    for (const wanted of ['(libwebkit2gtk-4.1.so.0()(64bit) or libwebkit2gtk-4.0.so.37()(64bit))',
      'libgtk-3.so.0()(64bit)', '(zenity or kdialog)', 'libc.so.6()(64bit)']) {
      assert.ok(requires.includes(wanted), `Requires has ${wanted}`);
    }
    const info = runOk('rpm', ['-qp', '--queryformat', '%{NAME} %{VERSION}-%{RELEASE} %{LICENSE} %{URL}', rpm]);
    assert.equal(info, `${name} 1.0.0-1 MIT ${packageSection.homepage}`);
    assert.deepEqual(runOk('rpm', ['-qpl', rpm]).trim().split('\n').sort(), [...expectedFiles].sort());
  });

  test('the .tar.gz is one directory laid out as installed, with a README', () => {
    const entries = runOk('tar', ['-tzf', built['tar.gz'].output]).trim().split('\n');
    assert.ok(entries.every((entry) => entry.startsWith(`${name}/`)), entries.join('\n'));
    for (const file of ['README', ...expectedFiles.map((f) => f.slice(1))]) {
      assert.ok(entries.includes(`${name}/${file}`), `the archive has ${file}`);
    }
    const root = tempDir('vexbloom-tarx-');
    runOk('tar', ['-xzf', built['tar.gz'].output, '-C', root]);
    checkDesktopFiles(path.join(root, name));
  });

  // dpkg --root with an admin directory of its own: the package's dependencies are not in that
  // root, hence --force-depends.
  test('the .deb installs into a throwaway root and its program serves the app in cloud mode', async () => {
    const root = tempDir('vexbloom-root-');
    const admin = path.join(root, 'var/lib/dpkg');
    for (const dir of ['info', 'updates', 'triggers']) fs.mkdirSync(path.join(admin, dir), { recursive: true });
    for (const file of ['status', 'available']) fs.writeFileSync(path.join(admin, file), '');
    runOk('dpkg', ['--root', root, '--force-depends', '--log=/dev/null', '-i', built.deb.output]);
    assert.match(runOk('dpkg', ['--root', root, '-s', name]), /Status: install ok installed/);
    const program = path.join(root, 'usr/bin', name);
    const home = tempDir('vexbloom-home-');
    const env = { HOME: home, XDG_DATA_HOME: path.join(home, 'data') };
    const rt = track(startRuntime({ bin: program, dirMode: false, cwd: home, env, args: ['--mode=cloud', '--export-auth-info'] }));
    rt.dataPath = path.join(env.XDG_DATA_HOME, appId);
    await rt.authInfo(60000);
    const page = await get(rt.port, '/');
    assert.equal(page.status, 200);
    const index = fs.readFileSync(path.join(repoRoot, 'examples/markdown-editor/www/index.html'), 'utf8');
    const title = index.match(/<title>.*<\/title>/)[0];
    assert.ok(page.text.includes(title), `the page is the example's: ${page.text.slice(0, 300)}`);
  });
});

describe('vexbloom-pack package refuses a bad package section', () => {
  const cases = [
    { what: 'a newline in the summary', extra: { summary: 'one\nDepends: evil' }, message: /package\.summary must be one line/ },
    { what: 'an invalid name', extra: { name: 'Bad_Name' }, message: /package\.name "Bad_Name" is not a valid package name/ },
    { what: 'a version with a space', extra: { version: '1.0 beta' }, message: /package\.version "1\.0 beta" is not a package version/ },
    { what: 'a maintainer without a mail address', extra: { maintainer: 'Jo' }, message: /package\.maintainer must read/ },
    { what: 'no licence', extra: { license: undefined }, message: /package\.license is required/ },
    { what: 'an unknown category', extra: { categories: ['Fun'] }, message: /"Fun" is not a main category; use one of AudioVideo/ },
    { what: 'a homepage that is not a web address', extra: { homepage: 'javascript:alert(1)' }, message: /package\.homepage must be an http/ },
  ];
  for (const { what, extra, message } of cases) {
    test(`${what}: a clear error and no output`, () => {
      const appDir = exampleApp(extra);
      const result = buildPackage(appDir, 'deb');
      assert.equal(result.status, 1, result.stdout + result.stderr);
      assert.match(result.stderr, message);
      assert.deepEqual(fs.readdirSync(result.outDir), []);
    });
  }

  test('an unknown format is a usage error', () => {
    const result = pack(['package', '--app', exampleApp(), '--runtime', runtimeBin, '--format', 'zip']);
    assert.equal(result.status, 2);
    assert.match(result.stderr, /unknown format "zip"; use deb, rpm or tar\.gz/);
  });
});
