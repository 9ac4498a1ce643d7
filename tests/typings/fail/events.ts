// Event names and payloads that must not compile. Each marked line carries the error expected on it.
import Vexbloom, { events } from '/vexbloom.mjs';

Vexbloom.on('spawnedProces', () => undefined); // @expect TS2345 Argument of type '"spawnedProces"' is not assignable
events.on('windowclose', () => undefined); // @expect TS2345 Argument of type '"windowclose"' is not assignable
Vexbloom.off('trayMenuItemClick', () => undefined); // @expect TS2345 Argument of type '"trayMenuItemClick"' is not assignable
// An app event must be declared in VexbloomAppEvents before a handler can be added for it.
Vexbloom.on('noteSaved', () => undefined); // @expect TS2345 Argument of type '"noteSaved"' is not assignable

Vexbloom.on('spawnedProcess', (event) => {
  console.log(event.data.toUpperCase()); // @expect TS2339 Property 'toUpperCase' does not exist on type 'string | number'
  console.log(event.pid); // @expect TS2339 Property 'pid' does not exist
  if (event.action === 'stdout') return; // @expect TS2367 This comparison appears to be unintentional
});
Vexbloom.on('watchFile', (change) => console.log(change.oldFilename)); // @expect TS2551 Property 'oldFilename' does not exist
Vexbloom.on('filesDropped', (paths: number[]) => console.log(paths)); // @expect TS2345 is not assignable to parameter of type
