// The module typings under Node's own module rules, where the classic-script declarations count
// as CommonJS: the default export must still be the library.
import Vexbloom, { storage } from '../../../client/vexbloom.mjs';

await storage.setData('key', 'value');
Vexbloom.on('spawnedProcess', (event) => console.log(event.id, event.action, event.data));
const port: number = VX_PORT;
console.log(port, Vexbloom.os === globalThis.Vexbloom.os);
