// ES module entry of the Vexbloomjs client library:
//   import Vexbloom, { storage, events } from './vexbloom.mjs';
// It loads vexbloom.js from the same directory as a classic script, so the page
// globals (VX_MODE, VX_PORT, the app's own VX_ values) land on window as usual.
if (!globalThis.Vexbloom) {
  await new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = new URL('./vexbloom.js', import.meta.url).href;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`Vexbloom: cannot load ${script.src}`));
    (document.head || document.documentElement).append(script);
  });
}

const Vexbloom = globalThis.Vexbloom;
export default Vexbloom;
export const {
  app, window, computer, debug, filesystem, os, storage, events, extensions,
  clipboard, resources, server, net, custom, on, off, toBase64, fromBase64,
} = Vexbloom;
