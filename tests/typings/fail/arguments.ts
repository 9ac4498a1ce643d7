// Arguments of the wrong type or number.
import Vexbloom, { os } from '/vexbloom.mjs';

void Vexbloom.storage.setData('count', 42); // @expect TS2345 Argument of type 'number' is not assignable to parameter of type 'string'
void Vexbloom.filesystem.readFile(); // @expect TS2554 Expected 1-2 arguments, but got 0
void Vexbloom.filesystem.readFiles('/tmp/a'); // @expect TS2551 Property 'readFiles' does not exist on type 'FilesystemApi'. Did you mean 'readFile'?
void os.showMessageBox('Quit?', 'Sure?', 'YES_OR_NO'); // @expect TS2345 Argument of type '"YES_OR_NO"' is not assignable
void os.execCommand('ls', { background: 'yes' }); // @expect TS2769 No overload matches this call
void os.getPath('downloads-folder'); // @expect TS2345 Argument of type '"downloads-folder"' is not assignable
void os.updateSpawnedProcess(1, 'kill'); // @expect TS2345 Argument of type '"kill"' is not assignable
void Vexbloom.window.setSize({ widht: 800 }); // @expect TS2561 Object literal may only specify known properties, but 'widht' does not exist
