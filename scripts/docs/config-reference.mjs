#!/usr/bin/env node
// Writes docs/configuration.md from src/settings/vexbloom.config.schema.json, the schema the runtime
// builds in. With --check it writes nothing and exits 1 when the committed file differs.
//
// The command-line names follow the runtime's rule: the option's path in kebab case, without
// "modes" ("/modes/window/minWidth" is --window-min-width), or the name the schema gives in x-switch.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const schemaPath = path.join(repoRoot, 'src/settings/vexbloom.config.schema.json');
export const referencePath = path.join(repoRoot, 'docs/configuration.md');

export function readSchema() {
  return JSON.parse(fs.readFileSync(schemaPath, 'utf8'));
}

function resolve(schema, node) {
  let current = node;
  for (let hop = 0; hop < 8 && current && typeof current.$ref === 'string'; hop++) {
    current = current.$ref.slice(2).split('/').reduce((at, token) => at[token.replace(/~1/g, '/').replace(/~0/g, '~')], schema);
  }
  return current;
}

export function kebabCase(name) {
  return name
    .replace(/([a-z0-9])([A-Z])/g, '$1-$2')
    .replace(/([A-Z])([A-Z][a-z])/g, '$1-$2')
    .toLowerCase();
}

function overrideType(node) {
  const type = node.type ?? (node.enum && typeof node.enum[0] === 'string' ? 'string' : '');
  return { boolean: 'bool', integer: 'int', array: 'array', object: 'object' }[type] ?? 'string';
}

// Every option the command line can set, in the runtime's order: top level, then each mode.
export function optionRows(schema = readSchema()) {
  const rows = [];
  const add = (node, pointer, words, modeCapable) => {
    const resolved = resolve(schema, node);
    if (resolved.properties) {
      for (const [key, child] of Object.entries(resolved.properties)) {
        if (key === '$schema') continue;
        add(child, `${pointer}/${key}`, [...words, kebabCase(key)], modeCapable);
      }
      return;
    }
    const option = resolved['x-switch'] ?? `--${words.join('-')}`;
    rows.push({ option, pointer, type: overrideType(resolved), modeCapable, schema: resolved });
  };
  for (const [key, child] of Object.entries(schema.properties)) {
    if (key === '$schema' || key === 'modes') continue;
    add(child, `/${key}`, [kebabCase(key)], String(child.$ref ?? '').startsWith('#/definitions/modeOptions/'));
  }
  for (const [mode, child] of Object.entries(schema.properties.modes.properties)) add(child, `/modes/${mode}`, [mode], false);
  return rows;
}

function typeText(schema, node) {
  const resolved = resolve(schema, node);
  if (resolved.enum) return resolved.enum.map((v) => JSON.stringify(v)).join(' \\| ');
  if (resolved.type === 'array') {
    const items = resolved.items ? resolve(schema, resolved.items) : null;
    return items?.type ? `array of ${items.type}s` : 'array';
  }
  if (resolved.type === 'object' && resolved.additionalProperties && typeof resolved.additionalProperties === 'object') {
    const values = resolved.additionalProperties;
    return values.enum ? `object of ${values.enum.map((v) => JSON.stringify(v)).join(' \\| ')}` : `object of ${values.type}s`;
  }
  return resolved.type ?? '';
}

// Table cells: a bar ends the cell and <name> would vanish as an HTML tag.
const cell = (text) => String(text).replace(/\|/g, '\\|').replace(/</g, '&lt;').replace(/\n/g, ' ');
const defaultText = (node) => ('default' in node ? `\`${JSON.stringify(node.default)}\`` : '');

function table(schema, entries, switchOf) {
  const lines = ['| Option | Type | Default | Command line | Meaning |', '|---|---|---|---|---|'];
  for (const [key, node] of entries) {
    const resolved = resolve(schema, node);
    const switches = switchOf(key, resolved);
    lines.push(
      `| \`${key}\` | ${typeText(schema, node)} | ${defaultText(resolved)} | ${switches} | ${cell(resolved.description ?? '')} |`,
    );
  }
  return lines.join('\n');
}

const code = (names) => names.map((name) => `\`${name}\``).join(', ');

