// The monitor's page: figures refreshed on a timer, a tray menu, and a report
// copied to the clipboard.
import { app, clipboard, on, os } from './vexbloom.mjs';
import { cpuText, gib, loadText, percent, readFacts, readFigures, reportOf, usageText } from './figures.js';
const REFRESH_MS = 2000;
function element(id) {
    const found = document.getElementById(id);
    if (!found)
        throw new Error(`index.html has no #${id}`);
    return found;
}
const status = element('status');
const pauseButton = element('pause');
const messageOf = (error) => error?.message ?? String(error);
let latest;
let paused = false;
let timer;
function showStatus(text, isError = false) {
    status.textContent = text;
    status.classList.toggle('error', isError);
}
function showUsage(id, usage) {
    element(`${id}-text`).textContent = usageText(usage);
    element(`${id}-bar`).value = percent(usage);
}
function show(f) {
    element('host').textContent = f.host;
    element('system').textContent = f.system;
    element('cpu-text').textContent = cpuText(f.cpu);
    element('load-text').textContent = loadText(f.load);
    const perThread = f.load.length ? Math.round(((f.load[0] ?? 0) / Math.max(1, f.cpu.logicalThreads)) * 100) : 0;
    element('load-bar').value = Math.min(100, perThread);
    showUsage('memory', f.memory);
    showUsage('disk', f.disk);
    element('disk-mount').textContent = f.disk.mountPoint;
    element('updated').textContent = `Updated ${f.at.toLocaleTimeString()} · memory free ${gib(f.memory.total - f.memory.used)}`;
}
// The next refresh is planned when this one has ended, so slow answers never pile up.
async function refresh(facts) {
    try {
        latest = await readFigures(facts);
        show(latest);
    }
    catch (error) {
        showStatus(`Could not read the figures: ${messageOf(error)}`, true);
    }
    if (!paused)
        timer = setTimeout(() => void refresh(facts), REFRESH_MS);
}
async function copyReport() {
    if (!latest)
        return;
    await clipboard.writeText(reportOf(latest));
    showStatus('Report copied to the clipboard');
}
function trayMenu() {
    return [
        { id: 'copy', text: 'Copy report' },
        { id: 'pause', text: 'Pause updates', isChecked: paused },
        { text: '-' },
        { id: 'quit', text: 'Quit' },
    ];
}
// Not every desktop has a tray (and only window mode runs one): the page works without.
async function updateTray(icon) {
    try {
        await os.setTray({ icon, menuItems: trayMenu() });
    }
    catch (error) {
        showStatus(`No tray icon: ${messageOf(error)}`);
    }
}
function setPaused(next, facts) {
    paused = next;
    pauseButton.textContent = paused ? 'Resume updates' : 'Pause updates';
    clearTimeout(timer);
    if (!paused)
        void refresh(facts);
    void updateTray();
}
function report(run) {
    run().catch((error) => showStatus(messageOf(error), true));
}
const facts = await readFacts();
const trayActions = {
    copy: () => report(copyReport),
    pause: () => setPaused(!paused, facts),
    quit: () => report(() => app.exit()),
};
on('trayMenuItemClicked', (item) => trayActions[item.id]?.());
element('copy').addEventListener('click', () => report(copyReport));
pauseButton.addEventListener('click', () => setPaused(!paused, facts));
await refresh(facts);
await updateTray('/www/icon.png');
