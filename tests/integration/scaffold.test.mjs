// vexbloom-pack init: the app directories it writes, and that they run, compile and pack as written.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { bound, packBin, repoRoot, runtimeBin, startRuntime, waitFor } from './lib/runtime.mjs';
import { get } from './lib/http.mjs';
import { pack, packOrFail, tempDir as makeTempDir } from './lib/bundle.mjs';
import { startWindowManager, windowOf, windowProperty } from './lib/window-harness.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';
import { crc32 } from './lib/png.mjs';

await usePrivateDisplay();

const here = path.dirname(new URL(import.meta.url).pathname);
const tsc = path.join(here, 'node_modules/.bin/tsc');
const clientDir = path.join(repoRoot, 'client');

const commonFiles = ['vexbloom.config.json', 'vexbloom.config.schema.json', 'www/icon.png', 'www/index.html', 'www/main.js', 'www/style.css'];
const templates = {
  vanilla: commonFiles,
  typescript: [...commonFiles, '.gitignore', 'src/main.ts', 'tsconfig.json', 'types/vexbloom.d.mts', 'types/vexbloom.d.ts'],
};

const running = new Set();
const temporary = [];
after(async () => {
  await Promise.all([...running].map((rt) => rt.stop()));
  for (const dir of temporary) fs.rmSync(dir, { recursive: true, force: true });
});

function tempDir(prefix) {
  const dir = makeTempDir(prefix);
  temporary.push(dir);
  return dir;
}

function start(options) {
  const rt = startRuntime(options);
  running.add(rt);
  rt.exited.then(() => running.delete(rt));
  return rt;
}

function listFiles(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const rel = prefix + entry.name;
    return entry.isDirectory() ? listFiles(path.join(dir, entry.name), `${rel}/`) : [rel];
  }).sort();
}

function scaffold(template, name = 'hello-app') {
  const dir = path.join(tempDir('vexbloom-init-'), name);
  packOrFail(['init', dir, ...(template ? ['--template', template] : [])]);
  return dir;
}

const readConfig = (dir) => JSON.parse(fs.readFileSync(path.join(dir, 'vexbloom.config.json'), 'utf8'));

// Checks the PNG signature, every chunk's CRC and that the image data inflates to the size the
// header announces; answers the header.
function checkPng(file) {
  const data = fs.readFileSync(file);
  assert.equal(data.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', `${file} has no PNG signature`);
  const chunks = [];
  for (let at = 8; at < data.length;) {
    const length = data.readUInt32BE(at);
    const typed = data.subarray(at + 4, at + 8 + length);
    assert.equal(data.readUInt32BE(at + 8 + length), crc32(typed), `CRC of chunk ${chunks.length}`);
    chunks.push({ type: typed.subarray(0, 4).toString('ascii'), body: typed.subarray(4) });
    at += 12 + length;
  }
  assert.equal(chunks[0].type, 'IHDR');
  assert.equal(chunks.at(-1).type, 'IEND');
  const ihdr = chunks[0].body;
  const header = { width: ihdr.readUInt32BE(0), height: ihdr.readUInt32BE(4), depth: ihdr[8], colour: ihdr[9] };
  assert.deepEqual([header.depth, header.colour], [8, 6], '8-bit RGBA');
  const pixels = zlib.inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.body)));
  assert.equal(pixels.length, header.height * (1 + header.width * 4));
  return header;
}

