#!/usr/bin/env node
// Writes docs/api.md, docs/events.md and docs/errors.md from the client typings
// (client/vexbloom.d.ts), so the reference says what the typings say.
//   node scripts/docs/api-reference.mjs          write the three files
//   node scripts/docs/api-reference.mjs --check  exit 1 when a committed file is stale
//   --out DIR                                    write or check the files under DIR instead
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// TypeScript is a dependency of the tests; the generator borrows it from there.
const ts = createRequire(path.join(root, 'tests/integration/package.json'))('typescript');

const TYPINGS = 'client/vexbloom.d.ts';
const GENERATOR = 'scripts/docs/api-reference.mjs';
const RECEIVERS = { pages: 'pages', extensions: 'extensions', both: 'pages and extensions' };

class TypingsError extends Error {}

// ---- Reading the typings ----

const oneLine = (text) => text.replace(/\s+/g, ' ').trim();

function docOf(node) {
  const docs = node.jsDoc || [];
  const text = docs.map((doc) => ts.getTextOfJSDocComment(doc.comment) || '').join('\n').trim();
  const tags = docs.flatMap((doc) => doc.tags || []).map((tag) => ({
    name: tag.tagName.text,
    text: oneLine(ts.getTextOfJSDocComment(tag.comment) || ''),
  }));
  return { text: oneLine(text), tags };
}

function declarations(sourceFile) {
  const found = new Map();
  const visit = (node) => {
    if (ts.isInterfaceDeclaration(node) || ts.isTypeAliasDeclaration(node)) {
      if (!found.has(node.name.text)) found.set(node.name.text, node);
    }
    if (ts.isModuleDeclaration(node) && node.body) ts.forEachChild(node.body, visit);
  };
  sourceFile.statements.forEach(visit);
  return found;
}

function interfaceNamed(decls, name) {
  const node = decls.get(name);
  if (!node || !ts.isInterfaceDeclaration(node)) throw new TypingsError(`${TYPINGS} has no interface ${name}`);
  return node;
}

const memberName = (member, sourceFile) => member.name.getText(sourceFile);

function stringLiteralOf(typeNode) {
  if (typeNode && ts.isLiteralTypeNode(typeNode) && ts.isStringLiteral(typeNode.literal)) return typeNode.literal.text;
  return null;
}

function readErrors(decls, sourceFile) {
  const codes = interfaceNamed(decls, 'VexbloomErrorMessages').members.map((member) => {
    const template = stringLiteralOf(member.type);
    const code = memberName(member, sourceFile);
    if (template === null) throw new TypingsError(`${code}: its template must be a string literal type`);
    const doc = docOf(member);
    return { code, template, meaning: doc.text, logOnly: doc.tags.some((tag) => tag.name === 'logOnly') };
  });
  const common = decls.get('VexbloomCallErrorCode');
  const commonCodes = common.type.types.map(stringLiteralOf);
  return { codes, commonCodes };
}

function signatureOf(member, sourceFile) {
  const text = oneLine(member.getText(sourceFile)).replace(/;$/, '');
  const parameters = member.parameters.map((parameter) => ({
    name: parameter.name.getText(sourceFile),
    type: parameter.type ? oneLine(parameter.type.getText(sourceFile)) : 'any',
    optional: Boolean(parameter.questionToken || parameter.initializer),
    rest: Boolean(parameter.dotDotDotToken),
  }));
  const result = member.type ? oneLine(member.type.getText(sourceFile)) : 'void';
  return { text, parameters, result };
}

function throwsOf(doc, knownCodes, where) {
  return doc.tags.filter((tag) => tag.name === 'throws').map((tag) => {
    const [code, ...rest] = tag.text.split(' ');
    if (!knownCodes.has(code)) throw new TypingsError(`${where}: @throws names ${code}, which is not a VexbloomErrorCode`);
    return { code, when: rest.join(' ') };
  });
}

