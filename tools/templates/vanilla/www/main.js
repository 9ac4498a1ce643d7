// The page's script: Vexbloom comes from /vexbloom.js, which the runtime serves.
const greeting = document.getElementById('greeting');
const visits = document.getElementById('visits');

// Storage keeps its values between runs; a key never set is an error of its own.
async function countVisit() {
  let count = 0;
  try {
    count = Number(await Vexbloom.storage.getData('visits'));
  } catch (error) {
    if (error.code !== 'VE_ST_NOSTKEX') throw error;
  }
  count += 1;
  await Vexbloom.storage.setData('visits', String(count));
  return count;
}

// "ready": the page is connected and native calls can be answered.
Vexbloom.on('ready', async () => {
  greeting.textContent = `Hello from ${document.title}!`;
  const count = await countVisit();
  visits.textContent = count === 1 ? 'This is your first visit.' : `You have opened this page ${count} times.`;
});

document.getElementById('hello').addEventListener('click', async () => {
  await Vexbloom.os.showMessageBox(document.title, 'Hello from Vexbloomjs!', 'OK', 'INFO');
});