describe('the files init writes', () => {
  for (const [template, files] of Object.entries(templates)) {
    test(`${template}: a complete app with its configuration, schema and icon`, () => {
      const dir = scaffold(template);
      assert.deepEqual(listFiles(dir), [...files].sort());
      const config = readConfig(dir);
      assert.equal(config.$schema, './vexbloom.config.schema.json');
      assert.deepEqual(fs.readFileSync(path.join(dir, 'vexbloom.config.schema.json')),
        fs.readFileSync(path.join(repoRoot, 'src/settings/vexbloom.config.schema.json')));
      assert.equal(config.applicationId, 'js.vexbloom.hello_app');
      assert.deepEqual(
        [config.defaultMode, config.documentRoot, config.url, config.port, config.enableServer, config.enableNativeAPI],
        ['window', '/www/', '/', 0, true, true]);
      assert.deepEqual([config.tokenSecurity, config.dataLocation, config.storageLocation], ['one-time', 'system', 'system']);
      assert.equal(config.modes.window.title, 'Hello App');
      assert.equal(config.modes.window.icon, '/www/icon.png');
      assert.deepEqual(checkPng(path.join(dir, config.modes.window.icon)), { width: 128, height: 128, depth: 8, colour: 6 });

      // What the script calls is allowed; running programs is not.
      const allowed = (method) => config.nativeAllowList.includes(method) || config.nativeAllowList.includes(`${method.split('.')[0]}.*`);
      for (const method of ['storage.getData', 'storage.setData', 'os.showMessageBox']) assert.ok(allowed(method), method);
      for (const method of ['os.execCommand', 'os.spawnProcess', 'filesystem.readFile']) assert.ok(!allowed(method), method);

      const index = fs.readFileSync(path.join(dir, 'www/index.html'), 'utf8');
      assert.match(index, /<title>Hello App<\/title>/);
      for (const file of files) assert.doesNotMatch(fs.readFileSync(path.join(dir, file), 'latin1'), /\{\{\w+\}\}/, file);
    });
  }

  test('vanilla is the default template and loads the library the runtime serves', () => {
    const dir = scaffold(undefined);
    assert.deepEqual(listFiles(dir), [...templates.vanilla].sort());
    assert.match(fs.readFileSync(path.join(dir, 'www/index.html'), 'utf8'), /<script src="\/vexbloom\.js"><\/script>/);
    assert.ok(!fs.existsSync(path.join(dir, 'www/vexbloom.js')), 'the app ships no copy of the library');
  });

  test('typescript carries the typings and a tsconfig that compiles src into www', () => {
    const dir = scaffold('typescript');
    for (const name of ['vexbloom.d.ts', 'vexbloom.d.mts']) {
      assert.deepEqual(fs.readFileSync(path.join(dir, 'types', name)), fs.readFileSync(path.join(clientDir, name)), name);
    }
    const { compilerOptions } = JSON.parse(fs.readFileSync(path.join(dir, 'tsconfig.json'), 'utf8'));
    assert.deepEqual([compilerOptions.strict, compilerOptions.rootDir, compilerOptions.outDir], [true, 'src', 'www']);
    assert.match(fs.readFileSync(path.join(dir, 'src/main.ts'), 'utf8'), /from '\/vexbloom\.mjs'/);
  });

  test('the id and title come from the directory name, escaped for each file', () => {
    const rows = [
      ['hello-app', 'js.vexbloom.hello_app', 'Hello App'],
      ['My  Notes', 'js.vexbloom.my_notes', 'My Notes'],
      ['todo_list.v2', 'js.vexbloom.todo_list_v2', 'Todo List V2'],
      ['2048', 'js.vexbloom.app_2048', '2048'],
      ['Ünïcode', 'js.vexbloom.n_code', 'Ünïcode'],
      ['<b>"Tom" & \'Jerry\'<b>', 'js.vexbloom.b_tom_jerry_b', '<b>"Tom" & \'Jerry\'<b>'],
      ['...', 'js.vexbloom.app', 'App'],
      ['a'.repeat(100), `js.vexbloom.${'a'.repeat(64)}`, `A${'a'.repeat(99)}`],
    ];
    const unescape = (html) => html.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
    for (const [name, id, title] of rows) {
      const dir = scaffold('vanilla', name);
      const config = readConfig(dir);
      assert.deepEqual([config.applicationId, config.modes.window.title], [id, title], name);
      const index = fs.readFileSync(path.join(dir, 'www/index.html'), 'utf8');
      const shown = index.match(/<title>([^<]*)<\/title>/)?.[1];
      assert.equal(unescape(shown), title, name);
    }
  });

  test('a directory name that is not UTF-8 still gives valid JSON and HTML', () => {
    const parent = tempDir('vexbloom-init-');
    const result = spawnSync('bash', ['-c', 'exec "$0" init "bad"$\'\\xff\'"name"', packBin], { cwd: parent, encoding: 'utf8', timeout: 60000 });
    assert.equal(result.status, 0, result.stderr);
    const [dir] = fs.readdirSync(parent, { encoding: 'buffer' });
    const inApp = (rel) => Buffer.concat([Buffer.from(`${parent}/`), dir, Buffer.from(`/${rel}`)]);
    const strictText = (rel) => new TextDecoder('utf-8', { fatal: true }).decode(fs.readFileSync(inApp(rel)));
    const config = JSON.parse(strictText('vexbloom.config.json'));
    assert.deepEqual([config.applicationId, config.modes.window.title], ['js.vexbloom.bad_name', 'Bad\ufffdname']);
    assert.equal(strictText('www/index.html').match(/<title>(.*)<\/title>/)[1], 'Bad\ufffdname');
  });

  test('a trailing slash, a relative path and "." name the directory itself', () => {
    const parent = tempDir('vexbloom-init-');
    fs.mkdirSync(path.join(parent, 'dot-app'));
    const cases = [
      [['init', 'slash-app/'], parent, 'slash-app', 'js.vexbloom.slash_app'],
      [['init', 'nested/deeper/rel-app'], parent, 'nested/deeper/rel-app', 'js.vexbloom.rel_app'],
      [['init', '.'], path.join(parent, 'dot-app'), 'dot-app', 'js.vexbloom.dot_app'],
    ];
    for (const [args, cwd, dir, id] of cases) {
      const result = spawnSync(packBin, args, { cwd, encoding: 'utf8', timeout: 60000 });
      assert.equal(result.status, 0, result.stderr);
      assert.equal(readConfig(path.join(parent, dir)).applicationId, id);
      assert.match(result.stdout, /\n {2}vexbloom --path=\S+ --load-dir-res\n/);
    }
  });

  test('the report names the app and gives the commands to run it, quoted for the shell', () => {
    const parent = tempDir('vexbloom-init-');
    const rows = [
      [['init', 'eq-app', '--template=typescript'], 'eq-app', `vexbloom-pack: wrote the typescript app "Eq App" (js.vexbloom.eq_app) to eq-app, 11 files

Run it:
  vexbloom --path=eq-app --load-dir-res
Compile src/main.ts into www/main.js whenever it changes:
  npx -p typescript tsc --watch -p eq-app
`],
      [['init', "it's mine"], "it's mine", `vexbloom-pack: wrote the vanilla app "It's Mine" (js.vexbloom.it_s_mine) to it's mine, 6 files

Run it:
  vexbloom --path='it'\\''s mine' --load-dir-res
`],
    ];
    for (const [args, dir, report] of rows) {
      const result = spawnSync(packBin, args, { cwd: parent, encoding: 'utf8', timeout: 60000 });
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout, report);
      assert.equal(result.stderr, '');
      assert.deepEqual(listFiles(path.join(parent, dir)), [...templates[args[2] ? 'typescript' : 'vanilla']].sort());
    }
  });
});

