// Types of the Vexbloomjs client library (vexbloom.js, vexbloom.mjs).
//
// Every native method returns a promise that resolves with the method's returnValue (or the
// whole output when it has none) and rejects with a VexbloomError. The @throws tags name the
// codes a method answers besides those every native call may answer (VexbloomCallErrorCode);
// @page marks what runs in the page alone, without a native call; @receivers says who gets an
// event; @logOnly marks a code that only the log shows. docs/api.md, docs/events.md and
// docs/errors.md are generated from this file by scripts/docs/api-reference.mjs.

// ---- Errors ----

/**
 * The message template of every error code; "%1" stands for the failure's parameter (a path,
 * a key, a method name). Codes tagged @logOnly are written to the log and never reach a page.
 */
export interface VexbloomErrorMessages {
  /** The storage key does not match ^[a-zA-Z-_0-9]{1,50}$. */
  VE_ST_INVSTKY: 'Invalid storage key format. The key should match regex: %1';
  /** No data is stored under the key. */
  VE_ST_NOSTKEX: 'Unable to find storage key: %1';
  /** The data could not be written (the storage directory is not writable, the disk is full). */
  VE_ST_STKEYWE: 'Unable to write data to key: %1';
  /** The stored entry exists but could not be removed. */
  VE_ST_STKEYRE: 'Unable to remove storage key: %1';
  /** The storage directory cannot be listed (nothing was stored yet, or it is unreadable). */
  VE_ST_NOSTDIR: 'Unable to read storage directory: %1';
  /** No spawned process has this id (it has ended, or never existed), or the request is unknown. */
  VE_OS_UNLTOUP: 'Unable to update process id: %1';
  /** The notification icon is not one of INFO, WARNING, ERROR, QUESTION. */
  VE_OS_INVNOTA: 'Invalid notification style arguments: %1';
  /**
   * Neither a notification service on the session bus nor a notification or dialog program on
   * PATH can show it, or the service refused it.
   */
  VE_OS_UNLTONT: 'Unable to show the notification: %1';
  /** The message box choice or icon is not one of the listed names. */
  VE_OS_INVMSGA: 'Invalid message box style arguments: %1';
  /** The tray icon could not be created (no tray host, or the icon cannot be read). */
  VE_OS_TRAYIER: 'Unable to initialize the tray menu';
  /** The name given to os.getPath is not one of the known locations. */
  VE_OS_INVKNPT: 'Invalid platform path name: %1';
  /** The item could not be moved to the trash (missing, or no trash on its volume). */
  VE_OS_UNLTRAS: 'Unable to move %1 item to trash';
  /** The environment variable could not be set (an empty name, or one holding "="). */
  VE_OS_UNLTOUV: 'Unable to set environment variable';
  /** commandAllowList does not let the command's program run. */
  VE_OS_CMDNALW: 'Shell command "%1" is not allowed';
  /** The pointer could not be moved (no X display). */
  VE_CO_UNLTOSC: 'Unable to set mouse cursor';
  /** The pointer could not be grabbed or released. */
  VE_CO_UNLTOMG: 'Unable to set mouse grabbing';
  /** The network interfaces could not be listed. */
  VE_CO_UNLTONI: 'Unable to retrieve network interfaces';
  /** The key event could not be sent (no X display, or no XTEST extension). */
  VE_CO_UNLTOSK: 'Unable to send keys';
  /** The disks could not be listed (computer.getDisks answers an empty list instead today). */
  VE_CO_UNLTODI: 'Unable to retrieve disk information';
  /** The extension is not connected, so the event was not delivered. */
  VE_EX_EXTNOTC: '%1 is not connected yet';
  /** The file could not be written (missing directory, no permission, disk full). */
  VE_FS_FILWRER: 'Unable to write file: %1';
  /** The directory could not be created (it exists, or its parent is not writable). */
  VE_FS_DIRCRER: 'Cannot create a directory in %1';
  /** Nothing was removed: the path does not exist or cannot be removed. */
  VE_FS_REMVERR: 'Cannot remove path: %1';
  /** The file could not be opened or read (missing, a directory, no permission). */
  VE_FS_FILRDER: 'Unable to open file: %1';
  /** The path does not exist or cannot be examined. */
  VE_FS_NOPATHE: 'Unable to open path %1';
  /** The path is not a directory (a mount target that is a file). */
  VE_FS_NOTADIR: 'Path %1 is not a directory';
  /** The copy failed (missing source, existing destination without overwrite, no permission). */
  VE_FS_COPYERR: 'Cannot perform copy: %1';
  /** The move failed (missing source, no permission, another file system). */
  VE_FS_MOVEERR: 'Cannot perform move: %1';
  /** The file could not be opened as a stream. */
  VE_FS_FILOPER: 'Unable to open file: %1';
  /** No opened file has this id, or the request is unknown. */
  VE_FS_UNLTOUP: 'Unable to update opened file id: %1';
  /** No opened file has this id. */
  VE_FS_UNLTFOP: 'Unable to find opened file id: %1';
  /** The path could not be watched (missing, or the watch limit is reached). */
  VE_FS_UNLCWAT: 'Unable to create watcher for path: %1';
  /** No watcher has this id. */
  VE_FS_NOWATID: 'Unable to find watcher: %1';
  /** The permission bits could not be changed. */
  VE_FS_UNLSTPR: 'Unable to set file permissions for %1';
  /** The path does not allow the requested access (or does not exist). */
  VE_FS_ACSFAIL: 'File access check failed for %1';
  /** chmod failed (not the owner, missing path). */
  VE_FS_CHMDERR: 'Unable to change permissions for %1';
  /** chown failed (not permitted, missing path). */
  VE_FS_CHWNERR: 'Unable to change ownership for %1';
  /** filesystemScopes do not grant this access to the path. */
  VE_FS_SCOPERR: 'Cannot access path %1 outside configured filesystem scopes';
  /** The window image could not be saved to the path. */
  VE_WI_UNBSWSR: 'Unable to save window screenshot to %1';
  /** The window icon is missing from the resources or is not an image. */
  VE_WI_UNBLWIC: 'Unable to load the window icon %1';
  /** The user's autostart entry could not be written or removed (the path and the system's reason). */
  VE_AP_UNBAUST: 'Unable to change the autostart entry %1';
  /** No session bus can be reached (DBUS_SESSION_BUS_ADDRESS unset or stale), so no dock hears the badge or progress. */
  VE_WI_NOSEBUS: 'Unable to reach the session bus: %1';
  /**
   * The call carried no valid access token. In the default one-time mode only the first page
   * load gets the token: open the app from its window or launcher again.
   */
  VE_RT_INVTOKN: 'Invalid or expired VX_TOKEN value from client';
  /** enableNativeAPI is off: no native method may be called. */
  VE_RT_APIPRME: 'Missing permission to access Native API';
  /** nativeAllowList or nativeBlockList refuses the method; add "area.method" to the allow list. */
  VE_RT_NATPRME: 'Missing permission to execute the native method: %1';
  /**
   * An argument is missing, of the wrong type or unusable, or the method failed inside the
   * runtime; the message names the argument or the cause after "Native method execution error
   * occurred. ".
   */
  VE_RT_NATRTER: 'Native method execution error occurred. Required parameter is missing: %1';
  /** No native method has this name (a misspelt method, or a custom method the app lacks). */
  VE_RT_NATNTIM: '%1 is not implemented in the Vexbloomjs server';
  /**
   * The resource bundle has no file tree.
   * @logOnly
   */
  VE_RS_TREEGER: 'Resource file tree generation error. %1 is missing.';
  /**
   * The resource bundle could not be loaded.
   * @logOnly
   */
  VE_RS_UNBLDRE: 'Unable to load application resource file %1';
  /** The path is not in the application's resources. */
  VE_RS_NOPATHE: "Path (%1) doesn't exist in resources";
  /** The resource file could not be written to the destination. */
  VE_RS_FILEXTF: 'Unable to extract the requested file to %1';
  /** The resource directory could not be written to the destination. */
  VE_RS_DIREXTF: 'Unable to extract the requested directory to %1';
  /**
   * A reply or event could not be sent on a connection.
   * @logOnly
   */
  VE_SR_UNBSEND: 'Unable to send native message';
  /**
   * A message from a client was not a native call.
   * @logOnly
   */
  VE_SR_UNBPARS: 'Unable to parse native call payload';
  /** Another directory is already mounted at this path. */
  VE_SR_MPINUSE: 'Mount path is already in use: %1';
  /** Nothing is mounted at this path. */
  VE_SR_NOMTPTH: 'Cannot unmount %1, the path that was not mounted';
  /** The TLS connection could not be set up. */
  VE_NW_SSLCONN: 'SSL connection failed: %1';
  /** The system's certificate authorities could not be loaded. */
  VE_NW_SSLLOAD: 'SSL certificate loading failed: %1';
  /** The server's certificate is not trusted. */
  VE_NW_SSLVERI: 'SSL server verification failed for %1';
  /** The server's certificate is for another host name. */
  VE_NW_SSLHOST: 'SSL hostname verification failed for %1';
  /** The request failed before a response arrived (bad address, refused, timed out, too many redirects). */
  VE_NW_HTTPERR: 'HTTP error: %1';
  /**
   * The configuration file is missing or unreadable; the app runs with the defaults.
   * @logOnly
   */
  VE_CF_UNBLDCF: 'Unable to load the %1 configuration file. Framework defaults will be loaded.';
  /**
   * The configuration file is not valid JSON; the runtime stops.
   * @logOnly
   */
  VE_CF_UNBPRCF: 'Unable to parse the config file: %1';
  /**
   * --mode names no run mode; the configured mode stays.
   * @logOnly
   */
  VE_CF_UNSUPMD: 'Unsupported mode: %1. The default mode (window) is selected.';
  /**
   * The saved window state could not be read; the configured size and place are used.
   * @logOnly
   */
  VE_CF_UNBLWCF: 'Unable to load the window config file: %1';
  /**
   * The page globals are missing, so the library cannot connect: load vexbloom.js from the
   * application's own server. Raised by the client library.
   */
  VE_CL_NOGLOBS: 'The Vexbloomjs page globals are missing: load vexbloom.js from the application server';
  /**
   * The connection to the runtime is closed (the runtime ended); calls made now fail at once.
   * Raised by the client library.
   */
  VE_CL_CONNCLS: 'The connection to the Vexbloomjs runtime is closed';
}

