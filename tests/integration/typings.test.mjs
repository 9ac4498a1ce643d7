// The client typings: they compile where an app's code is right and fail where it is wrong, they
// declare exactly what the library, the router, the error table, the events and the configuration
// offer, and the generated references in docs/ are in step with them.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { repoRoot, bound } from './lib/runtime.mjs';
import { readTypings } from '../../scripts/docs/api-reference.mjs';

const ts = createRequire(import.meta.url)('typescript');
const tsc = path.join(repoRoot, 'tests/integration/node_modules/typescript/bin/tsc');
const fixtures = path.join(repoRoot, 'tests/typings');
const typingsFile = path.join(repoRoot, 'client/vexbloom.d.ts');
const read = (relative) => fs.readFileSync(path.join(repoRoot, relative), 'utf8');

function runTsc(project) {
  const run = spawnSync(process.execPath, [tsc, '-p', project, '--pretty', 'false'], {
    encoding: 'utf8', timeout: bound(120000),
  });
  assert.equal(run.error, undefined, `tsc did not finish: ${run.error}`);
  return run;
}

// {file, line, code, message} of each diagnostic; continuation lines join their message.
function diagnostics(output) {
  const found = [];
  for (const line of output.split('\n')) {
    const match = line.match(/^(.+?)\((\d+),\d+\): error (TS\d+): (.*)$/);
    if (match) found.push({ file: path.basename(match[1]), line: Number(match[2]), code: match[3], message: match[4] });
    else if (line.startsWith(' ') && found.length) found.at(-1).message += ` ${line.trim()}`;
  }
  return found;
}

// The "// @expect TS1234 text" markers of the failing fixtures.
function expectations(dir) {
  const expected = [];
  for (const file of fs.readdirSync(dir).filter((name) => name.endsWith('.ts'))) {
    fs.readFileSync(path.join(dir, file), 'utf8').split('\n').forEach((text, i) => {
      const match = text.match(/\/\/ @expect (TS\d+) (.*)$/);
      if (match) expected.push({ file, line: i + 1, code: match[1], text: match[2].trim() });
    });
  }
  return expected;
}

// ---- What the typings declare, read with the compiler's parser ----

const typingsSource = ts.createSourceFile(typingsFile, fs.readFileSync(typingsFile, 'utf8'), ts.ScriptTarget.Latest, true);

function interfaceNode(name) {
  const node = typingsSource.statements.find((statement) => ts.isInterfaceDeclaration(statement) && statement.name.text === name);
  assert.ok(node, `interface ${name} is declared`);
  return node;
}

// Member names of an interface, those of the interfaces it extends included.
function memberNames(name) {
  const node = interfaceNode(name);
  const names = new Set(node.members.filter((member) => member.name).map((member) => member.name.getText(typingsSource)));
  for (const clause of node.heritageClauses || []) {
    for (const type of clause.types) memberNames(type.expression.getText(typingsSource)).forEach((inherited) => names.add(inherited));
  }
  return names;
}

function memberType(interfaceName, member) {
  const node = interfaceNode(interfaceName).members.find((item) => item.name?.getText(typingsSource) === member);
  assert.ok(node, `${interfaceName}.${member} is declared`);
  return node.type;
}

const sorted = (items) => [...items].sort();

// ---- What the runtime offers ----

function loadLibrary() {
  const sandbox = { setTimeout, queueMicrotask, btoa, atob, TextEncoder, TextDecoder };
  vm.createContext(sandbox);
  vm.runInContext(read('client/vexbloom.js'), sandbox);
  return sandbox.Vexbloom;
}

