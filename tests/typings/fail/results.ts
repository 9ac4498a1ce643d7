// Results used as what they are not.
import Vexbloom, { os } from '/vexbloom.mjs';

async function misuse(): Promise<void> {
  const count: number = await Vexbloom.storage.getData('count'); // @expect TS2322 Type 'string' is not assignable to type 'number'
  const started = await os.execCommand('sleep 1', { background: true });
  if (started.exitCode === 0) return; // @expect TS2367 This comparison appears to be unintentional
  const output: number = (await os.execCommand('ls')).stdOut; // @expect TS2322 Type 'string' is not assignable to type 'number'
  const config = await Vexbloom.app.getConfig();
  console.log(config.modes?.window?.widht); // @expect TS2551 Property 'widht' does not exist on type 'WindowModeOptions'. Did you mean 'width'?
  const mode: 'kiosk' = config.defaultMode; // @expect TS2322 is not assignable to type '"kiosk"'
  const bytes: string = await Vexbloom.filesystem.readBinaryFile('/tmp/a'); // @expect TS2322 Type 'ArrayBuffer' is not assignable to type 'string'
  console.log(count, output, mode, bytes);
}
void misuse();