/** "VE_" + area + "_" + mnemonic: every code a call may reject with or the log may show. */
export type VexbloomErrorCode = keyof VexbloomErrorMessages;

/** Codes that any native call may answer, whatever the method. */
export type VexbloomCallErrorCode =
  | 'VE_RT_INVTOKN'
  | 'VE_RT_APIPRME'
  | 'VE_RT_NATPRME'
  | 'VE_RT_NATRTER'
  | 'VE_CL_NOGLOBS'
  | 'VE_CL_CONNCLS';

/** What a native call rejects with. */
export interface VexbloomError<C extends VexbloomErrorCode = VexbloomErrorCode> {
  code: C;
  /** The code's template with the parameter filled in. */
  message: string;
}

// ---- Shared shapes ----

/** Output of a method that answers without a returnValue. */
export interface Success {
  success: true;
  message?: string;
}

export type JSONValue = null | boolean | number | string | JSONValue[] | { [key: string]: JSONValue };
export type Bytes = ArrayBuffer | ArrayBufferView;
export type VexbloomMode = 'window' | 'browser' | 'cloud' | 'chrome';

// ---- Configuration ----

/** The package section, read by `vexbloom-pack package` only. */
export interface PackageOptions {
  /** Package and command name. Default: the last part of applicationId, lower case, "_" as "-". */
  name?: string;
  /** Package version. Default: the top-level version, else "1.0.0". */
  version?: string;
  /** Name shown in launchers. Default: modes.window.title. */
  title?: string;
  /** One-line summary. Default: the title and "desktop application". */
  summary?: string;
  /** Longer description; paragraphs separated by a blank line. Default: the summary. */
  description?: string;
  /** Required: "Full Name <mail@example.org>". */
  maintainer?: string;
  /** Required: an SPDX licence expression such as "MIT". */
  license?: string;
  /** The app's http:// or https:// web page. */
  homepage?: string;
  /** freedesktop main categories. Default ["Utility"]. */
  categories?: ('AudioVideo' | 'Development' | 'Education' | 'Game' | 'Graphics' | 'Network' | 'Office' | 'Science' | 'Settings' | 'System' | 'Utility')[];
  /** A square PNG inside the app. Default: modes.window.icon. */
  icon?: string;
}

