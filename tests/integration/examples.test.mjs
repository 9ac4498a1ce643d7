// The example apps in examples/: their TypeScript compiles strictly to the committed JavaScript,
// and each app runs against the real runtime, in Chromium (cloud mode) and, for the monitor's
// tray, in its own window beside a stand-in tray host.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { bound, repoRoot, runtimeTracker, startRuntime, waitFor } from './lib/runtime.mjs';
import { TrayHost, canRunTrayHost } from './lib/tray-host.mjs';
import { usePrivateDisplay } from './lib/xserver.mjs';

// The clipboard belongs to the whole display: a private one keeps other test files out of it.
const hasDisplay = Boolean(await usePrivateDisplay());
const examplesDir = path.join(repoRoot, 'examples');
const tsc = path.join(repoRoot, 'tests/integration/node_modules/.bin/tsc');
const examples = ['markdown-editor', 'task-runner', 'system-monitor'];
const track = runtimeTracker();
const CHROMIUM_FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

const temporaries = [];
after(() => { for (const dir of temporaries) fs.rmSync(dir, { recursive: true, force: true }); });
function tempDir(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `vexbloom-${name}-`));
  temporaries.push(dir);
  return dir;
}

// A copy of the example and a home of its own, so that its storage starts empty.
function exampleCopy(name) {
  const home = tempDir(name);
  const appDir = path.join(home, 'app');
  fs.cpSync(path.join(examplesDir, name), appDir, { recursive: true });
  return { home, appDir, env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data') } };
}

function startExample({ appDir, env }, { mode = 'cloud', extraEnv = {} } = {}) {
  const config = JSON.parse(fs.readFileSync(path.join(appDir, 'vexbloom.config.json'), 'utf8'));
  const dataPath = path.join(env.XDG_DATA_HOME, config.applicationId);
  // A second start must not read the first run's port.
  fs.rmSync(path.join(dataPath, '.tmp/auth_info.json'), { force: true });
  const rt = startRuntime({ appDir, env: { ...env, ...extraEnv }, args: [`--mode=${mode}`, '--export-auth-info'] });
  rt.dataPath = dataPath;
  return track(rt);
}

function xclipText() {
  return new Promise((resolve) => {
    execFile('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 10000 },
      (error, stdout) => resolve(error ? null : stdout));
  });
}

describe('TypeScript of the examples', () => {
  for (const name of examples) {
    test(`${name}: tsc --strict compiles it to exactly the committed www/*.js`, () => {
      const outDir = tempDir(`tsc-${name}`);
      execFileSync(tsc, ['--strict', '-p', path.join(examplesDir, name, 'tsconfig.json'), '--outDir', outDir],
        { encoding: 'utf8', timeout: bound(60000) });
      const emitted = fs.readdirSync(outDir).sort();
      const committed = fs.readdirSync(path.join(examplesDir, name, 'www')).filter((f) => f.endsWith('.js')).sort();
      assert.deepEqual(committed, emitted, 'a committed script for each source and no other');
      for (const file of emitted) {
        assert.equal(fs.readFileSync(path.join(examplesDir, name, 'www', file), 'utf8'),
          fs.readFileSync(path.join(outDir, file), 'utf8'), `www/${file} is stale: run tsc -p examples/${name}`);
      }
    });
  }
});

describe('the Markdown renderer', () => {
  let render;
  before(async () => {
    // Copied to .mjs: outside a package of type module, Node reads .js as CommonJS.
    const file = path.join(tempDir('markdown'), 'markdown.mjs');
    fs.copyFileSync(path.join(examplesDir, 'markdown-editor/www/markdown.js'), file);
    render = (await import(pathToFileURL(file).href)).renderMarkdown;
  });

  test('headings, paragraphs, emphasis, code and lists', () => {
    const rows = [
      ['# Title', '<h1>Title</h1>'],
      ['### Three ###\n###### Six', '<h3>Three</h3>\n<h6>Six</h6>'],
      ['#not a heading', '<p>#not a heading</p>'],
      ['one\ntwo\r\n\r\nthree', '<p>one two</p>\n<p>three</p>'],
      ['Some *em*, _em_, **strong** and __strong__', '<p>Some <em>em</em>, <em>em</em>, <strong>strong</strong> and <strong>strong</strong></p>'],
      ['a snake_case_name and 2 * 3 * 4', '<p>a snake_case_name and 2 * 3 * 4</p>'],
      ['`a *b* <c>` and *d*', '<p><code>a *b* &lt;c&gt;</code> and <em>d</em></p>'],
      ['- a\n* b\n+ *c*\n\n1. one\n2) two', '<ul><li>a</li><li>b</li><li><em>c</em></li></ul>\n<ol><li>one</li><li>two</li></ol>'],
      ['text\n- item\n# H', '<p>text</p>\n<ul><li>item</li></ul>\n<h1>H</h1>'],
      ['```js\nlet a = 1 < 2;\n\n*no*\n```\nafter', '<pre><code>let a = 1 &lt; 2;\n\n*no*</code></pre>\n<p>after</p>'],
      ['```\nnever closed', '<pre><code>never closed</code></pre>'],
    ];
    for (const [source, html] of rows) assert.equal(render(source), html, JSON.stringify(source));
  });

  test('links keep only web and mail addresses', () => {
    const rows = [
      ['[site](https://example.org/a_b*c*?x=1&y=2)', '<p><a href="https://example.org/a_b*c*?x=1&amp;y=2" rel="noreferrer">site</a></p>'],
      ['[**bold** link](http://a.b/)', '<p><a href="http://a.b/" rel="noreferrer"><strong>bold</strong> link</a></p>'],
      ['[mail](mailto:me@example.org)', '<p><a href="mailto:me@example.org" rel="noreferrer">mail</a></p>'],
      ['[run](javascript:alert.call`1`)', '<p>[run](javascript:alert.call<code>1</code>)</p>'],
      ['[run](javascript:void0) [data](data:text/html,x) [here](notes.md)', '<p>run data here</p>'],
      ['[q](https://a.b/"onclick="x)', '<p><a href="https://a.b/&quot;onclick=&quot;x" rel="noreferrer">q</a></p>'],
    ];
    for (const [source, html] of rows) assert.equal(render(source), html, JSON.stringify(source));
  });

  test('markup in the file is shown as text, never run', () => {
    const rows = [
      ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
      ['# <img src=x onerror="alert(1)">', '<h1>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</h1>'],
      ["- <b>'x'</b> &amp;", '<ul><li>&lt;b&gt;&#39;x&#39;&lt;/b&gt; &amp;amp;</li></ul>'],
    ];
    for (const [source, html] of rows) assert.equal(render(source), html, JSON.stringify(source));
  });
});

// Stand-ins first on PATH: zenity records its arguments and prints the answer it is told to,
// xdg-open records the address it opens.
function fakeDesktop() {
  const dir = tempDir('fake-desktop');
  const script = `#!/bin/sh
printf '%s\\n' "$@" > "${dir}/argv"
cat "${dir}/answer"
`;
  fs.writeFileSync(path.join(dir, 'zenity'), script, { mode: 0o755 });
  fs.writeFileSync(path.join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$*" > "${dir}/opened"\n`, { mode: 0o755 });
  return {
    env: { PATH: `${dir}:${process.env.PATH}` },
    opened: () => (fs.existsSync(path.join(dir, 'opened')) ? fs.readFileSync(path.join(dir, 'opened'), 'utf8') : null),
    answer(file) {
      fs.rmSync(path.join(dir, 'argv'), { force: true });
      fs.writeFileSync(path.join(dir, 'answer'), `${file}\n`);
    },
    argv: () => (fs.existsSync(path.join(dir, 'argv')) ? fs.readFileSync(path.join(dir, 'argv'), 'utf8').split('\n') : null),
  };
}

describe('examples in Chromium', () => {
  let browser;
  before(async () => {
    const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    browser = await chromium.launch({ executablePath, args: CHROMIUM_FLAGS, timeout: bound(60000) });
  });
  after(() => browser?.close());

  // A fresh tab on the app; its first load takes the one-time token.
  async function openApp(rt) {
    await rt.authInfo();
    const page = await (await browser.newContext()).newPage();
    page.setDefaultTimeout(bound(15000));
    await page.goto(rt.url('/'));
    return page;
  }

  test('markdown editor: opens through the dialog, renders safely, saves, and reopens at the next start', async () => {
    const app = exampleCopy('markdown-editor');
    const desktop = fakeDesktop();
    const docs = tempDir('docs');
    const opened = path.join(docs, 'opened.md');
    const saved = path.join(docs, 'saved as.md');
    fs.writeFileSync(opened, '# Notes\n\nSome *text* <script>window.injected = 1</script>\n\n- one\n- two\n\n'
      + 'See [the site](https://example.org/?a=1&b=2).\n');

    let rt = startExample(app, { extraEnv: desktop.env });
    let page = await openApp(rt);
    desktop.answer(opened);
    await page.click('#open');
    await page.waitForFunction(() => document.querySelector('#preview h1')?.textContent === 'Notes');
    assert.equal(await page.inputValue('#source'), fs.readFileSync(opened, 'utf8'));
    assert.equal(await page.innerHTML('#preview ul'), '<li>one</li><li>two</li>');
    assert.equal(await page.evaluate(() => document.querySelector('#preview script')), null);
    assert.equal(await page.textContent('#preview p'), 'Some text <script>window.injected = 1</script>');
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.equal(desktop.argv()[0], '--file-selection');
    // A link opens in the default browser and leaves the page where it is.
    await page.click('#preview a');
    await waitFor(desktop.opened, { what: 'the link opened' });
    assert.equal(desktop.opened(), 'https://example.org/?a=1&b=2');
    assert.equal(page.url(), rt.url('/'));

    await page.fill('#source', '# Changed\n\n`code`');
    await page.waitForFunction(() => document.querySelector('#preview h1')?.textContent === 'Changed');
    // Unsaved changes: opening another file asks first, and Cancel keeps them.
    desktop.answer('Cancel');
    await page.click('#open');
    await waitFor(() => desktop.argv(), { what: 'the question' });
    assert.equal(desktop.argv()[0], '--question');
    assert.equal(await page.inputValue('#source'), '# Changed\n\n`code`');
    desktop.answer(saved);
    await page.click('#save-as');
    await waitFor(() => fs.existsSync(saved), { what: 'the saved file' });
    assert.equal(fs.readFileSync(saved, 'utf8'), '# Changed\n\n`code`');
    assert.ok(desktop.argv().includes('--save'), 'the save dialog was shown');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Saved saved as.md');

    // Save writes to the current file without asking again.
    desktop.answer('/never/asked.md');
    await page.fill('#source', 'second version');
    await page.click('#save');
    await waitFor(() => fs.readFileSync(saved, 'utf8') === 'second version', { what: 'the second save' });
    assert.equal(desktop.argv(), null);
    assert.equal(fs.readFileSync(opened, 'utf8').startsWith('# Notes'), true, 'the opened file is untouched');
    await page.context().close();
    await rt.stop();

    rt = startExample(app, { extraEnv: desktop.env });
    page = await openApp(rt);
    await page.waitForFunction(() => document.getElementById('source').value === 'second version');
    assert.equal(await page.textContent('#file-name'), saved);
    assert.equal(await page.innerHTML('#preview'), '<p>second version</p>');
    assert.equal(desktop.argv(), null, 'no dialog at start');
    await page.context().close();
    await rt.stop();

    // A remembered file that is gone is reported once, then forgotten.
    fs.rmSync(saved);
    for (const expected of [/^Could not reopen .*saved as\.md: /, /^$/]) {
      rt = startExample(app, { extraEnv: desktop.env });
      page = await openApp(rt);
      await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('status').textContent),
        expected.source);
      assert.equal(await page.inputValue('#source'), '');
      await page.context().close();
      await rt.stop();
    }
  });

  test('task runner: streams output while a task runs, sends input, stops it, refuses programs not allowed', async () => {
    const app = exampleCopy('task-runner');
    const rt = startExample(app);
    let page = await openApp(rt);
    await page.waitForFunction(() => document.querySelectorAll('#tasks li').length === 5);
    const run = (name) => page.locator('#tasks li', { hasText: name }).getByRole('button', { name: 'Run' }).click();
    const card = (command) => page.locator('.run', { has: page.locator('.command', { hasText: command }) }).first();
    const state = async (command) => (await card(command).locator('.state').textContent()).trim();
    const waitState = (command, expected) => waitFor(async () => (await state(command)) === expected,
      { timeout: bound(15000), what: `${command} to be ${expected}` });

    await run('Kernel');
    await waitState('uname -a', 'exit code 0');
    assert.match((await card('uname -a').locator('.stdout').allTextContents()).join(''), /^Linux /);

    await run('Echo what you send');
    await waitState('cat', 'running');
    await card('cat').locator('input[name=line]').fill('hello runner');
    await card('cat').getByRole('button', { name: 'Send' }).click();
    await waitFor(async () => (await card('cat').locator('.output').textContent()) === 'hello runner\n',
      { what: 'the echo of the input' });
    assert.equal(await state('cat'), 'running', 'output arrives while the task still runs');
    await card('cat').getByRole('button', { name: 'Stop' }).click();
    await waitState('cat', 'stopped (exit code 2)');
    assert.equal(await card('cat').getByRole('button', { name: 'Stop' }).isDisabled(), true);

    const add = async (name, command) => {
      await page.fill('#add-task input[name=name]', name);
      await page.fill('#add-task input[name=command]', command);
      await page.click('#add-task button');
    };
    await add('Missing folder', 'ls /no/such/folder');
    await add('', 'rm -rf /tmp/nothing-here');
    await run('Missing folder');
    await waitState('ls /no/such/folder', 'exit code 2');
    // The output may come in several chunks, one element each.
    const stderr = (await card('ls /no/such/folder').locator('.stderr').allTextContents()).join('');
    assert.match(stderr, /No such file or directory/);
    await run('rm -rf /tmp/nothing-here');
    await waitState('rm -rf /tmp/nothing-here', 'not started');
    assert.match(await card('rm -rf /tmp/nothing-here').locator('.output').textContent(), /commandAllowList/);

    // The edited list is kept: removing one and reloading shows the rest.
    await page.locator('#tasks li', { hasText: 'Disk usage' }).getByRole('button', { name: '×' }).click();
    await waitFor(() => fs.existsSync(path.join(rt.dataPath, '.storage/tasks.vexstorage')), { what: 'the stored tasks' });
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#tasks li').length === 6);
    const names = await page.locator('#tasks .task').evaluateAll((rows) => rows.map((r) => r.firstChild.textContent));
    assert.deepEqual(names, ['Kernel', 'Files here', 'Ping this machine', 'Echo what you send', 'Missing folder', 'rm -rf /tmp/nothing-here']);
    await page.context().close();
    await rt.stop();
  });

  test('system monitor: shows figures, refreshes them, and copies a report to the clipboard', { skip: !hasDisplay && 'no DISPLAY' }, async () => {
    const app = exampleCopy('system-monitor');
    const rt = startExample(app);
    const page = await openApp(rt);
    await page.waitForFunction(() => document.getElementById('memory-text').textContent !== '');
    assert.equal(await page.textContent('#host'), os.hostname());
    assert.match(await page.textContent('#memory-text'), /^\d+\.\d GiB of \d+\.\d GiB used \(\d+ %\)$/);
    assert.match(await page.textContent('#disk-text'), /^\d+\.\d GiB of \d+\.\d GiB used \(\d+ %\)$/);
    assert.match(await page.textContent('#load-text'), /^\d+\.\d\d \d+\.\d\d \d+\.\d\d$/);
    assert.match(await page.textContent('#cpu-text'), /, \d+ threads/);
    const memoryBar = await page.evaluate(() => document.getElementById('memory-bar').value);
    assert.ok(memoryBar > 0 && memoryBar <= 100, `memory bar at ${memoryBar}`);
    // Outside window mode no tray runs: the page says so and carries on.
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('No tray icon: '));

    const first = await page.textContent('#updated');
    await page.waitForFunction((before) => document.getElementById('updated').textContent !== before, first,
      { timeout: bound(20000) });

    await page.click('#copy');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Report copied to the clipboard');
    const report = await waitFor(xclipText, { what: 'the report on the clipboard' });
    const usage = String.raw`\d+\.\d GiB of \d+\.\d GiB used \(\d+ %\)`;
    const expected = [
      String.raw`^System report for [^,]+, \d{4}-\d\d-\d\dT\d\d:\d\d`,
      '^System: .+, .+',
      String.raw`^CPU: .+, \d+ threads.*, load \d+\.\d\d \d+\.\d\d \d+\.\d\d$`,
      `^Memory: ${usage}$`,
      String.raw`^Disk /\S*: ${usage}$`,
    ];
    const lines = report.split('\n');
    assert.equal(lines.length, expected.length, report);
    assert.ok(lines[0].startsWith(`System report for ${os.hostname()}, `), lines[0]);
    lines.forEach((line, i) => assert.match(line, new RegExp(expected[i])));
    await page.context().close();
    await rt.stop();
  });
});