describe('what init refuses', () => {
  test('bad command lines and occupied directories: a clear error, a non-zero status, nothing written', () => {
    const parent = tempDir('vexbloom-init-');
    fs.mkdirSync(path.join(parent, 'full'));
    fs.writeFileSync(path.join(parent, 'full/keep.txt'), 'mine');
    fs.writeFileSync(path.join(parent, 'file'), 'a file');
    const at = (name) => path.join(parent, name);
    const cases = [
      [['init'], 2, /^vexbloom-pack: init needs the directory to write the app into\n\nusage: /],
      [['init', '--template', 'vanilla'], 2, /init needs the directory to write the app into/],
      [['init', at('new'), '--template', 'react'], 2, /^vexbloom-pack: unknown template "react"; the templates are vanilla, typescript\n/],
      [['init', at('new'), '--template=REACT'], 2, /unknown template "REACT"/],
      [['init', at('new'), '--template'], 2, /--template needs a value: vanilla, typescript/],
      [['init', at('new'), '--template', 'vanilla', '--template', 'typescript'], 2, /--template is given twice/],
      [['init', at('new'), at('other')], 2, /init takes one directory/],
      [['init', at('new'), '--force'], 2, /unknown option --force/],
      [['init', at('full')], 1, /^vexbloom-pack: \S+full is not empty; choose a new or empty directory for the app\n$/],
      [['init', at('file')], 1, /^vexbloom-pack: \S+file exists and is not a directory; choose a new directory for the app\n$/],
      [['init', at('file/sub')], 1, /^vexbloom-pack: \S+file exists and is not a directory; choose a new directory for the app\n$/],
    ];
    const before = listFiles(parent);
    for (const [args, status, message] of cases) {
      const result = pack(args);
      assert.equal(result.status, status, `${args.join(' ')}: ${result.stderr}`);
      assert.match(result.stderr, message, args.join(' '));
      assert.equal(result.stdout, '', args.join(' '));
      assert.deepEqual(listFiles(parent), before, args.join(' '));
    }
    assert.equal(fs.readFileSync(at('full/keep.txt'), 'utf8'), 'mine');
  });

  test('a write that fails halfway takes back every file and directory it made', () => {
    const parent = tempDir('vexbloom-init-');
    // Files up to 2 KiB: the configuration fits, the icon does not. With SIGXFSZ ignored the
    // oversized write fails with EFBIG instead of ending the process.
    const script = 'trap "" XFSZ; ulimit -f 2; exec "$0" init nested/app';
    const result = spawnSync('bash', ['-c', script, packBin], { cwd: parent, encoding: 'utf8', timeout: 60000 });
    assert.equal(result.status, 1, result.stderr);
    assert.equal(result.stderr, 'vexbloom-pack: cannot write nested/app/www/icon.png: File too large\n');
    assert.deepEqual(fs.readdirSync(parent), []);
  });

  test('an empty directory is used; the packing command line is unchanged', () => {
    const dir = tempDir('vexbloom-init-empty-');
    packOrFail(['init', dir]);
    assert.deepEqual(listFiles(dir), [...templates.vanilla].sort());
    const usage = pack([]);
    assert.equal(usage.status, 2);
    assert.match(usage.stderr, /--app is required/);
    const help = pack(['--help']);
    assert.match(help.stdout, /\n {7}vexbloom-pack init <dir> \[--template vanilla\|typescript\]\n/);
    assert.deepEqual(pack(['init', '--help']), help);
  });
});

