// The page's script, compiled to www/main.js by tsc. The runtime serves /vexbloom.mjs;
// tsconfig.json maps it to the typings in types/.
import Vexbloom, { os, storage, type VexbloomError } from '/vexbloom.mjs';

const greeting = document.getElementById('greeting') as HTMLElement;
const visits = document.getElementById('visits') as HTMLElement;
const hello = document.getElementById('hello') as HTMLButtonElement;

// Storage keeps its values between runs; a key never set is an error of its own.
async function countVisit(): Promise<number> {
  let count = 0;
  try {
    count = Number(await storage.getData('visits'));
  } catch (error) {
    if ((error as VexbloomError).code !== 'VE_ST_NOSTKEX') throw error;
  }
  count += 1;
  await storage.setData('visits', String(count));
  return count;
}

// "ready": the page is connected and native calls can be answered.
Vexbloom.on('ready', async () => {
  greeting.textContent = `Hello from ${document.title}!`;
  const count = await countVisit();
  visits.textContent = count === 1 ? 'This is your first visit.' : `You have opened this page ${count} times.`;
});

hello.addEventListener('click', async () => {
  await os.showMessageBox(document.title, 'Hello from Vexbloomjs!', 'OK', 'INFO');
});