/** The logging object, at the top level or in a mode. */
export interface LoggingOptions {
  /** Write log records at all. Default true. */
  enabled?: boolean;
  /** Also write them to vexbloom.log in the data directory. Default true. */
  writeToLogFile?: boolean;
  /** Record format: %level, %datetime, %msg, %loc, %user, %host. */
  format?: string;
}

/** One helper program the runtime starts at launch. */
export interface ExtensionEntry {
  /** The extension id; an entry without one is ignored. */
  id: string;
  /** Command line on Linux; wins over command. Path constants such as ${VX_PATH} are expanded. */
  commandLinux?: string;
  /** Command line when commandLinux is absent. */
  command?: string;
}

/** Options that may stand at the top level or in any mode's object (the mode's value wins). */
export interface ModeOptions {
  /** Start address; one beginning with "/" is on the app's own server. */
  url?: string;
  /** Server port; 0 picks a free one. */
  port?: number;
  /** Serve the app; every mode that shows it needs the server. Default false. */
  enableServer?: boolean;
  /** Directory of the pages inside the app, for example "/www/". */
  documentRoot?: string;
  /** Unknown routes serve the start page. Default false. */
  singlePageServe?: boolean;
  /** Extra response headers for every HTTP answer. */
  serverHeaders?: Record<string, string>;
  /** Allow native calls at all. Default false. */
  enableNativeAPI?: boolean;
  /** Methods ("os.open") or areas ("storage.*") pages and extensions may call. */
  nativeAllowList?: string[];
  /** Methods or areas refused; when present it replaces the allow list. */
  nativeBlockList?: string[];
  /** Program name patterns os.execCommand and os.spawnProcess may start ("git", "ls*"). */
  commandAllowList?: string[];
  /** Directories the filesystem methods may reach, and how. */
  filesystemScopes?: Record<string, 'read' | 'write' | 'read-write'>;
  /** "one-time": only the first page load gets the token; "none": every load. Default "one-time". */
  tokenSecurity?: 'one-time' | 'none';
  /** Write the port and tokens to .tmp/auth_info.json for local tools. Default false. */
  exportAuthInfo?: boolean;
  /** Start the extensions listed in extensions. Default false. */
  enableExtensions?: boolean;
  extensions?: ExtensionEntry[];
  /** Values for the pages, each as the global VX_<name>. */
  globalVariables?: Record<string, JSONValue>;
  /** Environment variables set for the runtime and its children at start. */
  systemEnvs?: Record<string, string>;
  logging?: LoggingOptions;
  /** Where the runtime writes its own data. Default "app". */
  dataLocation?: 'app' | 'system';
  /** Where storage keeps its data. Default "app". */
  storageLocation?: 'app' | 'system';
  /** Path, inside the resources, of a script injected into every page (window mode). */
  injectScript?: string;
  /** Cloud mode: the host names or addresses the server answers to besides the loopback ones. */
  allowedHosts?: string[];
  /** Bytes that may wait unsent for one WebSocket connection before it is closed. Default 67108864. */
  sendQueueLimit?: number;
}

export interface WindowModeOptions extends ModeOptions {
  /** Default "Vexbloomjs". */
  title?: string;
  /** Path of the window icon inside the resources. */
  icon?: string;
  /** Default 800. */
  width?: number;
  /** Default 600. */
  height?: number;
  minWidth?: number;
  minHeight?: number;
  maxWidth?: number;
  maxHeight?: number;
  /** Default true. */
  resizable?: boolean;
  /** Accepted for other platforms; no effect here. */
  maximizable?: boolean;
  x?: number;
  y?: number;
  /** Centre the window instead of placing it at x, y. */
  center?: boolean;
  fullScreen?: boolean;
  maximize?: boolean;
  hidden?: boolean;
  alwaysOnTop?: boolean;
  borderless?: boolean;
  transparent?: boolean;
  skipTaskbar?: boolean;
  /** Web inspector and console output on standard output. */
  enableInspector?: boolean;
  /** Open the inspector at start (with enableInspector). Default true. */
  openInspectorOnStartup?: boolean;
  /** Closing the window ends the process; when false the page gets "windowClose". Default true. */
  exitProcessOnClose?: boolean;
  /** Restore and save the window's size, place and maximised state. Default true. */
  useSavedState?: boolean;
  /** Text appended to the web view's user agent. */
  extendUserAgentWith?: string;
  /** Inject the page globals into every page. */
  injectGlobals?: boolean;
  /** Inject the page globals and the client library into every page. */
  injectClientLibrary?: boolean;
  /** "browser" opens new-window links in the browser; "custom" raises "newWindowRequest". */
  newWindowPolicy?: 'browser' | 'custom';
  /** Raise "filesDropped" for files dropped on the window. */
  emitDropEvents?: boolean;
  /** Sizes are logical pixels, scaled by the monitor's factor. */
  useLogicalPixels?: boolean;
  /** Accepted for other platforms; ignored here. */
  webviewArgs?: string;
}

export interface ChromeModeOptions extends ModeOptions {
  width?: number;
  height?: number;
  /** Extra command-line arguments for the browser. */
  args?: string;
  /** Browser executable to prefer on Linux. */
  browserBinaryLinux?: string;
  /** Browser executable to prefer when browserBinaryLinux is absent. */
  browserBinary?: string;
}