describe('TypeScript', () => {
  test('tsc --strict compiles the app with no errors, to exactly the www/main.js written', () => {
    const dir = scaffold('typescript');
    const written = fs.readFileSync(path.join(dir, 'www/main.js'), 'utf8');
    fs.rmSync(path.join(dir, 'www/main.js'));
    const result = spawnSync(tsc, ['--strict', '-p', dir], { encoding: 'utf8', timeout: bound(120000) });
    assert.equal(result.status, 0, result.stdout + result.stderr);
    assert.equal(result.stdout, '');
    assert.equal(fs.readFileSync(path.join(dir, 'www/main.js'), 'utf8'), written);
  });

  test('the library import resolves to the typings: a misspelt method does not compile', () => {
    const dir = scaffold('typescript');
    fs.appendFileSync(path.join(dir, 'src/main.ts'), "storage.getDta('visits');\n");
    const result = spawnSync(tsc, ['--strict', '--noEmit', '-p', dir], { encoding: 'utf8', timeout: bound(120000) });
    assert.notEqual(result.status, 0);
    assert.match(result.stdout, /src\/main\.ts\(\d+,\d+\): error TS2551: Property 'getDta' does not exist/);
  });
});

// A cloud-mode run of a scaffolded app as written: its data lives in the user's data directory.
// A packed executable runs from runDir, an empty directory.
async function startScaffolded(dir, { bin = runtimeBin, runDir } = {}) {
  const dataHome = tempDir('vexbloom-init-home-');
  const rt = start({
    appDir: runDir || dir,
    bin,
    dirMode: !runDir,
    args: ['--mode=cloud', '--export-auth-info'],
    env: { HOME: dataHome, XDG_DATA_HOME: dataHome },
  });
  rt.dataPath = path.join(dataHome, readConfig(dir).applicationId);
  await rt.authInfo(bound(30000));
  return rt;
}

