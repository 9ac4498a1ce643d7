// Child processes: one-shot commands, spawned processes with their events, input and exit.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startCloud, waitFor } from './lib/runtime.mjs';

const missing = (name) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Required parameter is missing: ${name}` },
});
const bad = (name, problem) => ({
  error: { code: 'VE_RT_NATRTER', message: `Native method execution error occurred. Parameter ${name} ${problem}` },
});
const notText = (name) => bad(name, 'must be a string');
const badEnvs = bad('envs', 'must be an object of strings');
const unusableVariable = (name) => bad('envs', `holds a variable the environment cannot take: ${name}`);
const notAllowed = (command) => ({ error: { code: 'VE_OS_CMDNALW', message: `Shell command "${command}" is not allowed` } });
const cannotUpdate = (id) => ({ error: { code: 'VE_OS_UNLTOUP', message: `Unable to update process id: ${id}` } });

// Every spawnedProcess event for one id, in arrival order, up to and including its exit.
function eventsOf(page, id) {
  return waitFor(() => {
    const mine = page.events.filter((e) => e.event === 'spawnedProcess' && e.data.id === id).map((e) => e.data);
    return mine.some((e) => e.action === 'exit') && mine;
  }, { what: `exit of process ${id}` });
}

// The shell that runs a command catches SIGINT until it has started the program, and a SIGINT that
// lands in that window ends the shell but not the program it starts next: signal a child only once
// its program runs (as the shell itself or as the shell's child).
function comm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}
function childrenOf(pid) {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((name) => {
    try {
      return fs.readFileSync(`/proc/${name}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1] === String(pid);
    } catch {
      return false;
    }
  });
}
const running = (pid, program) => waitFor(() => comm(pid) === program || childrenOf(pid).some((child) => comm(child) === program),
  { what: `${program} running as ${pid} or its child` });

const joined = (events, action) => events.filter((e) => e.action === action).map((e) => e.data).join('');

describe('os.execCommand', () => {
  let rt;
  let page;
  let tmp;
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-exec-'));
    rt = await startCloud();
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('collects output and exit code', async () => {
    const out = await page.call('os.execCommand', { command: 'echo hi' });
    assert.equal(out.success, true);
    assert.ok(out.returnValue.pid > 0);
    assert.deepEqual({ ...out.returnValue, pid: 0 }, { pid: 0, exitCode: 0, stdOut: 'hi\n', stdErr: '' });
    const shell = await page.call('os.execCommand', { command: 'printf "a|b" | tr "|" -; echo err >&2; exit 7' });
    assert.deepEqual([shell.returnValue.stdOut, shell.returnValue.stdErr, shell.returnValue.exitCode], ['a-b', 'err\n', 7]);
    const unknown = await page.call('os.execCommand', { command: 'no-such-command-vexbloom' });
    assert.equal(unknown.returnValue.exitCode, 127);
    assert.match(unknown.returnValue.stdErr, /not found/);
  });

  test('stdIn, cwd with a quote and a complete environment', async () => {
    const cat = await page.call('os.execCommand', { command: 'cat', stdIn: 'some text\nmore' });
    assert.equal(cat.returnValue.stdOut, 'some text\nmore');
    const dir = path.join(tmp, "it's a dir");
    fs.mkdirSync(dir);
    const pwd = await page.call('os.execCommand', { command: 'pwd', cwd: dir });
    assert.equal(pwd.returnValue.stdOut, `${dir}\n`);
    const env = await page.call('os.execCommand', { command: 'env', envs: { FOO: 'bar' } });
    // The shell adds PWD on its own; nothing of the runtime's environment leaks through.
    assert.deepEqual(env.returnValue.stdOut.split('\n').filter((l) => l && !l.startsWith('PWD=')), ['FOO=bar']);
    const badCwd = await page.call('os.execCommand', { command: 'echo ran', cwd: path.join(tmp, 'missing') });
    assert.notEqual(badCwd.returnValue.exitCode, 0);
    assert.equal(badCwd.returnValue.stdOut, '');
  });

  test('background starts and answers at once', async () => {
    const marker = path.join(tmp, 'background-marker');
    const started = Date.now();
    const out = await page.call('os.execCommand', { command: `sleep 1; echo done > '${marker}'`, background: true });
    assert.ok(Date.now() - started < 900, 'did not wait for the command');
    assert.ok(out.returnValue.pid > 0);
    assert.deepEqual({ ...out.returnValue, pid: 0 }, { pid: 0, exitCode: -1, stdOut: '', stdErr: '' });
    await waitFor(() => fs.existsSync(marker) && fs.readFileSync(marker, 'utf8') === 'done\n', { what: 'background marker' });
    await waitFor(() => !fs.existsSync(`/proc/${out.returnValue.pid}`), { what: 'the background child to be reaped' });
  });

  test('missing, null and wrong-typed members', async () => {
    const cases = [
      [undefined, missing('command')],
      [{}, missing('command')],
      [{ command: null }, missing('command')],
      [{ command: 12 }, notText('command')],
      [{ command: ['echo'] }, notText('command')],
      [{ command: 'echo', stdIn: 5 }, notText('stdIn')],
      [{ command: 'echo', background: 'yes' }, bad('background', 'must be a boolean')],
      [{ command: 'echo', cwd: {} }, notText('cwd')],
      [{ command: 'echo', envs: 'A=1' }, badEnvs],
      [{ command: 'echo', envs: ['A=1'] }, badEnvs],
      [{ command: 'echo', envs: { A: 1 } }, badEnvs],
      [{ command: 'echo', envs: { A: null } }, badEnvs],
      [{ command: 'echo', envs: { '': 'x' } }, unusableVariable('')],
      [{ command: 'echo', envs: { 'A=B': 'x' } }, unusableVariable('A=B')],
      [{ command: 'echo', envs: { A: 'x\u0000y' } }, unusableVariable('A')],
      [{ command: 'echo ok\u0000; touch /tmp/vexbloom-zero-byte' }, bad('command', 'holds a zero byte')],
      [{ command: 'echo', cwd: '/tmp\u0000/x' }, bad('cwd', 'holds a zero byte')],
    ];
    for (const [data, expected] of cases) {
      assert.deepEqual(await page.call('os.execCommand', data), expected, JSON.stringify(data));
    }
    // Null optional members count as absent.
    const nulls = await page.call('os.execCommand', { command: 'echo ok', stdIn: null, background: null, cwd: null, envs: null });
    assert.equal(nulls.returnValue.stdOut, 'ok\n');
  });

  test('a write to a child that never reads its input does not end the runtime', async () => {
    const out = await page.call('os.execCommand', { command: 'exit 3', stdIn: 'x'.repeat(1 << 20) });
    assert.equal(out.returnValue.exitCode, 3);
    assert.equal((await page.call('os.execCommand', { command: 'echo alive' })).returnValue.stdOut, 'alive\n');
  });
});

