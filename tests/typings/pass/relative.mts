// The module beside its typings, imported by a relative path.
import Vexbloom, { app } from '../../../client/vexbloom.mjs';

const pid: number = await app.getProcessId();
Vexbloom.on('serverOffline', () => console.log('runtime ended', pid));