const problemLines = (rt) => `${rt.stdout}${rt.stderr}`.split('\n').filter((line) => /^(ERROR|WARNING)\b/.test(line));

describe('the scaffolded app in Chromium', () => {
  let browser;
  before(async () => {
    const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    browser = await chromium.launch({ executablePath, args: ['--disable-gpu', '--no-first-run', '--disable-background-networking'] });
  });
  after(async () => { await browser?.close(); });

  for (const template of Object.keys(templates)) {
    test(`${template}: runs as written, greets, counts visits in storage, shows its icon`, async () => {
      const dir = scaffold(template);
      const rt = await startScaffolded(dir);
      const page = await browser.newPage();
      page.setDefaultTimeout(bound(30000));
      try {
        await page.goto(rt.url('/'));
        await page.waitForFunction(() => document.getElementById('greeting').textContent === 'Hello from Hello App!');
        await page.waitForFunction(() => document.getElementById('visits').textContent === 'This is your first visit.');
        assert.equal(await page.evaluate(() => document.querySelector('main img').naturalWidth), 128, 'the icon decodes');

        await page.reload(); // same tab: its one-time token carries on
        await page.waitForFunction(() => document.getElementById('visits').textContent === 'You have opened this page 2 times.');
        const client = await rt.connect();
        assert.deepEqual(await client.call('storage.getData', { key: 'visits' }), { success: true, returnValue: '2' });
        await client.close();

        const refused = await page.evaluate(() => Vexbloom.os.execCommand('true').then(() => null, (e) => e.code));
        assert.equal(refused, 'VE_RT_NATPRME');
        assert.deepEqual(problemLines(rt), []);
      } finally {
        await page.close();
        await rt.stop();
      }
    });
  }
});

describe('the scaffolded app packed', () => {
  for (const template of Object.keys(templates)) {
    test(`${template}: packs with the pack command and the executable serves the app`, async () => {
      const dir = scaffold(template);
      const output = path.join(tempDir('vexbloom-init-packed-'), 'hello-app');
      packOrFail(['--app', dir, '--runtime', runtimeBin, '--output', output]);
      const rt = await startScaffolded(dir, { bin: output, runDir: tempDir('vexbloom-init-run-') });
      try {
        const index = await get(rt.port, '/');
        assert.equal(index.status, 200);
        assert.match(index.text, /<title>Hello App<\/title>/);
        const icon = await get(rt.port, '/icon.png');
        assert.deepEqual(icon.body, fs.readFileSync(path.join(dir, 'www/icon.png')));
        assert.deepEqual(problemLines(rt), []);
      } finally {
        await rt.stop();
      }
    });
  }
});

describe('the scaffolded app in window mode', () => {
  let wm;
  before(async () => { wm = await startWindowManager(); });
  after(async () => { await wm?.stop(); });

  test('opens its titled window with the icon it ships', async () => {
    const dir = scaffold('vanilla');
    const dataHome = tempDir('vexbloom-init-home-');
    const rt = start({ appDir: dir, env: { HOME: dataHome, XDG_DATA_HOME: dataHome } });
    try {
      const windowId = await windowOf(rt, 'Hello App');
      await waitFor(async () => /Icon \(128 x 128\)/.test(await windowProperty(windowId, '_NET_WM_ICON')), { what: 'the 128 x 128 icon' });
      assert.deepEqual(problemLines(rt), []);
    } finally {
      await rt.stop();
    }
  });
});
