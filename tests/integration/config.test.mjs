// The command line's front door, the configuration checked against its schema, JSON overrides and
// the generated configuration reference, all through the real binary.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { bound, makeApp, repoRoot, runtimeBin, runtimeTracker, startCloud, startRuntime, waitForOutput } from './lib/runtime.mjs';
import { FakePrograms } from './lib/fake-programs.mjs';
import { optionRows } from '../../scripts/docs/config-reference.mjs';

const track = runtimeTracker();
const cloud = async (opts) => track(await startCloud(opts));
const start = (opts) => track(startRuntime(opts));

// Runs a program to its end and collects both streams; the bound stops a hang.
function run(bin, args, { cwd, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${bin} ${args.join(' ')} did not end`)); }, bound(20000));
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stdout, stderr }); });
  });
}

const tree = (dir) => fs.readdirSync(dir, { recursive: true }).sort();
const projectVersion = /project\(\s*\w+\s+VERSION\s+([0-9.]+)/.exec(fs.readFileSync(path.join(repoRoot, 'CMakeLists.txt'), 'utf8'))[1];

describe('--help and --version', () => {
  // A directory with nothing in it, and a copy of the binary next to a broken app: neither may
  // be looked at, and nothing may be written into either.
  const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-empty-'));
  const broken = makeApp({ rawConfig: '{"defaultMode": "cloud",', files: { 'resources.vex': 'not an archive' } });
  const besideBroken = path.join(broken, 'vexbloom');
  fs.copyFileSync(runtimeBin, besideBroken);
  fs.chmodSync(besideBroken, 0o755);
  const brokenBefore = tree(broken);
  const usage = /^Usage: vexbloom /;
  const version = `vexbloom ${projectVersion}\n`;
  const cases = [
    { name: '--help from an empty directory', bin: runtimeBin, args: ['--help'], cwd: empty, out: usage },
    { name: '-h from an empty directory', bin: runtimeBin, args: ['-h'], cwd: empty, out: usage },
    { name: '--version from an empty directory', bin: runtimeBin, args: ['--version'], cwd: empty, out: version },
    { name: '--help beside a broken app', bin: besideBroken, args: ['--help'], cwd: broken, out: usage },
    { name: '--version beside a broken app', bin: besideBroken, args: ['--version'], cwd: broken, out: version },
    { name: '--help after the app switches', bin: runtimeBin, args: [`--path=${broken}`, '--load-dir-res', '--help'], cwd: empty, out: usage },
    { name: 'the first of --version and --help wins', bin: runtimeBin, args: ['--version', '--help'], cwd: empty, out: version },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const result = await run(c.bin, c.args, { cwd: c.cwd, env: { DISPLAY: '' } });
      assert.deepEqual({ code: result.code, signal: result.signal, stderr: result.stderr }, { code: 0, signal: null, stderr: '' });
      if (typeof c.out === 'string') assert.equal(result.stdout, c.out);
      else assert.match(result.stdout, c.out);
      assert.doesNotMatch(result.stdout, /ERROR|WARNING|INFO/);
      assert.deepEqual(tree(empty), []);
      assert.deepEqual(tree(broken), brokenBefore);
    });
  }

  test('the usage names every switch and every option of the schema with its value and default', async () => {
    const { stdout } = await run(runtimeBin, ['--help'], { cwd: empty });
    for (const name of ['--path=DIR', '--config-file=/FILE', '--load-dir-res', '--res-mode=MODE', '--dev', '--vex-dev-extension', '-h, --help', '--version']) {
      assert.match(stdout, new RegExp(`^  ${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} `, 'm'), name);
    }
    const rows = optionRows();
    assert.ok(rows.length > 150, `only ${rows.length} options`);
    const lines = stdout.split('\n');
    for (const row of rows) {
      const line = lines.find((l) => l.startsWith(`  ${row.option}=`) || l.startsWith(`  ${row.option}[=`));
      assert.ok(line, `${row.option} is not listed`);
      assert.ok(line.includes(row.pointer.slice(1).replace(/\//g, '.')), line);
      if ('default' in row.schema) assert.ok(line.endsWith(`default ${JSON.stringify(row.schema.default)}`), line);
    }
    const samples = {
      '--window-width': '  --window-width=INTEGER                      modes.window.width, default 800',
      '--mode': '  --mode=window|browser|cloud|chrome          defaultMode, default "window"',
      '--native-allow-list': '  --native-allow-list=JSON-ARRAY              nativeAllowList',
      '--window-hidden': '  --window-hidden[=true|false]                modes.window.hidden, default false',
    };
    for (const [option, line] of Object.entries(samples)) assert.ok(lines.includes(line), `${option}: ${lines.find((l) => l.startsWith(`  ${option}`))}`);
  });
});

describe('a configuration that is not JSON', () => {
  const cases = [
    { name: 'a trailing comma', text: '{"defaultMode": "cloud",}', at: 'line 1, column 25', why: "syntax error while parsing object key - unexpected '}'; expected string literal" },
    { name: 'a truncated file', text: '{"defaultMode": "cloud", "port": 1', at: 'line 1, column 35', why: "syntax error while parsing object - unexpected end of input; expected '}'" },
    { name: 'a missing value on line 3', text: '{\n  "defaultMode": "cloud",\n  "port": ,\n}\n', at: 'line 3, column 11', why: "syntax error while parsing value - unexpected ','" },
    { name: 'a second document on line 4', text: '{\n  "a": 1\n}\n}', at: 'line 4, column 1', why: "syntax error while parsing value - unexpected '}'; expected end of input" },
  ];
  for (const c of cases) {
    test(`${c.name} is reported with the file's path, line and column`, async () => {
      const fakes = new FakePrograms();
      fakes.add('zenity');
      try {
        const appDir = makeApp({ rawConfig: c.text });
        const rt = start({ appDir, env: fakes.env({ DISPLAY: process.env.DISPLAY || ':0' }) });
        const timer = setTimeout(() => rt.stop(), bound(20000));
        const { code } = await rt.exited;
        clearTimeout(timer);
        assert.equal(code, 1);
        const file = path.join(appDir, 'vexbloom.config.json');
        const [line] = await waitForOutput(rt, /^.*VE_CF_UNBPRCF.*$/m);
        assert.ok(line.includes(`VE_CF_UNBPRCF: Unable to parse the config file: ${file}, ${c.at}: ${c.why}`), line);
        assert.match(line, /ERROR/);
        assert.match(fakes.calls('zenity').flat().join('\n'), /Unable to load configuration/);
        assert.equal(fs.readFileSync(file, 'utf8'), c.text);
      } finally {
        fakes.remove();
      }
    });
  }

  test('a configuration file given by --config-file is named by its own path', async () => {
    const fakes = new FakePrograms();
    fakes.add('zenity');
    try {
      const appDir = makeApp({ config: { defaultMode: 'cloud' }, files: { 'conf/other.json': '[1,\n2' } });
      const rt = start({ appDir, args: ['--config-file=/conf/other.json'], env: fakes.env({ DISPLAY: process.env.DISPLAY || ':0' }) });
      await waitForOutput(rt, new RegExp(`Unable to parse the config file: ${path.join(appDir, 'conf/other.json').replace(/[.]/g, '\\.')}, line 2, column 2: `));
    } finally {
      fakes.remove();
    }
  });
});