// One entry per method name; overloads keep their own signature, text and errors.
function readMethods(node, sourceFile, knownCodes, area) {
  const methods = new Map();
  for (const member of node.members) {
    if (ts.isIndexSignatureDeclaration(member)) {
      const doc = docOf(member);
      // A name per custom method, each a function: shown as the function it is.
      const fn = member.type;
      const text = `{name}${oneLine(fn.getText(sourceFile)).replace(/\) => /, '): ')}`;
      const signature = { text, parameters: [], result: oneLine(fn.type.getText(sourceFile)) };
      const overload = { signature, doc, throws: throwsOf(doc, knownCodes, `${area}.{name}`) };
      methods.set('{name}', { name: '{name}', page: false, index: true, overloads: [overload] });
      continue;
    }
    if (!ts.isMethodSignature(member)) continue;
    const name = memberName(member, sourceFile);
    const doc = docOf(member);
    const entry = methods.get(name) || { name, page: false, index: false, overloads: [] };
    entry.page = entry.page || doc.tags.some((tag) => tag.name === 'page');
    entry.overloads.push({ signature: signatureOf(member, sourceFile), doc, throws: throwsOf(doc, knownCodes, `${area}.${name}`) });
    methods.set(name, entry);
  }
  return [...methods.values()];
}

function readApi(decls, sourceFile, knownCodes) {
  const top = interfaceNamed(decls, 'Vexbloom');
  const areas = [];
  for (const member of top.members) {
    if (!ts.isPropertySignature(member)) continue;
    const area = memberName(member, sourceFile);
    const typeName = member.type.getText(sourceFile);
    const node = interfaceNamed(decls, typeName);
    areas.push({ area, typeName, doc: docOf(node), methods: readMethods(node, sourceFile, knownCodes, area) });
  }
  const library = readMethods(top, sourceFile, knownCodes, 'Vexbloom');
  const signatures = [...areas.flatMap((area) => area.methods), ...library]
    .flatMap((method) => method.overloads.map((overload) => overload.signature.text));
  // Event names and handlers are the subject of events.md.
  const skip = new Set(['Vexbloom', 'VexbloomEventName', 'VexbloomEventHandler', 'VexbloomEvents', 'VexbloomEventMap', 'VexbloomAppEvents']);
  return { areas, library, types: namedTypes(decls, sourceFile, signatures, skip) };
}

// The declarations of the type names in the texts, and of the names those use, in order of use.
function namedTypes(decls, sourceFile, texts, skip) {
  const shapes = [];
  const queue = [...texts];
  while (queue.length) {
    const uncommented = queue.shift().replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');
    for (const name of uncommented.match(/\b[A-Z]\w+/g) || []) {
      const node = decls.get(name);
      if (!node || skip.has(name) || shapes.some((shape) => shape.name === name)) continue;
      const text = node.getText(sourceFile);
      shapes.push({ name, text });
      queue.push(text.slice(text.indexOf(name) + name.length));
    }
  }
  return shapes;
}

function readEvents(decls, sourceFile) {
  const events = interfaceNamed(decls, 'VexbloomEventMap').members.map((member) => {
    const name = memberName(member, sourceFile);
    const doc = docOf(member);
    const receivers = doc.tags.find((tag) => tag.name === 'receivers');
    if (!receivers || !RECEIVERS[receivers.text]) {
      throw new TypingsError(`event ${name}: @receivers must be one of ${Object.keys(RECEIVERS).join(', ')}`);
    }
    return { name, payload: oneLine(member.type.getText(sourceFile)), meaning: doc.text, receivers: receivers.text };
  });
  // The named payload types, and the types they are built from, shown in full.
  const shapes = namedTypes(decls, sourceFile, events.map((event) => event.payload), new Set());
  return { events, shapes };
}

export function readTypings(file = path.join(root, TYPINGS)) {
  const sourceFile = ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
  const decls = declarations(sourceFile);
  const errors = readErrors(decls, sourceFile);
  const knownCodes = new Set(errors.codes.map((entry) => entry.code));
  return { errors, api: readApi(decls, sourceFile, knownCodes), events: readEvents(decls, sourceFile) };
}

// ---- Writing Markdown ----

const HEADER = (title, intro) => [`# ${title}`, '', `Generated from \`${TYPINGS}\` by \`node ${GENERATOR}\`; edit the typings, not this file.`, '', ...intro, ''];
const cell = (text) => text.replace(/\|/g, '\\|');
const code = (text) => `\`${cell(text)}\``;

