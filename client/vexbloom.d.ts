// Types of the Vexbloomjs client library (vexbloom.js, vexbloom.mjs).
// Every native method returns a promise that resolves with the method's
// returnValue (or the whole output when it has none) and rejects with a
// VexbloomError.

export interface VexbloomError {
  /** "VE_" + area + "_" + mnemonic, for example "VE_FS_FILRDER". */
  code: string;
  message: string;
}

/** Output of a method that answers without a returnValue. */
export interface Success {
  success: true;
  message?: string;
}

export type JSONValue = null | boolean | number | string | JSONValue[] | { [key: string]: JSONValue };
export type Bytes = ArrayBuffer | ArrayBufferView;
export type EventHandler<T = any> = (data: T, name: string) => void;

export interface AppApi {
  /** Resolves when the connection closes: the process has ended. */
  exit(code?: number): Promise<void>;
  killProcess(): Promise<void>;
  getProcessId(): Promise<number>;
  getConfig(): Promise<Record<string, any>>;
  /** Sends an event to every page (not to extensions). */
  broadcast(event: string, data?: JSONValue): Promise<Success>;
  readProcessInput(readAll?: boolean): Promise<string>;
  writeProcessOutput(data: string): Promise<Success>;
  writeProcessError(data: string): Promise<Success>;
}

export interface SizeOptions {
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  maxWidth?: number;
  maxHeight?: number;
  resizable?: boolean;
}

export interface MenuItem {
  id?: string;
  /** "-" makes a separator. */
  text?: string;
  isDisabled?: boolean;
  isChecked?: boolean;
  shortcut?: string;
  menuItems?: MenuItem[];
}

export interface WindowApi {
  setTitle(title?: string): Promise<Success>;
  getTitle(): Promise<string>;
  maximize(): Promise<Success>;
  isMaximized(): Promise<boolean>;
  unmaximize(): Promise<Success>;
  minimize(): Promise<Success>;
  unminimize(): Promise<Success>;
  isMinimized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  show(): Promise<Success>;
  hide(): Promise<Success>;
  isFullScreen(): Promise<boolean>;
  setFullScreen(): Promise<Success>;
  exitFullScreen(): Promise<Success>;
  focus(): Promise<Success>;
  /** Path of an image inside the application's resources. */
  setIcon(icon: string): Promise<Success>;
  setBadge(count: number): Promise<Success>;
  move(x: number, y: number): Promise<Success>;
  beginDrag(): Promise<Success>;
  center(): Promise<Success>;
  /** Changes only the given members: the current size is read first. */
  setSize(size: SizeOptions): Promise<Success>;
  getSize(): Promise<Required<SizeOptions>>;
  getPosition(): Promise<{ x: number; y: number }>;
  setAlwaysOnTop(onTop?: boolean): Promise<Success>;
  setBorderless(borderless?: boolean): Promise<Success>;
  /** Saves a PNG image of the window to path. */
  snapshot(path: string): Promise<Success>;
  setMainMenu(menu: MenuItem[]): Promise<Success>;
  print(): Promise<Success>;
}

export interface CPUInfo {
  vendor: string;
  model: string;
  frequency: number;
  architecture: string;
  logicalThreads: number;
  physicalCores: number;
  physicalUnits: number;
}

export interface GPUInfo {
  id: number;
  deviceId: string;
  vendorId: string;
  vendor: string;
  dedicatedMemory: number;
  sharedMemory: number;
}

export interface DisplayInfo {
  id: number;
  resolution: { width: number; height: number };
  dpi: number;
  bpp: number;
  refreshRate: number;
}

export interface DiskInfo {
  id: number;
  vendor: string;
  model: string;
  serial: string;
  mountPoint: string;
  total: number;
  free: number;
}

export interface NetworkAddress {
  address: string;
  family: 'ipv4' | 'ipv6';
  isInternal: boolean;
  /** Absent when the interface has no hardware address. */
  mac?: string;
}

