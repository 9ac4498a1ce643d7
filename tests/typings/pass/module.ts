// An ES module page: import Vexbloom from '/vexbloom.mjs'.
import Vexbloom, { os, events, filesystem, storage, on } from '/vexbloom.mjs';
import type {
  BackgroundCommandResult, CommandResult, SpawnedProcessEvent, VexbloomConfig, VexbloomError,
  VexbloomErrorCode, VexbloomEventMap, WatchFileEvent,
} from '/vexbloom.mjs';

declare global {
  interface VexbloomAppEvents {
    taskQueued: { name: string };
  }
}

const outputs = new Map<number, string>();
on('spawnedProcess', (event: SpawnedProcessEvent) => {
  if (event.action === 'exit') {
    const code: number = event.data;
    console.log(event.id, code.toFixed());
    return;
  }
  outputs.set(event.id, (outputs.get(event.id) ?? '') + event.data.toUpperCase());
});
Vexbloom.on('watchFile', (change: WatchFileEvent) => {
  if (change.action === 'moved') console.log(change.oldFilename, '->', change.filename);
  else console.log(change.action, change.dir, change.filename, change.timestamp);
});
Vexbloom.on('trayMenuItemClicked', (item) => console.log(item.id, item.isChecked));
Vexbloom.on('filesDropped', (paths) => paths.forEach((path) => console.log(path.length)));
Vexbloom.on('extensionReady', (id) => void Vexbloom.extensions.dispatch(id, 'hello', { from: 'page' }));
Vexbloom.on('openedFile', (read) => {
  if (read.action !== 'end') console.log(read.data.length);
});
events.on('taskQueued', (task, name) => console.log(task.name, name));
const onFocus = (data: VexbloomEventMap['windowFocus']) => console.log(data);
Vexbloom.on('windowFocus', onFocus);
Vexbloom.off('windowFocus', onFocus);

async function run(): Promise<void> {
  const finished: CommandResult = await os.execCommand('ls -l', { cwd: '/tmp' });
  console.log(finished.exitCode.toFixed(), finished.stdOut);
  const started: BackgroundCommandResult = await os.execCommand('sleep 5', { background: true });
  const notWaited: -1 = started.exitCode;
  console.log(started.pid, notWaited);
  const either = await os.execCommand('true', { background: Math.random() > 0.5 });
  console.log(either.pid);
  const { id } = await os.spawnProcess('ping -c 3 localhost', { envs: { LANG: 'C' } });
  await os.updateSpawnedProcess(id, 'stdIn', new Uint8Array([104, 105]));
  await os.updateSpawnedProcess(id, 'exit');

  const bytes: ArrayBuffer = await filesystem.readBinaryFile('/tmp/a.bin', { pos: 0, size: 16 });
  await filesystem.writeBinaryFile('/tmp/b.bin', bytes);
  const entries = await filesystem.readDirectory('/tmp', { recursive: true });
  console.log(entries.filter((entry) => entry.type === 'FILE').map((entry) => entry.path));
  const watcher: number = await filesystem.createWatcher('/tmp');
  await filesystem.removeWatcher(watcher);
  const joined: string = await filesystem.getJoinedPath('/a', 'b', 'c');
  console.log(joined);

  const choice = await os.showMessageBox('Quit?', 'Unsaved changes', 'YES_NO', 'QUESTION');
  if (choice === 'YES') await Vexbloom.app.exit();
  const files: string[] = await os.showOpenDialog('Open', { filters: [{ name: 'Text', extensions: ['md', 'txt'] }] });
  console.log(files);
  await os.setTray({ icon: '/www/icon.png', menuItems: [{ id: 'quit', text: 'Quit' }] });
  await Vexbloom.window.setSize({ width: 900 });
  const size = await Vexbloom.window.getSize();
  console.log(size.width + size.height, await Vexbloom.computer.getArch());
  const memory = await Vexbloom.computer.getMemoryInfo();
  console.log(memory.physical.available / memory.physical.total);
  const image = await Vexbloom.clipboard.readImage();
  if (image) console.log(image.width, image.data.byteLength);
  const response = await Vexbloom.net.request('http://127.0.0.1:1/', { method: 'POST', body: '{}', timeout: 1000 });
  console.log(response.status, response.headers['content-type']);
  const stats = await Vexbloom.extensions.getStats();
  console.log(stats.connected.length, await Vexbloom.custom.getMethods());
  const config: VexbloomConfig = await Vexbloom.app.getConfig();
  console.log(config.modes?.chrome?.browserBinary, config.filesystemScopes?.['/tmp']);
  console.log(Vexbloom.toBase64(Vexbloom.fromBase64('aGk=')));

  try {
    await storage.getData('settings');
  } catch (caught) {
    const error = caught as VexbloomError;
    const code: VexbloomErrorCode = error.code;
    switch (code) {
      case 'VE_ST_NOSTKEX': return;
      case 'VE_RT_NATPRME': throw new Error(`not allowed: ${error.message}`);
      default: throw new Error(code);
    }
  }
}
void run();

// The module form and the global are the same object, with the same type.
const same: typeof Vexbloom = globalThis.Vexbloom;
console.log(same === Vexbloom);