/** vexbloom.config.json, with the command-line overrides applied: what app.getConfig answers. */
export interface VexbloomConfig extends ModeOptions {
  /** The JSON Schema editors check the file against. */
  $schema?: string;
  /** Names the per-user data directory. Default "js.vexbloom.framework". */
  applicationId?: string;
  /** The app's version, given to pages as VX_APPVERSION. */
  version?: string;
  /** Default "window". */
  defaultMode?: VexbloomMode;
  /** Window, then chrome, then browser when a mode cannot start. Default false. */
  tryFallbackModes?: boolean;
  /** One instance per user: a later launch hands its arguments to the running one ("secondInstance") and exits 0. Default false. */
  singleInstance?: boolean;
  /** Options for one mode, winning over the top-level ones. */
  modes?: {
    window?: WindowModeOptions;
    browser?: ModeOptions;
    cloud?: ModeOptions;
    chrome?: ChromeModeOptions;
  };
  cli?: {
    /** Directory of the resources inside the app, for directory mode and packing. */
    resourcesPath?: string;
    /** The library that injectClientLibrary injects; the built-in one when absent. */
    clientLibrary?: string;
  };
  /** What `vexbloom-pack package` writes into the packages it builds. */
  package?: PackageOptions;
}

// ---- Events ----

/** What a later launch of a singleInstance app handed over: its whole argv and working directory. */
export interface SecondInstanceEvent {
  args: string[];
  cwd: string;
}

export interface MenuItemEvent {
  id: string;
  text: string;
  isChecked: boolean;
  isDisabled: boolean;
}

/** Output or end of a process started by os.spawnProcess. */
export type SpawnedProcessEvent =
  | { id: number; action: 'stdOut' | 'stdErr'; /** The chunk of output. */ data: string }
  | { id: number; action: 'exit'; /** The exit code. */ data: number };

/** A read on a stream opened by filesystem.openFile. */
export type OpenedFileEventData =
  | { id: number; action: 'data'; data: string }
  | { id: number; action: 'dataBinary'; /** Base64 text. */ data: string }
  | { id: number; action: 'end'; data: null };

interface WatchFileEventBase {
  /** The watcher id of filesystem.createWatcher. */
  id: number;
  dir: string;
  filename: string;
  /** Seconds since the epoch, as text. */
  timestamp: string;
}

/** A change below a path watched by filesystem.createWatcher. */
export type WatchFileEvent =
  | (WatchFileEventBase & { action: 'add' | 'delete' | 'modified' })
  | (WatchFileEventBase & { action: 'moved'; oldFilename: string });

/**
 * Every event the runtime and the library raise, by name, with its payload. @receivers says
 * who gets it: "pages", "extensions" or "both".
 */
export interface VexbloomEventMap {
  /**
   * The connection opened; a handler added later still runs. Raised in the page by the library.
   * @receivers pages
   */
  ready: null;
  /**
   * The connection closed: the runtime has ended. Raised in the page by the library.
   * @receivers pages
   */
  serverOffline: null;
  /**
   * An extension can be reached; the payload is its id. Raised in the page by the library.
   * @receivers pages
   */
  extensionReady: string;
  /**
   * The dev loop asks for a reload; the library reloads the page when started with
   * --vex-dev-auto-reload.
   * @receivers pages
   */
  vexDev_reloadApp: null;
  /**
   * A page connected; the payload is the number of pages connected now.
   * @receivers both
   */
  appClientConnect: number;
  /**
   * A page disconnected; the payload is the number of pages still connected.
   * @receivers both
   */
  appClientDisconnect: number;
  /**
   * An extension connected; the payload is its id.
   * @receivers both
   */
  extClientConnect: string;
  /**
   * An extension disconnected; the payload is its id.
   * @receivers both
   */
  extClientDisconnect: string;
  /**
   * Any client connected (after the kind's own event); the payload counts pages and extensions.
   * @receivers both
   */
  clientConnect: number;
  /**
   * Any client disconnected; the payload counts pages and extensions still connected.
   * @receivers both
   */
  clientDisconnect: number;
  /**
   * The user closed the window while exitProcessOnClose is false; call app.exit to end.
   * @receivers both
   */
  windowClose: null;
  /**
   * The window gained focus.
   * @receivers both
   */
  windowFocus: null;
  /**
   * The window lost focus.
   * @receivers both
   */
  windowBlur: null;
  /**
   * The window entered full screen.
   * @receivers both
   */
  windowFullScreenEnter: null;
  /**
   * The window left full screen.
   * @receivers both
   */
  windowFullScreenExit: null;
  /**
   * The window was minimised.
   * @receivers both
   */
  windowMinimize: null;
  /**
   * The window was restored from minimised.
   * @receivers both
   */
  windowRestore: null;
  /**
   * The window was shown.
   * @receivers both
   */
  windowShow: null;
  /**
   * The window was hidden.
   * @receivers both
   */
  windowHide: null;
  /**
   * The window was maximised.
   * @receivers both
   */
  windowMaximize: null;
  /**
   * A link asked for a new window and newWindowPolicy is "custom"; the payload is its address.
   * @receivers both
   */
  newWindowRequest: string;
  /**
   * Files were dropped on the window (with emitDropEvents); the payload is their paths.
   * @receivers both
   */
  filesDropped: string[];
  /**
   * The app was launched again while it runs with singleInstance; in window mode the window is also raised.
   * @receivers both
   */
  secondInstance: SecondInstanceEvent;
  /**
   * A main-menu item was chosen.
   * @receivers both
   */
  mainMenuItemClicked: MenuItemEvent;
  /**
   * The user clicked a notification shown by os.showNotification.
   * @receivers both
   */
  notificationClicked: { id: number };
  /**
   * The user chose an action of a notification shown by os.showNotification.
   * @receivers both
   */
  notificationAction: { id: number; action: string };
  /**
   * A tray-menu item with an id was chosen.
   * @receivers both
   */
  trayMenuItemClicked: MenuItemEvent;
  /**
   * A process started by os.spawnProcess wrote output or ended.
   * @receivers both
   */
  spawnedProcess: SpawnedProcessEvent;
  /**
   * A read on an opened file delivered data or reached the end.
   * @receivers both
   */
  openedFile: OpenedFileEventData;
  /**
   * A watched path changed.
   * @receivers both
   */
  watchFile: WatchFileEvent;
}