// Members of the wrong type or value, each in a mode that does not run, and the warnings they give.
const wrongModes = {
  window: {
    width: 'wide', port: '80', x: 1.5, sendQueueLimit: 0, globalVariables: [1],
    filesystemScopes: { '/tmp/a': 'rw', '/tmp/b': 'read' }, title: 'fine', newWindowPolicy: 'popup',
  },
  browser: { nativeBlockList: 'os.*', commandAllowList: ['git', 5], dataLocation: 'sys', logging: { enabled: 'no' } },
  chrome: { args: ['--a'], width: 800, extensions: [{ id: 7, command: 'x' }] },
};
const wrongTyped = [
  'Option /tryFallbackModes should be a boolean, not a string',
  'Option /modes/window/width should be an integer, not a string',
  'Option /modes/window/port should be an integer, not a string',
  'Option /modes/window/x should be an integer, not a number',
  'Option /modes/window/sendQueueLimit should be at least 1, not 0',
  'Option /modes/window/globalVariables should be an object, not an array',
  'Option /modes/window/filesystemScopes/~1tmp~1a should be one of "read", "write", "read-write", not "rw"',
  'Option /modes/window/newWindowPolicy should be one of "default", "browser", "custom", not "popup"',
  'Option /modes/browser/nativeBlockList should be an array, not a string',
  'Option /modes/browser/commandAllowList/1 should be a string, not an integer',
  'Option /modes/browser/dataLocation should be one of "app", "system", not "sys"',
  'Option /modes/browser/logging/enabled should be a boolean, not a string',
  'Option /modes/chrome/args should be a string, not an array',
  'Option /modes/chrome/extensions/0/id should be a string, not an integer',
];