export interface ComputerApi {
  getMemoryInfo(): Promise<{ physical: { total: number; available: number }; virtual: { total: number; available: number } }>;
  getArch(): Promise<'x64' | 'arm' | 'itanium' | 'ia32' | 'unknown'>;
  getKernelInfo(): Promise<{ variant: string; version: string }>;
  getOSInfo(): Promise<{ name: string; description: string; version: string }>;
  getCPUInfo(): Promise<CPUInfo>;
  getGPUs(): Promise<GPUInfo[]>;
  getDisplays(): Promise<DisplayInfo[]>;
  getDisks(): Promise<DiskInfo[]>;
  getMousePosition(): Promise<{ x: number; y: number }>;
  getHostname(): Promise<string>;
  getMachineId(): Promise<string>;
  setMousePosition(x: number, y: number): Promise<Success>;
  setMouseGrabbing(grabbing?: boolean): Promise<Success>;
  /** key is an X key code. */
  sendKey(key: number, state?: 'press' | 'down' | 'up'): Promise<Success>;
  getNetworkInterfaces(): Promise<Record<string, NetworkAddress[]>>;
}

export interface DebugApi {
  log(message: string, type?: 'INFO' | 'WARNING' | 'ERROR' | 'DEBUG'): Promise<Success>;
}

export interface ReadOptions {
  /** Byte offset to start at. */
  pos?: number;
  /** Number of bytes to read. */
  size?: number;
}

export interface DirectoryEntry {
  entry: string;
  path: string;
  type: 'FILE' | 'DIRECTORY' | 'OTHER';
}

export interface FileStats {
  size: number;
  isFile: boolean;
  isDirectory: boolean;
  createdAt: number;
  modifiedAt: number;
}

export interface PathParts {
  rootName: string;
  rootDirectory: string;
  rootPath: string;
  relativePath: string;
  parentPath: string;
  filename: string;
  stem: string;
  extension: string;
}

export interface Permissions {
  all?: boolean;
  ownerAll?: boolean;
  ownerRead?: boolean;
  ownerWrite?: boolean;
  ownerExec?: boolean;
  groupAll?: boolean;
  groupRead?: boolean;
  groupWrite?: boolean;
  groupExec?: boolean;
  othersAll?: boolean;
  othersRead?: boolean;
  othersWrite?: boolean;
  othersExec?: boolean;
}

export type OpenedFileEvent = 'read' | 'readAll' | 'readBinary' | 'readAllBinary' | 'seek' | 'close';

export interface FilesystemApi {
  createDirectory(path: string): Promise<Success>;
  remove(path: string): Promise<Success>;
  readFile(path: string, options?: ReadOptions): Promise<string>;
  /** Resolves with the bytes, which travel in a binary frame of their own (no Base64). */
  readBinaryFile(path: string, options?: ReadOptions): Promise<ArrayBuffer>;
  writeFile(path: string, data: string): Promise<Success>;
  /** data is raw bytes, sent in a binary frame, or Base64 text. */
  writeBinaryFile(path: string, data: string | Bytes): Promise<Success>;
  appendFile(path: string, data: string): Promise<Success>;
  /** data is raw bytes, sent in a binary frame, or Base64 text. */
  appendBinaryFile(path: string, data: string | Bytes): Promise<Success>;
  readDirectory(path: string, options?: { recursive?: boolean }): Promise<DirectoryEntry[]>;
  copy(source: string, destination: string, options?: { recursive?: boolean; overwrite?: boolean; skip?: boolean }): Promise<Success>;
  move(source: string, destination: string): Promise<Success>;
  getStats(path: string): Promise<FileStats>;
  getAbsolutePath(path: string): Promise<string>;
  getRelativePath(path: string, base?: string): Promise<string>;
  getPathParts(path: string): Promise<PathParts>;
  getPermissions(path: string): Promise<Required<Permissions>>;
  /** Resolves with the permission bits applied. mode defaults to "REPLACE". */
  setPermissions(path: string, permissions: Permissions, mode?: 'ADD' | 'REMOVE' | 'REPLACE'): Promise<number>;
  getJoinedPath(...paths: string[]): Promise<string>;
  getNormalizedPath(path: string): Promise<string>;
  getUnnormalizedPath(path: string): Promise<string>;
  /** mode: 0 exists, 4 read, 2 write, 1 execute (combinable). */
  access(path: string, mode?: number): Promise<Success>;
  chmod(path: string, mode: number): Promise<Success>;
  chown(path: string, uid: number, gid: number): Promise<Success>;
  /** Resolves with the stream id; data arrives as "openedFile" events. */
  openFile(path: string): Promise<number>;
  /** data: block size for the read events, position for "seek". */
  updateOpenedFile(id: number, event: OpenedFileEvent, data?: number): Promise<Success>;
  getOpenedFiles(): Promise<number[]>;
  getOpenedFileInfo(id: number): Promise<{ id: number; eof: boolean; pos: number; lastRead: number }>;
  /** Resolves with the watcher id; changes arrive as "watchFile" events. */
  createWatcher(path: string): Promise<number>;
  removeWatcher(id: number): Promise<number>;
  getWatchers(): Promise<{ id: number; path: string }[]>;
}