describe('commandAllowList', () => {
  let rt;
  let page;
  let tmp;
  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-allow-'));
    rt = await startCloud({ config: { commandAllowList: ['echo', 'ca?'] } });
    page = await rt.connect();
  });
  after(async () => {
    await rt.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('allowed programs run, others and shell syntax are refused before anything starts', async () => {
    assert.equal((await page.call('os.execCommand', { command: 'echo "a;b"' })).returnValue.stdOut, 'a;b\n');
    assert.equal((await page.call('os.execCommand', { command: 'cat', stdIn: 'in' })).returnValue.stdOut, 'in');
    const marker = path.join(tmp, 'pwned');
    const refused = [
      'ls',
      `echo x; touch ${marker}`,
      `echo x && touch ${marker}`,
      `echo x | touch ${marker}`,
      `echo $(touch ${marker})`,
      `echo \`touch ${marker}\``,
      `echo x > ${marker}`,
      `echo x\ntouch ${marker}`,
      'echo "unclosed',
      '',
    ];
    for (const command of refused) {
      assert.deepEqual(await page.call('os.execCommand', { command }), notAllowed(command), command);
      assert.deepEqual(await page.call('os.spawnProcess', { command }), notAllowed(command), command);
    }
    assert.equal(fs.existsSync(marker), false);
    assert.deepEqual((await page.call('os.getSpawnedProcesses')).returnValue, []);
  });
});