/** Every event a handler can be added for: the runtime's, and the app's own (VexbloomAppEvents, global). */
export type VexbloomEvents = VexbloomEventMap & VexbloomAppEvents;
export type VexbloomEventName = keyof VexbloomEvents;
export type VexbloomEventHandler<K extends VexbloomEventName> = (data: VexbloomEvents[K], name: K) => void;
/** A handler with a payload type of its own choosing. */
export type EventHandler<T = any> = (data: T, name: string) => void;

// ---- Native areas ----

/** The app process. */
export interface AppApi {
  /** Ends the process with the exit code; resolves when the connection closes. */
  exit(code?: number): Promise<void>;
  /** Ends the process at once, without cleanup. */
  killProcess(): Promise<void>;
  getProcessId(): Promise<number>;
  /** The configuration as loaded, with the command-line overrides applied. */
  getConfig(): Promise<VexbloomConfig>;
  /** Sends an event to every page (not to extensions). */
  broadcast(event: string, data?: JSONValue): Promise<Success>;
  /** A line of the runtime's standard input, or all of it with readAll. */
  readProcessInput(readAll?: boolean): Promise<string>;
  writeProcessOutput(data: string): Promise<Success>;
  writeProcessError(data: string): Promise<Success>;
  /**
   * Starts this app at the user's login, or no longer: writes or removes the user's autostart
   * entry of the application id ($XDG_CONFIG_HOME/autostart/<applicationId>.desktop).
   * @throws VE_AP_UNBAUST the entry cannot be written or removed
   */
  setAutostart(enabled: boolean): Promise<Success>;
  /** Whether the user's autostart entry exists, is enabled and starts this very program. */
  getAutostart(): Promise<boolean>;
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

/**
 * The app's window. In the other modes every method does nothing and resolves with a Success
 * whose message says the call was discarded, not with the result shown: check VX_MODE first.
 */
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
  /**
   * Path of an image inside the application's resources.
   * @throws VE_WI_UNBLWIC the file is missing or is not an image
   */
  setIcon(icon: string): Promise<Success>;
  /**
   * The count on the dock or task bar entry of the installed desktop file named after the app id;
   * 0 removes it. Works in every mode, as it needs a session bus, not a window.
   * @throws VE_WI_NOSEBUS no session bus can be reached
   */
  setBadge(count: number): Promise<Success>;
  /**
   * The progress bar on the dock or task bar entry: a value from 0 to 1 shows it, -1 hides it.
   * Works in every mode, as it needs a session bus, not a window.
   * @throws VE_WI_NOSEBUS no session bus can be reached
   */
  setProgress(value: number): Promise<Success>;
  move(x: number, y: number): Promise<Success>;
  /** Starts moving the window with the pointer (call it on a mouse press). */
  beginDrag(): Promise<Success>;
  center(): Promise<Success>;
  /** Changes only the given members: the current size is read first. */
  setSize(size: SizeOptions): Promise<Success>;
  getSize(): Promise<Required<SizeOptions>>;
  getPosition(): Promise<{ x: number; y: number }>;
  setAlwaysOnTop(onTop?: boolean): Promise<Success>;
  setBorderless(borderless?: boolean): Promise<Success>;
  /**
   * Saves a PNG image of the window to path.
   * @throws VE_WI_UNBSWSR the image cannot be written there
   */
  snapshot(path: string): Promise<Success>;
  setMainMenu(menu: MenuItem[]): Promise<Success>;
  /** Opens the print dialog for the page. */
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

export interface MemoryInfo {
  physical: { total: number; available: number };
  virtual: { total: number; available: number };
}

/** The machine: hardware, system, pointer and keyboard. */
export interface ComputerApi {
  /** Bytes. */
  getMemoryInfo(): Promise<MemoryInfo>;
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
  /** @throws VE_CO_UNLTOSC the pointer cannot be moved */
  setMousePosition(x: number, y: number): Promise<Success>;
  /** @throws VE_CO_UNLTOMG the pointer cannot be grabbed or released */
  setMouseGrabbing(grabbing?: boolean): Promise<Success>;
  /**
   * key is an X key code.
   * @throws VE_CO_UNLTOSK the key event cannot be sent
   */
  sendKey(key: number, state?: 'press' | 'down' | 'up'): Promise<Success>;
  /** @throws VE_CO_UNLTONI the interfaces cannot be listed */
  getNetworkInterfaces(): Promise<Record<string, NetworkAddress[]>>;
}

/** The runtime's log. */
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

/** The requests of filesystem.updateOpenedFile. */
export type OpenedFileEvent = 'read' | 'readAll' | 'readBinary' | 'readAllBinary' | 'seek' | 'close';

/** Files, directories, streams and watchers. Paths outside filesystemScopes are refused with VE_FS_SCOPERR. */
export interface FilesystemApi {
  /**
   * Creates the directory and its missing parents.
   * @throws VE_FS_DIRCRER it cannot be created, or exists already
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  createDirectory(path: string): Promise<Success>;
  /**
   * Removes a file, or a directory with everything in it.
   * @throws VE_FS_REMVERR nothing was removed
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  remove(path: string): Promise<Success>;
  /**
   * @throws VE_FS_FILRDER the file cannot be opened or read
   * @throws VE_FS_SCOPERR the path is outside the read scopes
   */
  readFile(path: string, options?: ReadOptions): Promise<string>;
  /**
   * Resolves with the bytes, which travel in a binary frame of their own (no Base64).
   * @throws VE_FS_FILRDER the file cannot be opened or read
   * @throws VE_FS_SCOPERR the path is outside the read scopes
   */
  readBinaryFile(path: string, options?: ReadOptions): Promise<ArrayBuffer>;
  /**
   * Replaces the file's content.
   * @throws VE_FS_FILWRER the file cannot be written
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  writeFile(path: string, data: string): Promise<Success>;
  /**
   * data is raw bytes, sent in a binary frame, or Base64 text.
   * @throws VE_FS_FILWRER the file cannot be written
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  writeBinaryFile(path: string, data: string | Bytes): Promise<Success>;
  /**
   * @throws VE_FS_FILWRER the file cannot be written
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  appendFile(path: string, data: string): Promise<Success>;
  /**
   * data is raw bytes, sent in a binary frame, or Base64 text.
   * @throws VE_FS_FILWRER the file cannot be written
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  appendBinaryFile(path: string, data: string | Bytes): Promise<Success>;
  /**
   * @throws VE_FS_NOPATHE the directory does not exist or cannot be read
   * @throws VE_FS_SCOPERR the path is outside the read scopes
   */
  readDirectory(path: string, options?: { recursive?: boolean }): Promise<DirectoryEntry[]>;
  /**
   * @throws VE_FS_COPYERR the copy failed
   * @throws VE_FS_SCOPERR the source is outside the read scopes or the destination outside the write scopes
   */
  copy(source: string, destination: string, options?: { recursive?: boolean; overwrite?: boolean; skip?: boolean }): Promise<Success>;
  /**
   * @throws VE_FS_MOVEERR the move failed
   * @throws VE_FS_SCOPERR either path is outside the write scopes
   */
  move(source: string, destination: string): Promise<Success>;
  /**
   * @throws VE_FS_NOPATHE the path does not exist
   * @throws VE_FS_SCOPERR the path is outside the read scopes
   */
  getStats(path: string): Promise<FileStats>;
  getAbsolutePath(path: string): Promise<string>;
  getRelativePath(path: string, base?: string): Promise<string>;
  getPathParts(path: string): Promise<PathParts>;
  /**
   * @throws VE_FS_NOPATHE the path does not exist
   * @throws VE_FS_SCOPERR the path is outside the read scopes
   */
  getPermissions(path: string): Promise<Required<Permissions>>;
  /**
   * Resolves with the permission bits applied. mode defaults to "REPLACE".
   * @throws VE_FS_UNLSTPR the bits cannot be changed
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  setPermissions(path: string, permissions: Permissions, mode?: 'ADD' | 'REMOVE' | 'REPLACE'): Promise<number>;
  getJoinedPath(...paths: string[]): Promise<string>;
  getNormalizedPath(path: string): Promise<string>;
  getUnnormalizedPath(path: string): Promise<string>;
  /**
   * mode: 0 exists, 4 read, 2 write, 1 execute (combinable).
   * @throws VE_FS_ACSFAIL the path does not allow that access
   * @throws VE_FS_SCOPERR the path is outside the read scopes
   */
  access(path: string, mode?: number): Promise<Success>;
  /**
   * @throws VE_FS_CHMDERR the mode cannot be changed
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  chmod(path: string, mode: number): Promise<Success>;
  /**
   * @throws VE_FS_CHWNERR the owner cannot be changed
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  chown(path: string, uid: number, gid: number): Promise<Success>;
  /**
   * Resolves with the stream id; data arrives as "openedFile" events.
   * @throws VE_FS_FILOPER the file cannot be opened
   * @throws VE_FS_SCOPERR the path is outside the read scopes
   */
  openFile(path: string): Promise<number>;
  /**
   * data: block size for the read requests, position for "seek".
   * @throws VE_FS_UNLTOUP no opened file has this id, or the request is unknown
   */
  updateOpenedFile(id: number, event: OpenedFileEvent, data?: number): Promise<Success>;
  getOpenedFiles(): Promise<number[]>;
  /** @throws VE_FS_UNLTFOP no opened file has this id */
  getOpenedFileInfo(id: number): Promise<{ id: number; eof: boolean; pos: number; lastRead: number }>;
  /**
   * Resolves with the watcher id; changes arrive as "watchFile" events.
   * @throws VE_FS_UNLCWAT the path cannot be watched
   * @throws VE_FS_SCOPERR the path is outside the write scopes
   */
  createWatcher(path: string): Promise<number>;
  /** @throws VE_FS_NOWATID no watcher has this id */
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

export interface ProcessOptions {
  /** Working directory; the runtime's own when absent. */
  cwd?: string;
  /** When given, the child's whole environment (nothing else is inherited, not even PATH). */
  envs?: Record<string, string>;
}

export interface ExecOptions extends ProcessOptions {
  /** Written to the command's standard input, which is then closed. */
  stdIn?: string;
  /** Start the command and answer at once, without waiting or collecting output. */
  background?: boolean;
}

export interface CommandResult {
  pid: number;
  exitCode: number;
  stdOut: string;
  stdErr: string;
}

/** What a background command answers: its process id; it was not waited for. */
export interface BackgroundCommandResult {
  pid: number;
  exitCode: -1;
  stdOut: '';
  stdErr: '';
}

export type MessageBoxChoice = 'OK' | 'OK_CANCEL' | 'YES_NO' | 'YES_NO_CANCEL' | 'RETRY_CANCEL' | 'ABORT_RETRY_IGNORE';
export type MessageBoxIcon = 'INFO' | 'WARNING' | 'ERROR' | 'QUESTION';
export type KnownPath = 'config' | 'data' | 'cache' | 'documents' | 'pictures' | 'music' | 'video' | 'downloads'
  | 'saveGames1' | 'saveGames2' | 'temp' | 'desktop' | 'home';

export interface NotificationOptions {
  /** Buttons, in order; ids must not be empty or "default" (the click on the notification). */
  actions?: { id: string; label: string }[];
  urgency?: 'low' | 'normal' | 'critical';
  /** Milliseconds until it expires; 0 keeps it until closed. The server's default when left out. */
  timeout?: number;
}

/** Processes, environment, dialogs, notifications and the tray. */
export interface OsApi {
  /**
   * Runs the command line with /bin/sh to its end and answers its output and exit code.
   * @throws VE_OS_CMDNALW commandAllowList does not let the program run
   */
  execCommand(command: string, options?: ExecOptions & { background?: false }): Promise<CommandResult>;
  /**
   * Starts the command line with /bin/sh and answers at once with its process id.
   * @throws VE_OS_CMDNALW commandAllowList does not let the program run
   */
  execCommand(command: string, options: ExecOptions & { background: true }): Promise<BackgroundCommandResult>;
  /**
   * With background known only at run time.
   * @throws VE_OS_CMDNALW commandAllowList does not let the program run
   */
  execCommand(command: string, options: ExecOptions): Promise<CommandResult | BackgroundCommandResult>;
  /**
   * Output and exit arrive as "spawnedProcess" events with the answered id.
   * @throws VE_OS_CMDNALW commandAllowList does not let the program run
   */
  spawnProcess(command: string, options?: ProcessOptions): Promise<{ id: number; pid: number }>;
  /**
   * For stdIn, data is text or raw bytes (sent in a binary frame); either reaches the child as is.
   * "exit" sends SIGINT to the child's process group.
   * @throws VE_OS_UNLTOUP no spawned process has this id
   */
  updateSpawnedProcess(id: number, event: 'stdIn' | 'stdInEnd' | 'exit', data?: string | Bytes): Promise<Success>;
  getSpawnedProcesses(): Promise<{ id: number; pid: number }[]>;
  /** The variable's value; the empty string when it is not set. */
  getEnv(key: string): Promise<string>;
  /** @throws VE_OS_UNLTOUV the variable cannot be set */
  setEnv(key: string, value: string): Promise<Success>;
  getEnvs(): Promise<Record<string, string>>;
  getLocaleInfo(): Promise<{ locale: string; language: string; region: string }>;
  /** Opens an address or file with the desktop's default program. */
  open(url: string): Promise<Success>;
  /** @throws VE_OS_INVKNPT the name is not a known location */
  getPath(name: KnownPath): Promise<string>;
  /** @throws VE_OS_UNLTRAS the item cannot be moved to the trash */
  trashItem(path: string): Promise<Success>;
  /** The chosen paths; empty when cancelled. */
  showOpenDialog(title?: string, options?: { multiSelections?: boolean; filters?: FileFilter[]; defaultPath?: string }): Promise<string[]>;
  /** The chosen directory; empty when cancelled. */
  showFolderDialog(title?: string, options?: { defaultPath?: string }): Promise<string>;
  /** The chosen path; empty when cancelled. */
  showSaveDialog(title?: string, options?: { forceOverwrite?: boolean; filters?: FileFilter[]; defaultPath?: string }): Promise<string>;
  /**
   * Shows a notification through the desktop's notification service, answering its id; a click
   * raises notificationClicked and an action notificationAction with that id. Where no service
   * runs, a notification or dialog program shows title and text only, and no id is answered.
   * @throws VE_OS_INVNOTA the icon is not a known name
   * @throws VE_OS_UNLTONT no notification service and no program can show it
   */
  showNotification(title: string, content: string, icon?: MessageBoxIcon, options?: NotificationOptions): Promise<Success & { id?: number }>;
  /**
   * Resolves with the button the user pressed.
   * @throws VE_OS_INVMSGA the choice or the icon is not a known name
   */
  showMessageBox(title: string, content: string, choice?: MessageBoxChoice, icon?: MessageBoxIcon):
    Promise<'CANCEL' | 'OK' | 'YES' | 'NO' | 'ABORT' | 'RETRY' | 'IGNORE'>;
  /**
   * Shows or replaces the tray icon and its menu; chosen items raise "trayMenuItemClicked".
   * @throws VE_OS_TRAYIER the tray icon cannot be created
   */
  setTray(options?: TrayOptions): Promise<Success>;
}

/** Key-value storage in the app's data directory. Keys match ^[a-zA-Z-_0-9]{1,50}$. */
export interface StorageApi {
  /**
   * Without data the key is removed.
   * @throws VE_ST_INVSTKY the key is not a valid key
   * @throws VE_ST_STKEYWE the data cannot be written
   * @throws VE_ST_STKEYRE without data: the entry cannot be removed
   */
  setData(key: string, data?: string): Promise<Success>;
  /**
   * @throws VE_ST_INVSTKY the key is not a valid key
   * @throws VE_ST_NOSTKEX nothing is stored under the key
   */
  getData(key: string): Promise<string>;
  /**
   * @throws VE_ST_INVSTKY the key is not a valid key
   * @throws VE_ST_STKEYRE the entry cannot be removed
   */
  removeData(key: string): Promise<Success>;
  /** @throws VE_ST_NOSTDIR nothing was stored yet, or the directory cannot be read */
  getKeys(): Promise<string[]>;
  clear(): Promise<Success>;
}

/** Events between pages and extensions. */
export interface EventsApi {
  /** Sends an event to every page and extension, this page included. */
  broadcast(event: string, data?: JSONValue): Promise<Success>;
  /**
   * Adds a handler for a runtime event or one of the app's own (VexbloomAppEvents).
   * @page
   */
  on<K extends VexbloomEventName>(name: K, handler: VexbloomEventHandler<K>): void;
  /**
   * Removes a handler added with on.
   * @page
   */
  off<K extends VexbloomEventName>(name: K, handler: VexbloomEventHandler<K>): void;
}

/** The app's extensions. */
export interface ExtensionsApi {
  /**
   * Sends an event to one extension; held until it connects when it is loaded but not connected yet.
   * @throws VE_EX_EXTNOTC the extension is not connected
   */
  dispatch(extensionId: string, event: string, data?: JSONValue): Promise<Success>;
  /** Sends an event to every extension. */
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

/** The system clipboard. Without an X display these answer VE_RT_NATRTER. */
export interface ClipboardApi {
  getFormat(): Promise<'image' | 'html' | 'text' | 'unknown'>;
  readText(): Promise<string>;
  /** null when the clipboard holds no image. */
  readImage(): Promise<ClipboardImage | null>;
  writeText(text: string): Promise<Success>;
  writeHTML(html: string): Promise<Success>;
  readHTML(): Promise<string>;
  /** data is raw bytes, sent in a binary frame, or Base64 text. */
  writeImage(image: Omit<ClipboardImage, 'data'> & { data: string | Bytes }): Promise<Success>;
  clear(): Promise<Success>;
}

/** The app's own files: the bundle, or its directory when run with --load-dir-res. */
export interface ResourcesApi {
  getFiles(): Promise<string[]>;
  /**
   * @throws VE_RS_NOPATHE the path is not in the resources
   * @throws VE_FS_NOPATHE directory mode: the file cannot be examined
   */
  getStats(path: string): Promise<{ size: number; isFile: boolean; isDirectory: boolean }>;
  /**
   * @throws VE_RS_NOPATHE the path is not in the resources
   * @throws VE_RS_FILEXTF the file cannot be written to the destination
   * @throws VE_FS_SCOPERR the destination is outside the write scopes
   */
  extractFile(path: string, destination: string): Promise<Success>;
  /**
   * @throws VE_RS_NOPATHE the path is not in the resources
   * @throws VE_RS_DIREXTF the directory cannot be written to the destination
   * @throws VE_FS_SCOPERR the destination is outside the write scopes
   */
  extractDirectory(path: string, destination: string): Promise<Success>;
  /**
   * @throws VE_RS_NOPATHE the path is not in the resources
   * @throws VE_FS_FILRDER directory mode: the file cannot be read
   */
  readFile(path: string): Promise<string>;
  /**
   * Resolves with the bytes, which travel in a binary frame of their own (no Base64).
   * @throws VE_RS_NOPATHE the path is not in the resources
   * @throws VE_FS_FILRDER directory mode: the file cannot be read
   */
  readBinaryFile(path: string): Promise<ArrayBuffer>;
}

/** The app's HTTP server. */
export interface ServerApi {
  /**
   * Serves the directory target under the URL path.
   * @throws VE_SR_MPINUSE another directory is mounted there
   * @throws VE_FS_NOPATHE the target does not exist
   * @throws VE_FS_NOTADIR the target is not a directory
   */
  mount(path: string, target: string): Promise<Success>;
  /** @throws VE_SR_NOMTPTH nothing is mounted there */
  unmount(path: string): Promise<Success>;
  /** URL path to directory. */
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

/** HTTP requests made by the runtime (no browser origin rules). */
export interface NetApi {
  /**
   * Resolves with every response, whatever its status.
   * @throws VE_NW_HTTPERR no response: bad address, refused, timed out, too many redirects
   * @throws VE_NW_SSLCONN the TLS connection cannot be set up
   * @throws VE_NW_SSLLOAD the certificate authorities cannot be loaded
   * @throws VE_NW_SSLVERI the server's certificate is not trusted
   * @throws VE_NW_SSLHOST the certificate is for another host
   */
  request(url: string, options?: RequestOptions): Promise<Response>;
}

/** Methods the app's own extensions or builds add (VX_CMETHODS). */
export interface CustomApi {
  getMethods(): Promise<string[]>;
  /**
   * One function per name in VX_CMETHODS. Plain-object arguments are merged into the call's
   * data; any other argument is sent as "arg" + its position. The result and the errors are the
   * method's own.
   * @throws VE_RT_NATNTIM the runtime has no such custom method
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
   * Adds a handler for a runtime event or one of the app's own (VexbloomAppEvents); the same as
   * events.on.
   * @page
   */
  on<K extends VexbloomEventName>(name: K, handler: VexbloomEventHandler<K>): void;
  /**
   * Removes a handler added with on.
   * @page
   */
  off<K extends VexbloomEventName>(name: K, handler: VexbloomEventHandler<K>): void;
  /**
   * Base64 text of the bytes.
   * @page
   */
  toBase64(bytes: Bytes): string;
  /**
   * The bytes of Base64 text.
   * @page
   */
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

type VexbloomApi = Vexbloom;
type Config = VexbloomConfig;
type ErrorCode = VexbloomErrorCode;
type VxError<C extends VexbloomErrorCode> = VexbloomError<C>;

declare global {
  /** Available after <script src="/vexbloom.js">. */
  var Vexbloom: VexbloomApi;

  /**
   * The app's own events and their payloads, for Vexbloom.on. Declare them by merging:
   *   declare global { interface VexbloomAppEvents { saved: { path: string } } }
   * (in a classic script without the declare global around it).
   */
  interface VexbloomAppEvents {}

  // Type names for classic scripts, which cannot import them.
  type VexbloomConfig = Config;
  type VexbloomErrorCode = ErrorCode;
  type VexbloomError<C extends VexbloomErrorCode = VexbloomErrorCode> = VxError<C>;

  // The page globals, written in front of vexbloom.js by the app's server.
  /** "Linux". */
  var VX_OS: string;
  var VX_ARCH: 'x64' | 'arm' | 'itanium' | 'ia32' | 'unknown';
  /** The runtime's version. */
  var VX_VERSION: string;
  var VX_COMMIT: string;
  var VX_APPID: string;
  /** The configuration's version; undeclared when it has none: test with typeof. */
  var VX_APPVERSION: string | undefined;
  /** The server's port. */
  var VX_PORT: number;
  var VX_MODE: VexbloomMode;
  /** The access token; empty after the first page load in one-time mode. */
  var VX_TOKEN: string;
  /** The runtime's working directory. */
  var VX_CWD: string;
  /** The runtime's command line, program path first. */
  var VX_ARGS: string[];
  /** The application directory. */
  var VX_PATH: string;
  /** Where the runtime writes its data (dataLocation). */
  var VX_DATAPATH: string;
  var VX_PID: number;
  var VX_RESMODE: 'directory' | 'bundle' | 'embedded';
  var VX_EXTENABLED: boolean;
  /** Names of the custom methods. */
  var VX_CMETHODS: string[];
  /** The window was restored from its saved state. */
  var VX_WSAVSTLOADED: boolean;
  var VX_CONFIGFILE: string;
  /** The user's locale, for example "en-US". */
  var VX_LOCALE: string;
  var VX_COMPDATA: string;
  /** True when the window injected the globals (injectGlobals); undeclared otherwise. */
  var VX_GINJECTED: true | undefined;
  /** True when the window injected the library (injectClientLibrary); undeclared otherwise. */
  var VX_CINJECTED: true | undefined;
  /** True when the window injected the app's injectScript; undeclared otherwise. */
  var VX_SINJECTED: true | undefined;

  interface Window {
    /** The app's globalVariables, each as VX_<name>. */
    [name: `VX_${string}`]: JSONValue | undefined;
  }
}