export interface FileFilter {
  name: string;
  /** Extensions without the dot, for example "png" or "*". */
  extensions: string[];
}

export interface TrayOptions {
  icon?: string;
  menuItems?: { id?: string; text: string; isDisabled?: boolean; isChecked?: boolean }[];
}

export interface OsApi {
  execCommand(command: string, options?: { stdIn?: string; background?: boolean; cwd?: string; envs?: Record<string, string> }):
    Promise<{ pid: number; exitCode: number; stdOut: string; stdErr: string }>;
  /** Output and exit arrive as "spawnedProcess" events. */
  spawnProcess(command: string, options?: { cwd?: string; envs?: Record<string, string> }): Promise<{ id: number; pid: number }>;
  /** For stdIn, data is text or raw bytes (sent in a binary frame); either reaches the child as is. */
  updateSpawnedProcess(id: number, event: 'stdIn' | 'stdInEnd' | 'exit', data?: string | Bytes): Promise<Success>;
  getSpawnedProcesses(): Promise<{ id: number; pid: number }[]>;
  getEnv(key: string): Promise<string>;
  setEnv(key: string, value: string): Promise<Success>;
  getEnvs(): Promise<Record<string, string>>;
  getLocaleInfo(): Promise<{ locale: string; language: string; region: string }>;
  open(url: string): Promise<Success>;
  getPath(name: 'config' | 'data' | 'cache' | 'documents' | 'pictures' | 'music' | 'video' | 'downloads'
    | 'saveGames1' | 'saveGames2' | 'temp' | 'desktop' | 'home'): Promise<string>;
  trashItem(path: string): Promise<Success>;
  showOpenDialog(title?: string, options?: { multiSelections?: boolean; filters?: FileFilter[]; defaultPath?: string }): Promise<string[]>;
  showFolderDialog(title?: string, options?: { defaultPath?: string }): Promise<string>;
  showSaveDialog(title?: string, options?: { forceOverwrite?: boolean; filters?: FileFilter[]; defaultPath?: string }): Promise<string>;
  showNotification(title: string, content: string, icon?: 'INFO' | 'WARNING' | 'ERROR' | 'QUESTION'): Promise<Success>;
  showMessageBox(title: string, content: string,
    choice?: 'OK' | 'OK_CANCEL' | 'YES_NO' | 'YES_NO_CANCEL' | 'RETRY_CANCEL' | 'ABORT_RETRY_IGNORE',
    icon?: 'INFO' | 'WARNING' | 'ERROR' | 'QUESTION'): Promise<'CANCEL' | 'OK' | 'YES' | 'NO' | 'ABORT' | 'RETRY' | 'IGNORE'>;
  setTray(options?: TrayOptions): Promise<Success>;
}

export interface StorageApi {
  /** Keys match ^[a-zA-Z-_0-9]{1,50}$. Without data the key is removed. */
  setData(key: string, data?: string): Promise<Success>;
  getData(key: string): Promise<string>;
  removeData(key: string): Promise<Success>;
  getKeys(): Promise<string[]>;
  clear(): Promise<Success>;
}

export interface EventsApi {
  /** Sends an event to every page and extension, this page included. */
  broadcast(event: string, data?: JSONValue): Promise<Success>;
  on<T = any>(name: string, handler: EventHandler<T>): void;
  off<T = any>(name: string, handler: EventHandler<T>): void;
}

export interface ExtensionsApi {
  /** Held until the extension connects when it is loaded but not connected yet. */
  dispatch(extensionId: string, event: string, data?: JSONValue): Promise<Success>;
  broadcast(event: string, data?: JSONValue): Promise<Success>;
  getStats(): Promise<{ loaded: string[]; connected: string[] }>;
}