describe('os.spawnProcess', () => {
  let rt;
  let page;
  before(async () => {
    rt = await startCloud();
    page = await rt.connect();
  });
  after(async () => { await rt.stop(); });

  test('ids count from 0; output events come before the exit event', async () => {
    const a = await page.call('os.spawnProcess', { command: 'echo one; echo two >&2; echo three' });
    const b = await page.call('os.spawnProcess', { command: 'head -c 300000 /dev/zero | tr "\\0" y; exit 4' });
    assert.equal(a.returnValue.id, 0);
    assert.equal(b.returnValue.id, 1);
    assert.ok(a.returnValue.pid > 0 && b.returnValue.pid > 0);
    const first = await eventsOf(page, 0);
    assert.equal(first.at(-1).action, 'exit');
    assert.equal(first.at(-1).data, 0);
    assert.equal(joined(first, 'stdOut'), 'one\nthree\n');
    assert.equal(joined(first, 'stdErr'), 'two\n');
    const second = await eventsOf(page, 1);
    assert.deepEqual(second.at(-1), { id: 1, action: 'exit', data: 4 });
    assert.equal(second.filter((e) => e.action === 'exit').length, 1);
    assert.equal(joined(second, 'stdOut'), 'y'.repeat(300000), 'all output arrives before exit');
    await waitFor(async () => (await page.call('os.getSpawnedProcesses')).returnValue.length === 0, { what: 'table to empty' });
  });

  test('stdIn and stdInEnd reach a cat child', async () => {
    const { returnValue: { id, pid } } = await page.call('os.spawnProcess', { command: 'cat' });
    assert.deepEqual((await page.call('os.getSpawnedProcesses')).returnValue, [{ id, pid }]);
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'stdIn', data: 'hello ' }), { success: true });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'stdIn', data: 'world' }), { success: true });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'stdIn' }), { success: true });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'stdInEnd' }), { success: true });
    const events = await eventsOf(page, id);
    assert.equal(joined(events, 'stdOut'), 'hello world');
    assert.deepEqual(events.at(-1), { id, action: 'exit', data: 0 });
    await waitFor(async () => (await page.call('os.getSpawnedProcesses')).returnValue.length === 0, { what: 'entry removal' });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'stdIn', data: 'x' }), cannotUpdate(id));
  });

  test('exit interrupts the child with SIGINT; cwd and envs apply', async () => {
    const { returnValue: { id } } = await page.call('os.spawnProcess', {
      command: 'echo "$FOO"; pwd; exec sleep 60', cwd: '/tmp', envs: { FOO: 'bar' },
    });
    await waitFor(() => joined(page.events.filter((e) => e.data?.id === id).map((e) => e.data), 'stdOut') === 'bar\n/tmp\n',
      { what: 'spawned output' });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'exit' }), { success: true });
    const events = await eventsOf(page, id);
    assert.deepEqual(events.at(-1), { id, action: 'exit', data: 2 });
    await waitFor(async () => !(await page.call('os.getSpawnedProcesses')).returnValue.some((p) => p.id === id), { what: 'removal' });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'exit' }), cannotUpdate(id));
  });

  test('a program the shell starts after the interrupt is interrupted too', async () => {
    // On SIGINT the shell forks a sleeper that holds the output open, then ends.
    const { returnValue: { id } } = await page.call('os.spawnProcess', {
      command: `trap 'perl -e "fork or sleep 60"; exit 3' INT; echo armed; while :; do sleep 0.05; done`,
    });
    await waitFor(() => joined(page.events.filter((e) => e.data?.id === id).map((e) => e.data), 'stdOut') === 'armed\n',
      { what: 'trap set' });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'exit' }), { success: true });
    assert.deepEqual((await eventsOf(page, id)).at(-1), { id, action: 'exit', data: 3 });
  });

  test('writes to a child that never reads, and after stdInEnd, answer success at once', async () => {
    const { returnValue: { id, pid } } = await page.call('os.spawnProcess', { command: 'sleep 60' });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'stdIn', data: 'x'.repeat(200000) }), { success: true });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'stdInEnd' }), { success: true });
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'stdIn', data: 'late' }), { success: true });
    await running(pid, 'sleep');
    assert.deepEqual(await page.call('os.updateSpawnedProcess', { id, event: 'exit' }), { success: true });
    assert.deepEqual((await eventsOf(page, id)).at(-1), { id, action: 'exit', data: 2 });
  });

  test('unknown ids and requests; fractional ids truncated; missing, null and wrong-typed members', async () => {
    const { returnValue: { id, pid } } = await page.call('os.spawnProcess', { command: 'sleep 60' });
    const cases = [
      [{ id, event: 'kill' }, cannotUpdate(id)],
      [{ id, event: 'Exit' }, cannotUpdate(id)],
      [{ id: 999999, event: 'exit' }, cannotUpdate(999999)],
      [{ id: -1, event: 'exit' }, cannotUpdate(-1)],
      [{ id: 2 ** 40, event: 'exit' }, cannotUpdate(2 ** 40)],
      [undefined, missing('id')],
      [{ event: 'exit' }, missing('id')],
      [{ id: null, event: 'exit' }, missing('id')],
      [{ id }, missing('event')],
      [{ id, event: null }, missing('event')],
      [{ id: String(id), event: 'exit' }, bad('id', 'must be a number')],
      [{ id: id + 0.7, event: 'stdIn', data: '' }, { success: true }],
      [{ id: id + 0.7, event: 'kill' }, cannotUpdate(id)],
      [{ id: 1e300, event: 'exit' }, cannotUpdate(2n ** 63n - 1n)],
      [{ id: true, event: 'exit' }, bad('id', 'must be a number')],
      [{ id, event: 3 }, notText('event')],
      [{ id, event: 'stdIn', data: 42 }, notText('data')],
    ];
    for (const [data, expected] of cases) {
      assert.deepEqual(await page.call('os.updateSpawnedProcess', data), expected, JSON.stringify(data));
    }
    for (const [data, expected] of [[undefined, missing('command')], [{ command: null }, missing('command')],
      [{ command: 1 }, notText('command')], [{ command: 'true', envs: { A: 2 } }, badEnvs], [{ command: 'true', cwd: 1 }, notText('cwd')]]) {
      assert.deepEqual(await page.call('os.spawnProcess', data), expected, JSON.stringify(data));
    }
    assert.deepEqual((await page.call('os.getSpawnedProcesses')).returnValue.map((p) => p.id), [id], 'nothing was started');
    await running(pid, 'sleep');
    await page.call('os.updateSpawnedProcess', { id, event: 'exit' });
    await eventsOf(page, id);
  });
});
