// The editor: a source pane, a live preview, open and save through the
// desktop's file dialogs, and the last file reopened at start.
import { filesystem, os, storage } from './vexbloom.mjs';
import { renderMarkdown } from './markdown.js';
const LAST_FILE_KEY = 'lastFile';
const filters = [
    { name: 'Markdown', extensions: ['md', 'markdown', 'txt'] },
    { name: 'All files', extensions: ['*'] },
];
function element(id) {
    const found = document.getElementById(id);
    if (!found)
        throw new Error(`index.html has no #${id}`);
    return found;
}
const source = element('source');
const preview = element('preview');
const fileName = element('file-name');
const status = element('status');
let currentPath = '';
let savedText = '';
const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);
const messageOf = (error) => error?.message ?? String(error);
function showStatus(text, isError = false) {
    status.textContent = text;
    status.classList.toggle('error', isError);
}
function refresh() {
    preview.innerHTML = renderMarkdown(source.value);
    const dirty = source.value !== savedText;
    const name = currentPath ? baseName(currentPath) : 'Untitled';
    fileName.textContent = currentPath || 'Untitled';
    document.title = `${dirty ? '• ' : ''}${name} – Markdown editor`;
}
// The file becomes the current one and is remembered for the next start.
async function adopt(path, text) {
    currentPath = path;
    savedText = text;
    refresh();
    await storage.setData(LAST_FILE_KEY, path);
}
async function load(path) {
    const text = await filesystem.readFile(path);
    source.value = text;
    await adopt(path, text);
    showStatus(`Opened ${baseName(path)}`);
}
// Unsaved changes are dropped only when the user says so.
async function mayDiscardChanges() {
    if (source.value === savedText)
        return true;
    const name = currentPath ? baseName(currentPath) : 'the untitled document';
    const answer = await os.showMessageBox('Unsaved changes', `Open another file and lose the changes to ${name}?`, 'OK_CANCEL', 'WARNING');
    return answer === 'OK';
}
async function openFile() {
    if (!(await mayDiscardChanges()))
        return;
    const [path] = await os.showOpenDialog('Open a Markdown file', { filters });
    if (!path)
        return;
    await load(path);
}
async function writeTo(path) {
    const text = source.value;
    await filesystem.writeFile(path, text);
    await adopt(path, text);
    showStatus(`Saved ${baseName(path)}`);
}
async function saveAs() {
    const path = await os.showSaveDialog('Save the Markdown file', { filters, defaultPath: currentPath || undefined });
    if (!path)
        return;
    await writeTo(path);
}
async function save() {
    if (!currentPath)
        return saveAs();
    return writeTo(currentPath);
}
// A missing or unreadable file is no reason to fail the start: say so and forget it.
async function reopenLastFile() {
    const path = await storage.getData(LAST_FILE_KEY).catch(() => '');
    if (!path)
        return;
    try {
        await load(path);
    }
    catch (error) {
        await storage.removeData(LAST_FILE_KEY).catch(() => undefined);
        showStatus(`Could not reopen ${path}: ${messageOf(error)}`, true);
    }
}
// Every action reports its failure in the status line instead of failing silently.
function action(run) {
    return () => {
        run().catch((error) => showStatus(messageOf(error), true));
    };
}
const shortcuts = { o: action(openFile), s: action(save), S: action(saveAs) };
element('open').addEventListener('click', action(openFile));
element('save').addEventListener('click', action(save));
element('save-as').addEventListener('click', action(saveAs));
source.addEventListener('input', refresh);
// A link would take the app's own page away: it opens in the default browser.
preview.addEventListener('click', (event) => {
    const link = event.target.closest('a');
    if (!link)
        return;
    event.preventDefault();
    os.open(link.href).catch((error) => showStatus(messageOf(error), true));
});
document.addEventListener('keydown', (event) => {
    const run = event.ctrlKey ? shortcuts[event.key] : undefined;
    if (!run)
        return;
    event.preventDefault();
    run();
});
refresh();
await reopenLastFile();