describe('members of the wrong type', () => {
  test('each is named by its path and expected type, and the runtime runs on with the file unchanged', async () => {
    const rt = await cloud({ config: { tryFallbackModes: 'yes', modes: wrongModes } });
    await waitForOutput(rt, /is available at/);
    const warnings = rt.stdout.split('\n').filter((l) => / Option \//.test(l));
    // The checker walks the document in its key order, not the order written here.
    assert.deepEqual(warnings.map((l) => l.match(/(Option \/.*?)(?: \/\S+:\d+ .*)?$/)[1]).sort(), [...wrongTyped].sort());
    for (const line of warnings) assert.match(line, /WARNING/);
    const client = await rt.connect();
    const config = (await client.call('app.getConfig')).returnValue;
    assert.deepEqual(config.modes.window.width, 'wide');
    // The server writes back the port it bound into every mode; nothing else changed.
    assert.deepEqual(config.modes.browser, { ...wrongModes.browser, port: rt.port });
    client.close();
  });

  test('a well-typed configuration gets no such warning', async () => {
    const rt = await cloud({
      config: {
        $schema: './vexbloom.config.schema.json', version: '1.0.0', nativeAllowList: ['app.*'], serverHeaders: { 'X-A': 'b' },
        filesystemScopes: { '/tmp': 'read-write' }, globalVariables: { any: [1, { a: null }] }, systemEnvs: { A: 'b' },
        cli: { resourcesPath: '/www/', binaryName: 'x' }, modes: { window: { width: 640, port: null, newWindowPolicy: 'custom' } },
      },
    });
    await waitForOutput(rt, /is available at/);
    assert.doesNotMatch(rt.stdout, /Option \/|is not an option/);
  });
});

describe('JSON values on the command line', () => {
  test('array and object options take effect and beat the per-mode values of the file', async () => {
    const rt = await cloud({
      config: { modes: { cloud: { nativeAllowList: ['os.*'] } } },
      args: ['--native-allow-list=["app.getConfig"]', '--global-variables={"greeting":"hi","n":[1,2]}', '--cloud-server-headers={"X-Test":"yes"}'],
    });
    const client = await rt.connect();
    const config = (await client.call('app.getConfig')).returnValue;
    assert.deepEqual(config.nativeAllowList, ['app.getConfig']);
    for (const mode of ['window', 'browser', 'cloud', 'chrome']) assert.deepEqual(config.modes[mode].nativeAllowList, ['app.getConfig'], mode);
    const refused = await client.call('os.getEnv', { key: 'HOME' });
    assert.equal(refused.error.code, 'VE_RT_NATPRME');
    const res = await fetch(rt.url('/__vexbloom_globals.js'));
    assert.equal(res.headers.get('x-test'), 'yes');
    const script = await res.text();
    assert.match(script, /var VX_greeting=JSON\.parse\('"hi"'\);/);
    assert.match(script, /var VX_n=JSON\.parse\('\[1,2\]'\);/);
    client.close();
  });

  test('a value that is not JSON of the option type is ignored with a warning naming the option', async () => {
    const bad = [
      ['--server-headers={"a":', 'a JSON object, such as --server-headers=\'{"name": ...}\''],
      ['--command-allow-list={"a":1}', 'a JSON array, such as --command-allow-list=\'["..."]\''],
      ['--native-block-list=os.*', 'a JSON array, such as --native-block-list=\'["..."]\''],
      ['--window-width=wide', 'a 32-bit integer'],
    ];
    const rt = await cloud({ config: { serverHeaders: { 'X-Kept': '1' } }, args: bad.map(([arg]) => arg) });
    for (const [arg, takes] of bad) {
      const [line] = await waitForOutput(rt, new RegExp(`^.*Ignoring ${arg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}:.*$`, 'm'));
      assert.ok(line.includes(`Ignoring ${arg}: the option takes ${takes}`), line);
      assert.match(line, /WARNING/);
    }
    const client = await rt.connect();
    const config = (await client.call('app.getConfig')).returnValue;
    assert.deepEqual(config.serverHeaders, { 'X-Kept': '1' });
    assert.equal(config.commandAllowList, undefined);
    assert.equal(config.nativeBlockList, undefined);
    assert.equal(config.modes?.window?.width, undefined);
    client.close();
  });
});

// Checks documents with the Debian-packaged validator: the errors' JSON pointers per document.
function validatorErrors(documents) {
  const script = [
    'import json, sys, jsonschema',
    'schema = json.load(open(sys.argv[1]))',
    'jsonschema.Draft7Validator.check_schema(schema)',
    'validator = jsonschema.Draft7Validator(schema)',
    'def pointer(e): return "".join("/" + str(p).replace("~", "~0").replace("/", "~1") for p in e.absolute_path)',
    'print(json.dumps([sorted(pointer(e) for e in validator.iter_errors(d)) for d in json.load(sys.stdin)]))',
  ].join('\n');
  const result = spawnSync('python3', ['-c', script, path.join(repoRoot, 'src/settings/vexbloom.config.schema.json')], {
    input: JSON.stringify(documents), encoding: 'utf8', timeout: bound(30000),
  });
  assert.equal(result.status, 0, `python3 with python3-jsonschema: ${result.error ?? ''}${result.stderr}`);
  return JSON.parse(result.stdout);
}

test('a standard validator accepts the schema and agrees with the runtime on good and bad files', () => {
  const shipped = ['app', 'examples/tour'].map((dir) => JSON.parse(fs.readFileSync(path.join(repoRoot, dir, 'vexbloom.config.json'), 'utf8')));
  const wrong = { tryFallbackModes: 'yes', modes: wrongModes };
  const [first, second, third] = validatorErrors([...shipped, wrong]);
  assert.deepEqual([first, second], [[], []]);
  const pointers = wrongTyped.map((text) => text.split(' ')[1]);
  assert.deepEqual(third, [...new Set(pointers)].sort());
});

test('the configuration reference is in step with the schema', () => {
  const result = spawnSync(process.execPath, [path.join(repoRoot, 'scripts/docs/config-reference.mjs'), '--check'], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
});
