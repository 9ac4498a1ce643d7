// A classic script after <script src="/vexbloom.js">: no imports, the global Vexbloom.

interface VexbloomAppEvents {
  noteSaved: { path: string; bytes: number };
}

const port: number = VX_PORT;
const mode: 'window' | 'browser' | 'cloud' | 'chrome' = VX_MODE;
const appPath: string = VX_PATH;
const token: string = VX_TOKEN;
const args: string[] = VX_ARGS;
const extensionsOn: boolean = VX_EXTENABLED;
const customMethods: string[] = VX_CMETHODS;
const version: string | undefined = typeof VX_APPVERSION === 'undefined' ? undefined : VX_APPVERSION;
const theme = window.VX_theme;
if (typeof theme === 'string') console.log(theme.toUpperCase());
console.log(port, mode, appPath, token, args, extensionsOn, customMethods, version, VX_PID, VX_RESMODE, VX_LOCALE);

Vexbloom.on('ready', async () => {
  await Vexbloom.storage.setData('greeting', 'hello');
  const greeting: string = await Vexbloom.storage.getData('greeting');
  const config: VexbloomConfig = await Vexbloom.app.getConfig();
  const width: number | undefined = config.modes?.window?.width;
  console.log(greeting, width, config.nativeAllowList?.join(','));
});

Vexbloom.on('noteSaved', (note) => console.log(note.path, note.bytes.toFixed()));
Vexbloom.events.on('windowClose', () => void Vexbloom.app.exit(0));

async function readOrDefault(path: string): Promise<string> {
  try {
    return await Vexbloom.filesystem.readFile(path);
  } catch (caught) {
    const error = caught as VexbloomError;
    if (error.code === 'VE_FS_FILRDER' || error.code === 'VE_FS_SCOPERR') return '';
    throw new Error(error.message);
  }
}
void readOrDefault('/tmp/notes.md');
