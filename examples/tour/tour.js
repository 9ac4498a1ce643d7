// Every native area in one page, through the client library's ES module entry.
import Vexbloom, {
  app, window as win, computer, debug, filesystem, os, storage, events, extensions,
  clipboard, resources, server, net, custom,
} from './vexbloom.mjs';

const tempFile = async (name) => `${await os.getPath('temp')}/${name}`;

// area -> [button label, call]
const demos = {
  app: [
    ['getConfig', () => app.getConfig()],
    ['getProcessId', () => app.getProcessId()],
    ['broadcast to pages', () => app.broadcast('tourPing', { at: new Date().toISOString() })],
  ],
  window: [
    ['setTitle', () => win.setTitle(`Tour at ${new Date().toLocaleTimeString()}`)],
    ['getSize', () => win.getSize()],
    ['setSize 900×700', () => win.setSize({ width: 900, height: 700 })],
    ['center', () => win.center()],
    ['getPosition', () => win.getPosition()],
    ['main menu', () => win.setMainMenu([
      { id: 'file', text: 'File', menuItems: [{ id: 'quit', text: 'Quit', shortcut: 'Ctrl+Q' }] },
    ])],
  ],
  computer: [
    ['getCPUInfo', () => computer.getCPUInfo()],
    ['getMemoryInfo', () => computer.getMemoryInfo()],
    ['getOSInfo', () => computer.getOSInfo()],
    ['getDisplays', () => computer.getDisplays()],
    ['getNetworkInterfaces', () => computer.getNetworkInterfaces()],
  ],
  debug: [
    ['log', () => debug.log('Hello from the tour', 'INFO')],
  ],
  filesystem: [
    ['write and read back', async () => {
      const file = await tempFile('vexbloom-tour.txt');
      await filesystem.writeFile(file, `Written ${new Date().toISOString()}`);
      return filesystem.readFile(file);
    }],
    ['readDirectory (app)', () => filesystem.readDirectory(globalThis.VX_PATH)],
    ['getPathParts', () => filesystem.getPathParts('/home/user/docs/report.tar.gz')],
    ['stream a file', async () => {
      const id = await filesystem.openFile(`${globalThis.VX_PATH}/index.html`);
      await filesystem.updateOpenedFile(id, 'readAll', 512);
      return `stream ${id}: chunks arrive as "openedFile" events below`;
    }],
  ],
  os: [
    ['execCommand uname', () => os.execCommand('uname -a')],
    ['getEnv HOME', () => os.getEnv('HOME')],
    ['getLocaleInfo', () => os.getLocaleInfo()],
    ['message box', () => os.showMessageBox('Tour', 'Do you like it?', 'YES_NO', 'QUESTION')],
    ['notification', () => os.showNotification('Tour', 'Hello from the tour')],
    ['open dialog', () => os.showOpenDialog('Pick a file', { multiSelections: true })],
  ],
  storage: [
    ['count visits', async () => {
      const visits = Number(await storage.getData('visits').catch(() => '0')) + 1;
      await storage.setData('visits', String(visits));
      return `visits: ${visits}`;
    }],
    ['getKeys', () => storage.getKeys()],
  ],
  events: [
    ['broadcast', () => events.broadcast('tourPing', { from: 'events.broadcast' })],
  ],
  extensions: [
    ['getStats', () => extensions.getStats()],
    ['broadcast', () => extensions.broadcast('tourHello', { from: 'the tour' })],
  ],
  clipboard: [
    ['writeText', () => clipboard.writeText('Copied by the tour')],
    ['readText', () => clipboard.readText()],
    ['getFormat', () => clipboard.getFormat()],
  ],
  resources: [
    ['getFiles', () => resources.getFiles()],
    ['getStats /index.html', () => resources.getStats('/index.html')],
  ],
  server: [
    ['mount /tmp-files', async () => server.mount('/tmp-files', await os.getPath('temp'))],
    ['getMounts', () => server.getMounts()],
    ['unmount', () => server.unmount('/tmp-files')],
  ],
  net: [
    // The request runs on the runtime's server thread, so it must not ask this runtime itself.
    ['GET example.org', () => net.request('https://example.org/', { timeout: 5000 })
      .then((r) => ({ status: r.status, contentType: r.contentType, bytes: r.body.length }))],
  ],
  custom: [
    ['getMethods', () => custom.getMethods()],
  ],
};

const show = (output, value, isError) => {
  output.textContent = typeof value === 'string' ? value : JSON.stringify(value, null, 2);
  output.classList.toggle('error', isError);
};

function panel(area, calls) {
  const section = document.createElement('section');
  section.className = 'area';
  const title = document.createElement('h2');
  title.textContent = area;
  const buttons = document.createElement('div');
  buttons.className = 'buttons';
  const output = document.createElement('pre');
  output.className = 'output';
  for (const [label, call] of calls) {
    const button = document.createElement('button');
    button.textContent = label;
    button.addEventListener('click', () => {
      show(output, '…', false);
      call().then((value) => show(output, value ?? 'done', false), (err) => show(output, err, true));
    });
    buttons.appendChild(button);
  }
  section.append(title, buttons, output);
  return section;
}

const areas = document.getElementById('areas');
for (const [area, calls] of Object.entries(demos)) areas.appendChild(panel(area, calls));

const received = [];
const log = (data, name) => {
  received.unshift(`${new Date().toLocaleTimeString()} ${name} ${JSON.stringify(data)}`);
  document.getElementById('events').textContent = received.slice(0, 40).join('\n');
};
for (const name of ['tourPing', 'openedFile', 'windowFocus', 'windowBlur', 'mainMenuItemClicked', 'clientConnect', 'serverOffline']) {
  Vexbloom.on(name, log);
}
Vexbloom.on('ready', () => {
  document.getElementById('connection').textContent = `Connected to port ${globalThis.VX_PORT} in ${globalThis.VX_MODE} mode.`;
});