export function renderReference(schema = readSchema()) {
  const rows = optionRows(schema);
  const switchesAt = (pointer) => rows.filter((row) => row.pointer === pointer).map((row) => row.option);
  const modeNames = Object.keys(schema.properties.modes.properties);
  const defs = schema.definitions;
  const topLevel = Object.entries(schema.properties).filter(([key]) => !schema.properties[key].$ref && !['modes', 'cli', '$schema'].includes(key));
  const perMode = Object.entries(defs.modeOptions.properties).filter(([key]) => key !== 'logging');
  const perModeSwitches = (key) => {
    const top = switchesAt(`/${key}`);
    const modes = modeNames.filter((mode) => switchesAt(`/modes/${mode}/${key}`).length);
    return `${code(top)}; per mode ${code(modes.map((mode) => switchesAt(`/modes/${mode}/${key}`)[0]))}`;
  };
  const ownSwitches = (prefix) => (key) => code(switchesAt(`${prefix}/${key}`));
  const extensionEntry = resolve(schema, defs.modeOptions.properties.extensions.items);
  const out = [
    '# Configuration reference',
    '',
    '<!-- Generated by `node scripts/docs/config-reference.mjs` from src/settings/vexbloom.config.schema.json; edit the schema, not this file. -->',
    '',
    'An app is configured by `vexbloom.config.json` at the root of its directory. The runtime checks the file',
    'against the schema it is built with and logs a warning for every key it does not know (naming the closest',
    'known one) and every member of the wrong type or value (naming its JSON path); a file that is not JSON',
    'stops the start with its path, line and column. Point editors at the schema for completion and checks:',
    '',
    '```json',
    '{ "$schema": "./vexbloom.config.schema.json" }',
    '```',
    '',
    '## The command line',
    '',
    'Every option can be set for one run on the command line; `vexbloom --help` lists them all. A boolean given',
    'by its bare name means true (`--window-hidden`); an integer takes a 32-bit decimal number; arrays and objects',
    'take JSON (`--native-allow-list=\'["os.*"]\'`, `--global-variables=\'{"theme":"dark"}\'`). A value that does',
    'not fit is ignored with a warning that names the option and what it takes. A per-mode option given at the',
    'top level (`--port=8080`) also replaces the value in every mode\'s object, so the command line wins over the',
    'file; `--window-port=8080` sets the window mode\'s value only.',
    '',
    'Switches read before the configuration: `--path=DIR` (the app directory), `--config-file=/FILE` (default',
    '`/vexbloom.config.json`), `--load-dir-res` and `--res-mode=directory|bundle|embedded` (where the app is read',
    'from), `--dev` (serve from the directory, watch it and reload the page on change; restart on configuration',
    'change), `--help` and `--version`. Arguments the runtime does not know reach the pages in `VX_ARGS`.',
    '',
    '## Top level',
    '',
    'Read from the top level of the file only.',
    '',
    table(schema, topLevel, (key) => code(switchesAt(`/${key}`))),
    '',
    '## Per mode',
    '',
    `These stand at the top level, or in an object under \`modes\` (${code(modeNames)}); the mode's value wins in`,
    'that mode, and a value of `null` there falls back to the top level.',
    '',
    table(schema, perMode, perModeSwitches),
    '',
    '## Logging',
    '',
    '`logging` is a per-mode object; a mode\'s `logging` object replaces the top-level one as a whole.',
    '',
    table(schema, Object.entries(defs.logging.properties), (key) => perModeSwitches(`logging/${key}`)),
    '',
    '## Window',
    '',
    'Members of `modes.window`, read by the native window.',
    '',
    table(schema, Object.entries(defs.windowOptions.properties), ownSwitches('/modes/window')),
    '',
    '## Package',
    '',
    'Members of `package`, read by `vexbloom-pack package` only (see [Packages for users](packing.md#packages-for-users)).',
    '',
    table(schema, Object.entries(schema.properties.package.properties), ownSwitches('/package')),
    '',
    '## Chrome',
    '',
    'Members of `modes.chrome`, read when the app opens in a Chrome app window.',
    '',
    table(schema, Object.entries(defs.chromeOptions.properties), ownSwitches('/modes/chrome')),
    '',
    '## Extensions',
    '',
    'Each entry of `extensions`. The list as a whole is set on the command line as JSON (`--extensions=\'[...]\'`).',
    '',
    table(schema, Object.entries(extensionEntry.properties), () => ''),
    '',
    '## Tools',
    '',
    `${schema.properties.cli.description} Members of \`cli\`:`,
    '',
    table(schema, Object.entries(schema.properties.cli.properties), (key) => code(switchesAt(`/cli/${key}`))),
    '',
  ];
  return out.join('\n');
}

function main() {
  const wanted = renderReference();
  if (!process.argv.includes('--check')) {
    fs.mkdirSync(path.dirname(referencePath), { recursive: true });
    fs.writeFileSync(referencePath, wanted);
    return 0;
  }
  const current = fs.existsSync(referencePath) ? fs.readFileSync(referencePath, 'utf8') : null;
  if (current === wanted) return 0;
  if (current === null) {
    console.error(`${path.relative(repoRoot, referencePath)} is missing; run node scripts/docs/config-reference.mjs`);
    return 1;
  }
  const have = current.split('\n');
  const want = wanted.split('\n');
  const changed = want.filter((line) => !have.includes(line));
  const dropped = have.filter((line) => !want.includes(line));
  console.error(`${path.relative(repoRoot, referencePath)} is stale: ${changed.length} line(s) to add, ${dropped.length} to remove; run node scripts/docs/config-reference.mjs`);
  for (const line of changed.slice(0, 5)) console.error(`+ ${line}`);
  for (const line of dropped.slice(0, 5)) console.error(`- ${line}`);
  return 1;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) process.exitCode = main();