export interface ClipboardImage {
  width: number;
  height: number;
  bpp: number;
  bpr: number;
  redMask: number;
  greenMask: number;
  blueMask: number;
  alphaMask: number;
  redShift: number;
  greenShift: number;
  blueShift: number;
  alphaShift: number;
  /** Pixel rows, bpr × height bytes; they travel in a binary frame of their own (no Base64). */
  data: ArrayBuffer;
}

export interface ClipboardApi {
  getFormat(): Promise<'image' | 'html' | 'text' | 'unknown'>;
  readText(): Promise<string>;
  readImage(): Promise<ClipboardImage | null>;
  writeText(text: string): Promise<Success>;
  writeHTML(html: string): Promise<Success>;
  readHTML(): Promise<string>;
  /** data is raw bytes, sent in a binary frame, or Base64 text. */
  writeImage(image: Omit<ClipboardImage, 'data'> & { data: string | Bytes }): Promise<Success>;
  clear(): Promise<Success>;
}

export interface ResourcesApi {
  getFiles(): Promise<string[]>;
  getStats(path: string): Promise<{ size: number; isFile: boolean; isDirectory: boolean }>;
  extractFile(path: string, destination: string): Promise<Success>;
  extractDirectory(path: string, destination: string): Promise<Success>;
  readFile(path: string): Promise<string>;
  /** Resolves with the bytes, which travel in a binary frame of their own (no Base64). */
  readBinaryFile(path: string): Promise<ArrayBuffer>;
}

export interface ServerApi {
  mount(path: string, target: string): Promise<Success>;
  unmount(path: string): Promise<Success>;
  getMounts(): Promise<Record<string, string>>;
}

export interface RequestOptions {
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE' | 'HEAD' | 'OPTIONS';
  headers?: Record<string, string>;
  params?: Record<string, string>;
  body?: string;
  contentType?: string;
  auth?: { username: string; password: string };
  /** Milliseconds for the whole request. */
  timeout?: number;
  allowRedirects?: boolean;
  keepAlive?: boolean;
  encodePath?: boolean;
}

export interface Response {
  status: number;
  statusText: string;
  body: string;
  headers: Record<string, string>;
  cookies: string;
  contentType: string;
  location: string;
  version: string;
}

export interface NetApi {
  request(url: string, options?: RequestOptions): Promise<Response>;
}

export interface CustomApi {
  getMethods(): Promise<string[]>;
  /**
   * One function per name in VX_CMETHODS. Plain-object arguments are merged
   * into the call's data; any other argument is sent as "arg" + its position.
   */
  [name: string]: (...args: any[]) => Promise<any>;
}

export interface Vexbloom {
  app: AppApi;
  window: WindowApi;
  computer: ComputerApi;
  debug: DebugApi;
  filesystem: FilesystemApi;
  os: OsApi;
  storage: StorageApi;
  events: EventsApi;
  extensions: ExtensionsApi;
  clipboard: ClipboardApi;
  resources: ResourcesApi;
  server: ServerApi;
  net: NetApi;
  custom: CustomApi;
  /**
   * Runtime events by name, plus "ready" (connected; also runs when added
   * later), "serverOffline" (connection closed) and "extensionReady"
   * (an extension can be reached; data is its id).
   */
  on<T = any>(name: string, handler: EventHandler<T>): void;
  off<T = any>(name: string, handler: EventHandler<T>): void;
  toBase64(bytes: Bytes): string;
  fromBase64(text: string): Uint8Array;
}

declare const Vexbloom: Vexbloom;
export default Vexbloom;
export const app: AppApi;
export const window: WindowApi;
export const computer: ComputerApi;
export const debug: DebugApi;
export const filesystem: FilesystemApi;
export const os: OsApi;
export const storage: StorageApi;
export const events: EventsApi;
export const extensions: ExtensionsApi;
export const clipboard: ClipboardApi;
export const resources: ResourcesApi;
export const server: ServerApi;
export const net: NetApi;
export const custom: CustomApi;
export const on: Vexbloom['on'];
export const off: Vexbloom['off'];
export const toBase64: Vexbloom['toBase64'];
export const fromBase64: Vexbloom['fromBase64'];

declare global {
  // Available after <script src="/vexbloom.js">.
  var Vexbloom: import('./vexbloom').Vexbloom;
}