function commonErrorRows(errors) {
  return errors.commonCodes.map((name) => {
    const entry = errors.codes.find((item) => item.code === name);
    return `| ${code(name)} | ${cell(entry.meaning)} |`;
  });
}

const resolved = (result) => result.replace(/^Promise<(.*)>$/, '$1');

function methodSection(area, method) {
  const full = `${area}.${method.name}`;
  const lines = [`### ${full}`, ''];
  for (const overload of method.overloads) {
    lines.push('```ts', overload.signature.text, '```', '');
    if (overload.doc.text) lines.push(overload.doc.text, '');
  }
  const parameters = method.overloads[0].signature.parameters;
  if (method.overloads.length === 1 && parameters.length && !method.index) {
    lines.push('| Argument | Type | Required |', '|---|---|---|');
    for (const parameter of parameters) {
      const name = parameter.rest ? `...${parameter.name}` : parameter.name;
      lines.push(`| ${code(name)} | ${code(parameter.type)} | ${parameter.optional || parameter.rest ? 'no' : 'yes'} |`);
    }
    lines.push('');
  }
  const results = [...new Set(method.overloads.map((overload) => resolved(overload.signature.result)))];
  lines.push(`Resolves with ${results.map(code).join(', or ')}.`, '');
  if (method.page) {
    lines.push('Runs in the page; no native call, no permission.', '');
    return lines;
  }
  lines.push(`Permission: ${code(full)} (or ${code(`${area}.*`)})`, '');
  const throws = method.overloads.flatMap((overload) => overload.throws)
    .filter((entry, i, all) => all.findIndex((other) => other.code === entry.code) === i);
  if (throws.length) {
    lines.push('Errors, besides those of every call:', '');
    for (const entry of throws) lines.push(`- ${code(entry.code)}: ${entry.when}`);
    lines.push('');
  }
  return lines;
}

function apiMarkdown({ api, errors }) {
  const lines = HEADER('API reference', [
    'Pages load the library with `<script src="/vexbloom.js"></script>` (the global `Vexbloom`) or',
    "`import Vexbloom from '/vexbloom.mjs'`. Every native method returns a promise that resolves",
    'with the result shown and rejects with a `VexbloomError` `{code, message}`.',
    '',
    'A method runs only when `enableNativeAPI` is true and the lists allow its permission name,',
    '`area.method`: put the name, or `area.*` for the whole area, in `nativeAllowList`. The codes',
    'are explained in [errors.md](errors.md), the events in [events.md](events.md).',
    '',
    '## Errors every call may answer',
    '',
    '| Code | When |',
    '|---|---|',
    ...commonErrorRows(errors),
    '',
    '## Areas',
    '',
    ...api.areas.map((area) => `- [${area.area}](#${area.area}): ${area.doc.text}`),
    '- [Library](#library): what runs in the page',
  ]);
  for (const area of api.areas) {
    lines.push(`## ${area.area}`, '');
    if (area.doc.text) lines.push(area.doc.text, '');
    for (const method of area.methods) lines.push(...methodSection(area.area, method));
  }
  lines.push('## Library', '', 'Members of `Vexbloom` itself.', '');
  for (const method of api.library) lines.push(...methodSection('Vexbloom', method));
  lines.push('## Types', '', 'The named types in the signatures above.', '');
  for (const shape of api.types) lines.push(`### ${shape.name}`, '', '```ts', shape.text, '```', '');
  return `${lines.join('\n').trimEnd()}\n`;
}

function eventsMarkdown({ events }) {
  const lines = HEADER('Events', [
    'Add a handler with `Vexbloom.on(name, handler)` (or `Vexbloom.events.on`); it receives the',
    'payload and the name. The runtime sends every event to every client of the group named below',
    '(pages, extensions or both); nothing is queued, so a client that connects later never sees an',
    'earlier event. Extensions receive events as `{"event": name, "data": payload}` messages.',
    '',
    '## Runtime and library events',
    '',
    '| Event | Payload | Received by | When |',
    '|---|---|---|---|',
    ...events.events.map((event) => `| ${code(event.name)} | ${code(event.payload)} | ${RECEIVERS[event.receivers]} | ${cell(event.meaning)} |`),
    '',
    '## The app\'s own events',
    '',
    '`events.broadcast` (pages and extensions), `app.broadcast` (pages), `extensions.broadcast` and',
    '`extensions.dispatch` (extensions) send any name unchanged. To add a handler for one in',
    'TypeScript, declare it with its payload; a name declared nowhere does not compile:',
    '',
    '```ts',
    'declare global {',
    '  interface VexbloomAppEvents {',
    '    noteSaved: { path: string };',
    '  }',
    '}',
    "Vexbloom.on('noteSaved', (note) => console.log(note.path));",
    '```',
    '',
    'In a classic script the `interface VexbloomAppEvents { ... }` stands alone, without `declare global`.',
    '',
    '## Payloads',
    '',
  ]);
  for (const shape of events.shapes) lines.push(`### ${shape.name}`, '', '```ts', shape.text, '```', '');
  return `${lines.join('\n').trimEnd()}\n`;
}

