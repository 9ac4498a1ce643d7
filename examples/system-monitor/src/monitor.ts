// The monitor's page: figures refreshed on a timer, a tray menu, and a report
// copied to the clipboard.
import { app, clipboard, on, os } from './vexbloom.mjs';
import type { VexbloomError } from './vexbloom.mjs';
import { cpuText, gib, loadText, percent, readFacts, readFigures, reportOf, usageText } from './figures.js';
import type { Facts, Figures, Usage } from './figures.js';

const REFRESH_MS = 2000;

function element<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`index.html has no #${id}`);
  return found as T;
}

const status = element<HTMLElement>('status');
const pauseButton = element<HTMLButtonElement>('pause');
const messageOf = (error: unknown) => (error as VexbloomError)?.message ?? String(error);

let latest: Figures | undefined;
let paused = false;
let timer: ReturnType<typeof setTimeout> | undefined;

function showStatus(text: string, isError = false): void {
  status.textContent = text;
  status.classList.toggle('error', isError);
}

function showUsage(id: string, usage: Usage): void {
  element(`${id}-text`).textContent = usageText(usage);
  element<HTMLProgressElement>(`${id}-bar`).value = percent(usage);
}

function show(f: Figures): void {
  element('host').textContent = f.host;
  element('system').textContent = f.system;
  element('cpu-text').textContent = cpuText(f.cpu);
  element('load-text').textContent = loadText(f.load);
  const perThread = f.load.length ? Math.round(((f.load[0] ?? 0) / Math.max(1, f.cpu.logicalThreads)) * 100) : 0;
  element<HTMLProgressElement>('load-bar').value = Math.min(100, perThread);
  showUsage('memory', f.memory);
  showUsage('disk', f.disk);
  element('disk-mount').textContent = f.disk.mountPoint;
  element('updated').textContent = `Updated ${f.at.toLocaleTimeString()} · memory free ${gib(f.memory.total - f.memory.used)}`;
}

// The next refresh is planned when this one has ended, so slow answers never pile up.
async function refresh(facts: Facts): Promise<void> {
  try {
    latest = await readFigures(facts);
    show(latest);
  } catch (error) {
    showStatus(`Could not read the figures: ${messageOf(error)}`, true);
  }
  if (!paused) timer = setTimeout(() => void refresh(facts), REFRESH_MS);
}

async function copyReport(): Promise<void> {
  if (!latest) return;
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
async function updateTray(icon?: string): Promise<void> {
  try {
    await os.setTray({ icon, menuItems: trayMenu() });
  } catch (error) {
    showStatus(`No tray icon: ${messageOf(error)}`);
  }
}

function setPaused(next: boolean, facts: Facts): void {
  paused = next;
  pauseButton.textContent = paused ? 'Resume updates' : 'Pause updates';
  clearTimeout(timer);
  if (!paused) void refresh(facts);
  void updateTray();
}

function report(run: () => Promise<void>): void {
  run().catch((error: unknown) => showStatus(messageOf(error), true));
}

const facts = await readFacts();
const trayActions: Record<string, () => void> = {
  copy: () => report(copyReport),
  pause: () => setPaused(!paused, facts),
  quit: () => report(() => app.exit()),
};

on('trayMenuItemClicked', (item: { id: string }) => trayActions[item.id]?.());
element('copy').addEventListener('click', () => report(copyReport));
pauseButton.addEventListener('click', () => setPaused(!paused, facts));

await refresh(facts);
await updateTray('/www/icon.png');
