// The written reference: its links lead somewhere, its JSON parses, its example extensions run.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, makeApp, cloudConfig, startRuntime, waitFor } from './lib/runtime.mjs';

const docsDir = path.join(repoRoot, 'docs');
const pages = [path.join(repoRoot, 'README.md'),
  ...fs.readdirSync(docsDir).filter((name) => name.endsWith('.md')).map((name) => path.join(docsDir, name))];
const read = (file) => fs.readFileSync(file, 'utf8');
const shown = (file) => path.relative(repoRoot, file);

// Fenced blocks as {lang, text}; the page without them is what links are read from.
function fencedBlocks(markdown) {
  return [...markdown.matchAll(/^```(\w*)\n([\s\S]*?)^```$/gm)].map(([, lang, text]) => ({ lang, text }));
}
const withoutFences = (markdown) => markdown.replace(/^```[\s\S]*?^```$/gm, '');
const withoutCode = (markdown) => withoutFences(markdown).replace(/`[^`\n]*`/g, '');

// The anchors a repository page gives its headings: lower case, punctuation dropped, spaces as
// dashes, a repeated heading numbered.
function anchorsOf(markdown) {
  const anchors = new Set();
  const seen = new Map();
  for (const [, heading] of withoutFences(markdown).matchAll(/^#{1,6}\s+(.+?)\s*$/gm)) {
    const slug = heading.toLowerCase().replace(/[^\p{L}\p{N}\s_-]/gu, '').replace(/\s/g, '-');
    const count = seen.get(slug) ?? 0;
    seen.set(slug, count + 1);
    anchors.add(count ? `${slug}-${count}` : slug);
  }
  return anchors;
}

describe('links', () => {
  for (const page of pages) {
    test(`every relative link of ${shown(page)} leads to a file and heading that exist`, () => {
      const broken = [];
      for (const [, target] of withoutCode(read(page)).matchAll(/\]\(([^)\s]+)\)/g)) {
        if (/^[a-z]+:/i.test(target)) continue;
        const [file, anchor] = target.split('#');
        const resolved = file ? path.resolve(path.dirname(page), file) : page;
        if (!fs.existsSync(resolved)) {
          broken.push(`${target}: no file ${shown(resolved)}`);
        } else if (anchor !== undefined && resolved.endsWith('.md') && !anchorsOf(read(resolved)).has(anchor)) {
          broken.push(`${target}: no heading #${anchor} in ${shown(resolved)}`);
        }
      }
      assert.deepEqual(broken, []);
    });
  }
});

test('every json block of the docs parses', () => {
  const failures = [];
  for (const page of pages) {
    for (const { lang, text } of fencedBlocks(read(page))) {
      if (lang !== 'json') continue;
      try {
        JSON.parse(text);
      } catch (e) {
        failures.push(`${shown(page)}: ${e.message} in ${text.slice(0, 60)}`);
      }
    }
  }
  assert.deepEqual(failures, []);
});

describe('the example extensions of docs/extensions.md', () => {
  const blocks = fencedBlocks(read(path.join(docsDir, 'extensions.md')));
  const python = blocks.find((b) => b.lang === 'python');
  const node = blocks.find((b) => b.lang === 'js' && b.text.includes("from 'ws'"));
  const noPython = spawnSync('python3', ['--version']).status !== 0 && 'no python3';

  // The configuration shown at the top of the page, with the runtime's test settings around it.
  const shownConfig = JSON.parse(blocks.find((b) => b.lang === 'json').text);

  // Runs the page's configuration, the greeter's command replaced when given.
  async function greet(file, source, command, prepare = () => {}) {
    const extensions = shownConfig.extensions.map((e) =>
      (e.id === 'com.example.greeter' && command ? { ...e, commandLinux: command } : e));
    const config = cloudConfig({ ...shownConfig, extensions });
    const appDir = makeApp({ config, files: { [file]: source } });
    prepare(appDir);
    const rt = startRuntime({ appDir });
    try {
      await rt.authInfo();
      const page = await rt.connect();
      await waitFor(async () => (await page.call('extensions.getStats')).returnValue.connected.includes('com.example.greeter'),
        { what: `${file} to connect` });
      const greeted = page.waitEvent('greeted');
      assert.deepEqual(await page.call('extensions.dispatch', { extensionId: 'com.example.greeter', event: 'greet', data: 'Ada' }),
        { success: true });
      assert.equal((await greeted).data, 'Hello, Ada!');
      await page.close();
    } finally {
      await rt.stop();
    }
    return rt;
  }

  test('the Python one, with nothing but the standard library, answers a greeting', { skip: noPython }, async () => {
    assert.ok(python, 'extensions.md holds a python block');
    const rt = await greet('greeter.py', python.text);
    assert.match(rt.stdout, /greeter: connected/);
    assert.doesNotMatch(rt.stderr, /Traceback|failed/);
  });

  test('the node one answers a greeting', async () => {
    assert.ok(node, 'extensions.md holds a node block using ws');
    // The example imports ws by its bare name: the app directory gets the tests' own copy.
    const modules = fs.realpathSync(path.join(repoRoot, 'tests/integration/node_modules'));
    const rt = await greet('greeter.mjs', node.text, 'node ${VX_PATH}/greeter.mjs',
      (appDir) => fs.symlinkSync(modules, path.join(appDir, 'node_modules')));
    assert.doesNotMatch(rt.stderr, /Error/);
  });
});
