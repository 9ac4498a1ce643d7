/*
 * Vexbloomjs client library: native methods and runtime events for pages.
 *
 * Load it with <script src="/vexbloom.js"></script>. The runtime serves every
 * path ending in vexbloom.js with the page globals (VX_PORT, VX_TOKEN, ...)
 * written in front of this file, so the page needs nothing else. The library
 * connects on load; calls made earlier wait for the connection.
 * For ES modules, import the wrapper vexbloom.mjs from the same directory.
 */
(function (root) {
  'use strict';

  // The window may inject this library and the page may load it too: the first
  // copy owns the connection (later copies only see an empty one-time token).
  if (root.Vexbloom && root.Vexbloom._internal) return;

  const globalValue = (read, fallback) => {
    try {
      const value = read();
      return value === undefined ? fallback : value;
    } catch {
      return fallback;
    }
  };
  // Read lexically: loaded as a module, the prepended globals are module variables.
  /* global VX_PORT, VX_TOKEN, VX_ARGS, VX_EXTENABLED, VX_CMETHODS, VX_APPID, VX_MODE */
  const config = {
    port: globalValue(() => VX_PORT, 0),
    token: globalValue(() => VX_TOKEN, ''),
    args: globalValue(() => VX_ARGS, []),
    extensionsEnabled: globalValue(() => VX_EXTENABLED, false),
    customMethods: globalValue(() => VX_CMETHODS, []),
    appId: globalValue(() => VX_APPID, ''),
    mode: globalValue(() => VX_MODE, ''),
  };

  const TOKEN_KEY = `VX_TOKEN:${config.appId}`;
  const INVALID_TOKEN = 'VE_RT_INVTOKN';
  const clientErrors = {
    VE_RT_INVTOKN: 'Invalid or expired VX_TOKEN value from client',
    VE_CL_NOGLOBS: 'The Vexbloomjs page globals are missing: load vexbloom.js from the application server',
    VE_CL_CONNCLS: 'The connection to the Vexbloomjs runtime is closed',
  };
  const clientError = (code) => ({ code, message: clientErrors[code] });
  // These end the process before answering: the closing socket is their answer.
  const PROCESS_ENDING = new Set(['app.exit', 'app.killProcess']);

  // ---- Pure helpers ----

  function connectTokenOf(token) {
    const dot = token.indexOf('.');
    return dot < 0 ? '' : token.slice(dot + 1);
  }

  function uuid() {
    const crypto = root.crypto;
    if (crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }

  function isPlainObject(value) {
    if (value === null || typeof value !== 'object') return false;
    const proto = Object.getPrototypeOf(value);
    return proto === null || Object.getPrototypeOf(proto) === null; // Object.prototype of any realm
  }

  // Custom methods take free arguments: objects lend their members, anything
  // else is kept under "arg" + its position.
  function mergeArgs(args) {
    const data = {};
    args.forEach((arg, position) => {
      if (isPlainObject(arg)) Object.assign(data, arg);
      else data[`arg${position}`] = arg;
    });
    return data;
  }

  function toBase64(bytes) {
    const view = ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
      : new Uint8Array(bytes);
    let text = '';
    for (let i = 0; i < view.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    }
    return root.btoa(text);
  }

  function fromBase64(text) {
    const binary = root.atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  const isBytes = (data) => data instanceof ArrayBuffer || ArrayBuffer.isView(data);

  function viewOf(bytes) {
    return ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
      : new Uint8Array(bytes);
  }

  // A bytes frame: the call id's length in 4 bytes big-endian, the id in UTF-8, then the bytes.
  function encodeFrame(id, bytes) {
    const idBytes = new TextEncoder().encode(id);
    const body = viewOf(bytes);
    const frame = new Uint8Array(4 + idBytes.length + body.length);
    new DataView(frame.buffer).setUint32(0, idBytes.length);
    frame.set(idBytes, 4);
    frame.set(body, 4 + idBytes.length);
    return frame.buffer;
  }

  // {id, bytes} of a bytes frame; null for anything else (such as JSON in a binary frame).
  function decodeFrame(buffer) {
    if (buffer.byteLength < 4 || new Uint8Array(buffer, 0, 1)[0] !== 0) return null;
    const length = new DataView(buffer).getUint32(0);
    if (length === 0 || 4 + length > buffer.byteLength) return null;
    const id = new TextDecoder().decode(new Uint8Array(buffer, 4, length));
    return { id, bytes: buffer.slice(4 + length) };
  }

  // ---- Token ----

  function sessionStore() {
    try {
      return root.sessionStorage || null;
    } catch {
      return null; // storage denied (sandboxed frame, privacy settings)
    }
  }

  // In one-time mode only the first load of the process gets the token; the
  // tab keeps a copy so that its reloads still work.
  function resolveToken(given) {
    const store = sessionStore();
    try {
      if (given) {
        if (store) store.setItem(TOKEN_KEY, given);
        return given;
      }
      return (store && store.getItem(TOKEN_KEY)) || '';
    } catch {
      return given;
    }
  }

  function serverHost() {
    const host = root.location ? root.location.hostname : '';
    if (host === 'localhost' || host === '127.0.0.1') return host;
    // Cloud mode listens on every interface and accepts any host name.
    const served = root.location && /^https?:$/.test(root.location.protocol);
    if (config.mode === 'cloud' && served && host) return host;
    return '127.0.0.1';
  }

  function showTokenNotice() {
    const doc = root.document;
    if (!doc) return;
    const render = () => {
      const page = doc.documentElement;
      while (page.firstChild) page.removeChild(page.firstChild);
      const head = doc.createElement('head');
      const title = doc.createElement('title');
      title.textContent = 'Access denied';
      head.appendChild(title);
      const body = doc.createElement('body');
      body.setAttribute('style', 'margin:0;font:16px/1.5 system-ui,sans-serif;background:#f6f6f4;color:#222');
      const box = doc.createElement('div');
      box.id = 'vexbloom-token-error';
      box.setAttribute('style', 'max-width:36em;margin:15vh auto;padding:24px 28px;background:#fff;border-left:4px solid #c62828;box-shadow:0 1px 4px rgba(0,0,0,.15)');
      const heading = doc.createElement('h1');
      heading.setAttribute('style', 'margin:0 0 8px;font-size:20px');
      heading.textContent = clientErrors[INVALID_TOKEN];
      const text = doc.createElement('p');
      text.setAttribute('style', 'margin:0');
      text.textContent = 'This page has no valid access token for the application runtime, so it cannot use native features. '
        + 'The runtime hands its token to one page only; open the application again from its own window or launcher.';
      box.append(heading, text);
      body.appendChild(box);
      page.append(head, body);
    };
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', render, { once: true });
    else render();
  }

  // ---- Events ----

  const handlers = new Map();

  function on(name, handler) {
    if (typeof handler !== 'function') throw new TypeError('Vexbloom.on: handler must be a function');
    if (!handlers.has(name)) handlers.set(name, new Set());
    handlers.get(name).add(handler);
    // "ready" is a state: a handler added after the connection opened still runs.
    if (name === 'ready' && connection.state === 'open') queueMicrotask(() => handler(null, name));
  }

  function off(name, handler) {
    const set = handlers.get(name);
    if (set) set.delete(handler);
  }

  function emit(name, data) {
    const set = handlers.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(data, name);
      } catch (err) {
        setTimeout(() => { throw err; }); // report it without stopping the other handlers
      }
    }
  }

  // ---- Connection ----

  const connection = {
    state: 'connecting', // connecting | open | closed
    socket: null,
    token: '',
    queue: [], // messages waiting for the socket to open
    pending: new Map(), // id -> {method, resolve, reject}
    bytes: new Map(), // id -> the ArrayBuffer of a bytes frame whose reply is still to come
  };

  function transmit(payload) {
    if (connection.state === 'open') connection.socket.send(payload);
    else connection.queue.push(payload);
  }

  // binary: the reply's bytes come in a frame of their own. upload: bytes sent in a frame right
  // after the call, which the runtime requires to be the call's very next message.
  function send(method, data, { binary = false, upload } = {}) {
    if (connection.state === 'closed') {
      if (PROCESS_ENDING.has(method)) return Promise.resolve();
      return Promise.reject(connection.closeError || clientError('VE_CL_CONNCLS'));
    }
    const id = uuid();
    const message = { id, method, accessToken: connection.token };
    if (data !== undefined) message.data = data;
    if (binary || upload) message.binary = true;
    return new Promise((resolve, reject) => {
      const text = JSON.stringify(message); // may throw (a cycle, a BigInt): nothing is left pending then
      const frame = upload ? encodeFrame(id, upload) : null;
      connection.pending.set(id, { method, resolve, reject });
      transmit(text);
      if (frame) transmit(frame);
    });
  }

  function handleReply(message) {
    const call = connection.pending.get(message.id);
    const data = message.data;
    if (data && data.error) {
      connection.pending.delete(message.id);
      call.reject(data.error);
      if (data.error.code === INVALID_TOKEN) failWithInvalidToken();
      return;
    }
    if (!data || data.success !== true) return; // not an answer; the call stays pending
    connection.pending.delete(message.id);
    if (message.binary !== undefined) {
      const bytes = connection.bytes.get(message.id) || new ArrayBuffer(0);
      connection.bytes.delete(message.id);
      // The bytes are the value itself, or an image's pixels.
      const value = data.returnValue;
      if (isPlainObject(value)) call.resolve({ ...value, data: bytes });
      else call.resolve(bytes);
      return;
    }
    call.resolve(Object.prototype.hasOwnProperty.call(data, 'returnValue') ? data.returnValue : data);
  }

  function handleMessage(event) {
    let text = event.data;
    if (text instanceof ArrayBuffer) {
      const frame = decodeFrame(text);
      if (frame) {
        if (connection.pending.has(frame.id)) connection.bytes.set(frame.id, frame.bytes);
        return;
      }
      text = new TextDecoder().decode(text);
    }
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    if (message.id !== undefined && connection.pending.has(message.id)) handleReply(message);
    else if (message.event !== undefined) emit(message.event, message.data === undefined ? null : message.data);
  }

  function close(error) {
    if (connection.state === 'closed') return;
    connection.state = 'closed';
    connection.closeError = error;
    connection.queue = [];
    connection.bytes.clear();
    if (connection.socket) {
      connection.socket.onclose = null;
      try { connection.socket.close(); } catch { /* already closing */ }
    }
    for (const call of connection.pending.values()) {
      if (PROCESS_ENDING.has(call.method)) call.resolve();
      else call.reject(error);
    }
    connection.pending.clear();
    if (error.code === 'VE_CL_CONNCLS') emit('serverOffline', null);
  }

  function failWithInvalidToken() {
    close(clientError(INVALID_TOKEN));
    showTokenNotice();
  }

  function connect() {
    if (!config.port) {
      close(clientError('VE_CL_NOGLOBS'));
      return;
    }
    connection.token = resolveToken(config.token);
    if (!connection.token) {
      failWithInvalidToken();
      return;
    }
    const url = `ws://${serverHost()}:${config.port}/?connectToken=${encodeURIComponent(connectTokenOf(connection.token))}`;
    let socket;
    try {
      socket = new root.WebSocket(url);
    } catch {
      close(clientError('VE_CL_CONNCLS'));
      return;
    }
    connection.socket = socket;
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      connection.state = 'open';
      for (const text of connection.queue) socket.send(text);
      connection.queue = [];
      emit('ready', null);
    };
    socket.onmessage = handleMessage;
    socket.onclose = () => close(clientError('VE_CL_CONNCLS'));
  }

  // ---- Extensions: hold dispatches to loaded extensions until they connect ----

  const extensionState = { loaded: new Set(), connected: new Set(), waiting: new Map(), known: null };

  function learnExtensions() {
    if (!config.extensionsEnabled) {
      extensionState.known = Promise.resolve();
      return;
    }
    extensionState.known = send('extensions.getStats').then((stats) => {
      stats.loaded.forEach((id) => extensionState.loaded.add(id));
      for (const id of stats.connected) {
        extensionState.connected.add(id);
        emit('extensionReady', id);
      }
    }, () => {}); // unknown state: dispatches then go straight to the runtime
  }

  function extensionConnected(id) {
    extensionState.connected.add(id);
    const waiting = extensionState.waiting.get(id) || [];
    extensionState.waiting.delete(id);
    for (const job of waiting) job();
    if (extensionState.loaded.has(id)) emit('extensionReady', id);
  }

  function dispatchToExtension(extensionId, event, data) {
    const message = { extensionId, event, data };
    return extensionState.known.then(() => {
      const held = extensionState.loaded.has(extensionId) && !extensionState.connected.has(extensionId);
      if (!held) return send('extensions.dispatch', message);
      return new Promise((resolve, reject) => {
        if (!extensionState.waiting.has(extensionId)) extensionState.waiting.set(extensionId, []);
        extensionState.waiting.get(extensionId).push(() => send('extensions.dispatch', message).then(resolve, reject));
      });
    });
  }

  on('extClientConnect', extensionConnected);
  on('extClientDisconnect', (id) => extensionState.connected.delete(id));
  on('serverOffline', () => {
    for (const jobs of extensionState.waiting.values()) jobs.forEach((job) => job());
    extensionState.waiting.clear();
  });

  // ---- Native methods ----

  // Each method lists the names of its positional arguments. A trailing
  // OPTIONS argument contributes its members; a method with no list takes one
  // optional options object; DATA sends the single argument itself as data.
  const OPTIONS = '...';
  const DATA = '=';
  const methods = {
    app: {
      exit: ['code'], killProcess: null, getProcessId: null, getConfig: null,
      broadcast: ['event', 'data'], readProcessInput: ['readAll'],
      writeProcessOutput: ['data'], writeProcessError: ['data'],
      setAutostart: ['enabled'], getAutostart: null,
    },
    window: {
      setTitle: ['title'], getTitle: null, maximize: null, isMaximized: null, unmaximize: null,
      minimize: null, unminimize: null, isMinimized: null, isVisible: null, show: null, hide: null,
      isFullScreen: null, setFullScreen: null, exitFullScreen: null, focus: null,
      setIcon: ['icon'], setBadge: ['count'], setProgress: ['value'], move: ['x', 'y'], beginDrag: null, center: null,
      getSize: null, getPosition: null, setAlwaysOnTop: ['onTop'], setBorderless: ['borderless'],
      snapshot: ['path'], setMainMenu: [DATA], print: null,
    },
    computer: {
      getMemoryInfo: null, getArch: null, getKernelInfo: null, getOSInfo: null, getCPUInfo: null,
      getGPUs: null, getDisplays: null, getDisks: null, getMousePosition: null, getHostname: null,
      getMachineId: null, setMousePosition: ['x', 'y'], setMouseGrabbing: ['grabbing'],
      sendKey: ['key', 'state'], getNetworkInterfaces: null,
    },
    debug: { log: ['message', 'type'] },
    filesystem: {
      createDirectory: ['path'], remove: ['path'], readFile: ['path', OPTIONS],
      readBinaryFile: ['path', OPTIONS], writeFile: ['path', 'data'], appendFile: ['path', 'data'],
      readDirectory: ['path', OPTIONS], copy: ['source', 'destination', OPTIONS],
      move: ['source', 'destination'], getStats: ['path'], getAbsolutePath: ['path'],
      getRelativePath: ['path', 'base'], getPathParts: ['path'], getPermissions: ['path'],
      getNormalizedPath: ['path'], getUnnormalizedPath: ['path'],
      access: ['path', 'mode'], chmod: ['path', 'mode'], chown: ['path', 'uid', 'gid'],
      openFile: ['path'], updateOpenedFile: ['id', 'event', 'data'], getOpenedFiles: null,
      getOpenedFileInfo: ['id'], createWatcher: ['path'], removeWatcher: ['id'], getWatchers: null,
    },
    os: {
      execCommand: ['command', OPTIONS], spawnProcess: ['command', OPTIONS],
      updateSpawnedProcess: ['id', 'event', 'data'], getSpawnedProcesses: null,
      getEnv: ['key'], setEnv: ['key', 'value'], getEnvs: null, getLocaleInfo: null,
      open: ['url'], getPath: ['name'], trashItem: ['path'],
      showOpenDialog: ['title', OPTIONS], showFolderDialog: ['title', OPTIONS],
      showSaveDialog: ['title', OPTIONS], showNotification: ['title', 'content', 'icon', OPTIONS],
      showMessageBox: ['title', 'content', 'choice', 'icon'], setTray: null,
    },
    storage: {
      setData: ['key', 'data'], getData: ['key'], removeData: ['key'], getKeys: null, clear: null,
    },
    events: { broadcast: ['event', 'data'] },
    extensions: { broadcast: ['event', 'data'], getStats: null },
    clipboard: {
      getFormat: null, readText: null, readImage: null, writeText: ['data'], writeHTML: ['data'],
      readHTML: null, writeImage: [DATA], clear: null,
    },
    resources: {
      getFiles: null, getStats: ['path'], extractFile: ['path', 'destination'],
      extractDirectory: ['path', 'destination'], readFile: ['path'], readBinaryFile: ['path'],
    },
    server: { mount: ['path', 'target'], unmount: ['path'], getMounts: null },
    net: { request: ['url', OPTIONS] },
    custom: { getMethods: null },
  };

  function buildData(names, args) {
    if (names === null) return args[0];
    if (names[0] === DATA) return args[0];
    const data = {};
    names.forEach((name, i) => {
      if (name === OPTIONS) Object.assign(data, args[i]);
      else if (args[i] !== undefined) data[name] = args[i];
    });
    return data;
  }

  function makeArea(area, table) {
    const api = {};
    for (const [name, names] of Object.entries(table)) {
      const method = `${area}.${name}`;
      api[name] = (...args) => send(method, buildData(names, args));
    }
    return api;
  }

  const api = {};
  for (const [area, table] of Object.entries(methods)) api[area] = makeArea(area, table);

  // Methods whose arguments need more than a name each.
  api.window.setSize = async (size) => {
    const current = await send('window.getSize');
    return send('window.setSize', { ...current, ...size });
  };
  api.filesystem.getJoinedPath = (...paths) => send('filesystem.getJoinedPath', { paths });
  // Bytes travel in a frame of their own; text is Base64 as the runtime has always taken it.
  const withBytes = (method, data, bytes) => (isBytes(bytes) ? send(method, data, { upload: bytes })
    : send(method, { ...data, data: bytes }));
  api.filesystem.readBinaryFile = (path, options) => send('filesystem.readBinaryFile', { ...options, path }, { binary: true });
  api.resources.readBinaryFile = (path) => send('resources.readBinaryFile', { path }, { binary: true });
  api.filesystem.writeBinaryFile = (path, data) => withBytes('filesystem.writeBinaryFile', { path }, data);
  api.filesystem.appendBinaryFile = (path, data) => withBytes('filesystem.appendBinaryFile', { path }, data);
  api.os.updateSpawnedProcess = (id, event, data) => withBytes('os.updateSpawnedProcess', { id, event }, data);
  api.clipboard.readImage = () => send('clipboard.readImage', undefined, { binary: true });
  api.clipboard.writeImage = (image) => {
    const { data, ...layout } = image || {};
    return withBytes('clipboard.writeImage', layout, data);
  };
  api.filesystem.setPermissions = (path, permissions, mode) => send('filesystem.setPermissions', { ...permissions, path, mode });
  api.extensions.dispatch = dispatchToExtension;
  api.events.on = on;
  api.events.off = off;
  for (const name of config.customMethods) {
    if (name in api.custom) continue;
    api.custom[name] = (...args) => send(`custom.${name}`, mergeArgs(args));
  }

  const devReload = Array.isArray(config.args) && config.args.includes('--vex-dev-auto-reload');
  if (devReload && root.location) on('vexDev_reloadApp', () => root.location.reload());

  root.Vexbloom = Object.freeze({
    ...api,
    on,
    off,
    toBase64,
    fromBase64,
    _internal: { mergeArgs, uuid, connectTokenOf, buildData, methods, config, encodeFrame, decodeFrame },
  });

  connect();
  learnExtensions();
})(typeof globalThis !== 'undefined' ? globalThis : this);