const traySkip = (!hasDisplay && 'no DISPLAY') || (!canRunTrayHost() && 'needs dbus-daemon and Python GObject bindings');

describe('system monitor in its window, with a tray', { skip: traySkip }, () => {
  let host;
  let rt;
  let app;
  let item;
  before(async () => {
    host = await TrayHost.start();
    app = exampleCopy('system-monitor');
    rt = startExample(app, { mode: 'window', extraEnv: host.env() });
    item = await host.waitFor((m) => m.event === 'registered', 'the monitor\'s tray icon', bound(45000));
  });
  after(async () => {
    await rt?.stop();
    await host?.stop();
  });

  const shown = async () => (await host.menu(item)).map((e) => {
    if (e.type === 'separator') return '-';
    return e.toggleType === 'checkmark' ? `${e.label} ${e.toggleState === 1 ? '[x]' : '[ ]'}` : e.label;
  });
  const menuBecomes = (expected) => waitFor(async () => JSON.stringify(await shown()) === JSON.stringify(expected),
    { what: `the tray menu ${JSON.stringify(expected)}` });
  const click = async (label) => host.click(item, (await host.menu(item)).find((e) => e.label === label).id);

  test('the tray shows the icon and menu; its items copy a report, pause updates and quit', async () => {
    assert.equal((await host.properties(item)).IconName, path.join(app.appDir, 'www/icon.png'));
    // An unchecked item is a plain one; checked, it turns into a check item.
    await menuBecomes(['Copy report', 'Pause updates', '-', 'Quit']);

    const before = await xclipText();
    await click('Copy report');
    const report = await waitFor(async () => {
      const text = await xclipText();
      return text !== before && text?.startsWith('System report for ') && text;
    }, { what: 'the report on the clipboard' });
    assert.match(report, /\nMemory: \d+\.\d GiB of /);

    await click('Pause updates');
    await menuBecomes(['Copy report', 'Pause updates [x]', '-', 'Quit']);

    await click('Quit');
    const exit = await Promise.race([rt.exited, new Promise((r) => { setTimeout(r, bound(15000), 'still running'); })]);
    assert.deepEqual(exit, { code: 0, signal: null });
  });
});
