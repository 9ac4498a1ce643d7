// @ts-check
// A plain script checked by the compiler, as an editor checks it: the same typings apply.

Vexbloom.on('spawnedProcess', (event) => {
  if (event.action === 'exit') console.log('exit code', event.data.toFixed());
  else console.log(event.data.trimEnd());
});

/** @param {string} key */
async function load(key) {
  try {
    return await Vexbloom.storage.getData(key);
  } catch (caught) {
    const error = /** @type {VexbloomError} */ (caught);
    if (error.code === 'VE_ST_NOSTKEX') return '';
    throw caught;
  }
}
void load('draft');