function raisedBy(api, errors) {
  const by = new Map(errors.codes.map((entry) => [entry.code, []]));
  for (const area of api.areas) {
    for (const method of area.methods) {
      for (const entry of method.overloads.flatMap((overload) => overload.throws)) {
        const list = by.get(entry.code);
        const name = `${area.area}.${method.name}`;
        if (!list.includes(name)) list.push(name);
      }
    }
  }
  for (const name of errors.commonCodes) by.get(name).push('every call');
  return by;
}

function errorsMarkdown({ api, errors }) {
  const by = raisedBy(api, errors);
  const rows = errors.codes.map((entry) => {
    const where = entry.logOnly ? 'the log only' : by.get(entry.code).map(code).join(', ') || 'no method at present';
    return `| ${code(entry.code)} | ${cell(entry.template)} | ${cell(entry.meaning)} | ${where} |`;
  });
  const lines = HEADER('Error codes', [
    'A failed call rejects with `{code, message}`. The code is "VE_", the area (ST storage, OS',
    'operating system, CO computer, EX extensions, FS filesystem, WI window, RT native-call runtime,',
    'RS resources, SR server, NW network, CF configuration, CL the client library), "_" and a',
    'mnemonic; the message is the template with "%1" replaced by the failure\'s parameter (a path, a',
    'key, a method name). In TypeScript `VexbloomErrorCode` is the union of the codes.',
    '',
    '| Code | Message | Meaning | Answered by |',
    '|---|---|---|---|',
    ...rows,
  ]);
  return `${lines.join('\n').trimEnd()}\n`;
}

export function render(typings = readTypings()) {
  return {
    'docs/api.md': apiMarkdown(typings),
    'docs/events.md': eventsMarkdown(typings),
    'docs/errors.md': errorsMarkdown(typings),
  };
}

// ---- Command line ----

function firstDifference(expected, actual) {
  const want = expected.split('\n');
  const have = actual.split('\n');
  const line = want.findIndex((text, i) => text !== have[i]);
  return line < 0 ? have.length : line + 1;
}

function check(files, base) {
  let stale = 0;
  for (const [name, text] of Object.entries(files)) {
    const file = path.join(base, name);
    const current = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
    if (current === text) continue;
    stale += 1;
    if (current === null) console.error(`${name} is missing`);
    else console.error(`${name} is stale: it differs from the typings from line ${firstDifference(text, current)} on`);
  }
  if (stale) console.error(`Run: node ${GENERATOR}`);
  return stale ? 1 : 0;
}

function write(files, base) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(base, name)), { recursive: true });
    fs.writeFileSync(path.join(base, name), text);
    console.log(`wrote ${name}`);
  }
  return 0;
}

function parseArgs(args) {
  const options = { check: false, base: root };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--check') options.check = true;
    else if (args[i] === '--out' && i + 1 < args.length) options.base = path.resolve(args[++i]);
    else return { error: `Unknown argument ${args[i]}. Usage: node ${GENERATOR} [--check] [--out DIR]` };
  }
  return options;
}

function main(args) {
  const options = parseArgs(args);
  if (options.error) {
    console.error(options.error);
    return 2;
  }
  let files;
  try {
    files = render();
  } catch (error) {
    if (!(error instanceof TypingsError)) throw error;
    console.error(`${TYPINGS}: ${error.message}`);
    return 2;
  }
  return options.check ? check(files, options.base) : write(files, options.base);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