const routerMethods = () => [...read('src/server/router.cpp').matchAll(/\{"([a-z]+\.[A-Za-z]+)", \{/g)].map((m) => m[1]);

// name -> template of the runtime's error table, and of the library's own errors.
function runtimeErrorTable() {
  const table = new Map();
  for (const [, name, text] of read('src/base/errors.cpp').matchAll(/\{"(VE_[A-Z_]+)", "((?:[^"\\]|\\.)*)"\}/g)) {
    table.set(name, JSON.parse(`"${text}"`));
  }
  const client = read('client/vexbloom.js').match(/const clientErrors = \{([\s\S]*?)\};/)[1];
  for (const [, name, text] of client.matchAll(/(VE_[A-Z_]+): '([^']*)'/g)) table.set(name, text);
  return table;
}

// Every event name the runtime's sources and the library raise.
function raisedEvents() {
  const names = new Set();
  const sources = fs.readdirSync(path.join(repoRoot, 'src'), { recursive: true }).filter((file) => file.endsWith('.cpp'));
  for (const file of sources) {
    const text = read(path.join('src', file));
    for (const [, name] of text.matchAll(/events::dispatch\("(\w+)"/g)) names.add(name);
    // The window's table of state events: {flag, "name", ...}.
    for (const [, name] of text.matchAll(/\{webview::WS_\w+, "(\w+)"/g)) names.add(name);
  }
  const library = read('client/vexbloom.js');
  for (const [, name] of library.matchAll(/emit\('(\w+)'/g)) names.add(name);
  for (const [, name] of library.matchAll(/on\('(vexDev_\w+)'/g)) names.add(name);
  return names;
}

// ---- The configuration schema (filled in by the configuration work; a stub until then) ----

function schemaNode(schema, node) {
  let current = node;
  while (current && current.$ref) {
    const pointer = current.$ref.replace(/^#/, '').split('/').filter(Boolean);
    current = pointer.reduce((at, key) => at?.[key.replace(/~1/g, '/').replace(/~0/g, '~')], schema);
  }
  if (!current || !Array.isArray(current.allOf)) return current;
  const properties = {};
  for (const part of [current, ...current.allOf.map((item) => schemaNode(schema, item))]) Object.assign(properties, part?.properties);
  return { ...current, properties };
}

describe('the typings compile where app code is right', () => {
  test('the classic script, the module, the relative import, a checked JavaScript file and Node module rules all compile under --strict', () => {
    for (const project of ['pass', 'nodenext']) {
      const run = runTsc(path.join(fixtures, project));
      assert.equal(run.status, 0, `${project}:\n${run.stdout}${run.stderr}`);
    }
  });

  test('every marked mistake fails with the expected error, and nothing else fails', () => {
    const dir = path.join(fixtures, 'fail');
    const run = runTsc(dir);
    assert.notEqual(run.status, 0);
    const found = diagnostics(run.stdout);
    const expected = expectations(dir);
    assert.ok(expected.length >= 30, `the failing fixtures mark ${expected.length} mistakes`);
    for (const want of expected) {
      const at = `${want.file}:${want.line}`;
      const got = found.filter((item) => item.file === want.file && item.line === want.line);
      assert.ok(got.length, `${at} compiled, but ${want.code} was expected`);
      assert.ok(got.some((item) => item.code === want.code && item.message.includes(want.text)),
        `${at}: expected ${want.code} "${want.text}", got ${got.map((item) => `${item.code} ${item.message}`).join('; ')}`);
    }
    const unexpected = found.filter((item) => !expected.some((want) => want.file === item.file && want.line === item.line));
    assert.deepEqual(unexpected, [], 'errors on lines that are not marked');
  });
});

describe('the typings declare what the runtime offers', () => {
  const typings = readTypings();

  test('each area declares exactly the functions the library has, and the native ones are the router\'s methods', () => {
    const library = loadLibrary();
    const declaredNative = [];
    for (const { area, methods } of typings.api.areas) {
      const declared = methods.filter((method) => !method.index).map((method) => method.name);
      const offered = Object.keys(library[area]).filter((name) => typeof library[area][name] === 'function');
      assert.deepEqual(sorted(declared), sorted(offered), `Vexbloom.${area}`);
      declaredNative.push(...methods.filter((method) => !method.page && !method.index).map((method) => `${area}.${method.name}`));
    }
    const libraryMembers = Object.keys(library).filter((name) => typeof library[name] === 'function');
    assert.deepEqual(sorted(typings.api.library.map((method) => method.name)), sorted(libraryMembers), 'Vexbloom itself');
    const areas = Object.keys(library).filter((name) => typeof library[name] === 'object' && name !== '_internal');
    assert.deepEqual(sorted(typings.api.areas.map((area) => area.area)), sorted(areas), 'the areas');
    assert.deepEqual(sorted(declaredNative), sorted(routerMethods()), 'native methods: typings against the router');
  });

  test('the page-only members are exactly those that make no native call', () => {
    const pageOnly = typings.api.areas.flatMap(({ area, methods }) => methods.filter((method) => method.page).map((method) => `${area}.${method.name}`));
    assert.deepEqual(sorted(pageOnly), ['events.off', 'events.on']);
    assert.ok(typings.api.library.every((method) => method.page));
  });

  test('VexbloomErrorCode is every code of the runtime\'s table and the library\'s, with the same template', () => {
    const table = runtimeErrorTable();
    assert.equal(table.get('VE_ST_OK'), '', 'the table starts with the success code');
    table.delete('VE_ST_OK'); // success, never a rejection
    const declared = new Map(typings.errors.codes.map((entry) => [entry.code, entry.template]));
    assert.deepEqual(sorted(declared.keys()), sorted(table.keys()));
    for (const [name, text] of table) assert.equal(declared.get(name), text, name);
    for (const entry of typings.errors.codes) assert.ok(entry.meaning.length > 10, `${entry.code} says what it means`);
  });

  test('the event map has every event the runtime and the library raise, and no other', () => {
    const declared = typings.events.events.map((event) => event.name);
    assert.deepEqual(sorted(declared), sorted(raisedEvents()));
    // The payloads the handlers see; a wrong one would type-check code that breaks at run time.
    const rows = [
      ['spawnedProcess', 'SpawnedProcessEvent'], ['watchFile', 'WatchFileEvent'], ['openedFile', 'OpenedFileEventData'],
      ['trayMenuItemClicked', 'MenuItemEvent'], ['mainMenuItemClicked', 'MenuItemEvent'], ['filesDropped', 'string[]'],
      ['windowClose', 'null'], ['extClientConnect', 'string'], ['appClientConnect', 'number'],
      ['secondInstance', 'SecondInstanceEvent'],
    ];
    for (const [name, payload] of rows) assert.equal(typings.events.events.find((event) => event.name === name).payload, payload, name);
  });

  test('the page globals are those the server writes, plus those the window adds', () => {
    const written = [...read('src/server/globals.cpp').matchAll(/(?:stringVar|literalVar)\("(VX_\w+)"/g)].map((m) => m[1]);
    const injected = [...read('src/api/window/window.cpp').matchAll(/"var (VX_\w+) = true;"/g)].map((m) => m[1]);
    const declared = [...typingsSource.getText().matchAll(/^ {2}var (VX_\w+):/gm)].map((m) => m[1]);
    assert.ok(written.length >= 21);
    assert.deepEqual(sorted(declared), sorted([...written, ...injected]));
  });

  test('the configuration interfaces name the properties of the schema', () => {
    const schema = JSON.parse(read('src/settings/vexbloom.config.schema.json'));
    const root = schemaNode(schema, schema);
    assert.equal(memberType('AppApi', 'getConfig').getText(typingsSource), 'Promise<VexbloomConfig>');
    const levels = [['VexbloomConfig', root]];
    const modes = schemaNode(schema, root.properties.modes);
    for (const [mode, name] of [['window', 'WindowModeOptions'], ['browser', 'ModeOptions'], ['cloud', 'ModeOptions'], ['chrome', 'ChromeModeOptions']]) {
      const node = schemaNode(schema, modes?.properties?.[mode]);
      if (node?.properties) levels.push([name, node]);
    }
    const logging = schemaNode(schema, root.properties.logging);
    if (logging?.properties) levels.push(['LoggingOptions', logging]);
    levels.push(['PackageOptions', root.properties.package]);
    for (const [name, node] of levels) {
      assert.deepEqual(sorted(memberNames(name)), sorted(Object.keys(node.properties)), `${name} against the schema`);
    }
  });
});

describe('the generated references', () => {
  const generator = path.join(repoRoot, 'scripts/docs/api-reference.mjs');
  const runGenerator = (...args) => spawnSync(process.execPath, [generator, ...args], { encoding: 'utf8', timeout: bound(60000) });

  test('docs/api.md, docs/events.md and docs/errors.md are in step with the typings', () => {
    const run = runGenerator('--check');
    assert.equal(run.status, 0, run.stderr);
  });

  test('--check names a stale or missing file and exits 1', () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-docs-'));
    try {
      assert.equal(runGenerator('--out', out).status, 0);
      assert.equal(runGenerator('--check', '--out', out).status, 0);
      const errorsFile = path.join(out, 'docs/errors.md');
      const lines = fs.readFileSync(errorsFile, 'utf8').split('\n');
      lines[4] = 'edited by hand';
      fs.writeFileSync(errorsFile, lines.join('\n'));
      fs.rmSync(path.join(out, 'docs/events.md'));
      const run = runGenerator('--check', '--out', out);
      assert.equal(run.status, 1);
      assert.match(run.stderr, /docs\/errors\.md is stale: it differs from the typings from line 5 on/);
      assert.match(run.stderr, /docs\/events\.md is missing/);
      assert.match(run.stderr, /Run: node scripts\/docs\/api-reference\.mjs/);
      assert.doesNotMatch(run.stderr, /api\.md/);
    } finally {
      fs.rmSync(out, { recursive: true, force: true });
    }
  });

  test('the API reference gives every native method its permission name, and every code its meaning', () => {
    const api = read('docs/api.md');
    for (const method of routerMethods()) {
      assert.ok(api.includes(`### ${method}\n`), `${method} has a section`);
      assert.ok(api.includes(`Permission: \`${method}\``), `${method} names its permission`);
    }
    assert.match(api, /Resolves with `CommandResult`, or `BackgroundCommandResult`, or `CommandResult \\\| BackgroundCommandResult`\./);
    const errors = read('docs/errors.md');
    for (const name of runtimeErrorTable().keys()) {
      if (name !== 'VE_ST_OK') assert.match(errors, new RegExp(`^\\| \`${name}\` \\|`, 'm'), name);
    }
    assert.match(errors, /\| `VE_FS_SCOPERR` \| .* \| .*`filesystem\.readFile`/);
    assert.match(errors, /\| `VE_CF_UNBPRCF` \| .* \| the log only \|/);
    const events = read('docs/events.md');
    assert.match(events, /\| `spawnedProcess` \| `SpawnedProcessEvent` \| pages and extensions \|/);
    assert.match(events, /\| `ready` \| `null` \| pages \|/);
  });
});
