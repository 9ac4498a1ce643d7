// Vexbloom Notes: a scratchpad kept in the runtime's key-value storage.
// Each note is one storage key ("note_" + id) holding {id, text, updated}.
'use strict';

const { app, storage, os, filesystem, events } = Vexbloom;
const $ = (id) => document.getElementById(id);

const NOTE_PREFIX = 'note_';
const SAVE_DELAY_MS = 400;
const pageId = Math.random().toString(36).slice(2);
const WELCOME = `# Welcome to Vexbloom Notes

Everything you type is saved as you go.

- **Ctrl+N** starts a new note
- **Ctrl+E** switches between writing and the preview
- **Ctrl+S** exports the note to a file
- Links such as https://example.org open in your browser

The first line of a note is its title.`;

const state = {
  notes: new Map(), // id -> {id, text, updated}
  selected: null,
  preview: false,
  saveTimer: null,
};

// ---- Storage ----

const keyOf = (id) => NOTE_PREFIX + id;
const newId = () => Date.now().toString(36) + Math.random().toString(36).slice(2, 8);

async function loadKeys() {
  try {
    return await storage.getKeys();
  } catch (err) {
    if (err.code === 'VE_ST_NOSTDIR') return []; // nothing stored yet
    throw err;
  }
}

async function loadNote(id) {
  const text = await storage.getData(keyOf(id));
  try {
    const note = JSON.parse(text);
    return { id, text: String(note.text ?? ''), updated: Number(note.updated) || 0 };
  } catch {
    return { id, text, updated: 0 }; // written by hand or by an older version: keep the text
  }
}

async function loadAll() {
  const ids = (await loadKeys()).filter((k) => k.startsWith(NOTE_PREFIX)).map((k) => k.slice(NOTE_PREFIX.length));
  const notes = await Promise.all(ids.map((id) => loadNote(id).catch(() => null)));
  for (const note of notes) if (note) state.notes.set(note.id, note);
}

async function saveNote(note) {
  await storage.setData(keyOf(note.id), JSON.stringify(note));
  await events.broadcast('notesChanged', { id: note.id, from: pageId });
}

// ---- Rendering ----

const titleOf = (note) => (note.text.split('\n').find((l) => l.trim()) || 'Untitled').replace(/^#+\s*/, '').trim();

function describeTime(ms) {
  if (!ms) return '';
  const date = new Date(ms);
  const today = new Date().toDateString() === date.toDateString();
  return today ? date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }) : date.toLocaleDateString();
}

function sortedNotes() {
  return [...state.notes.values()].sort((a, b) => b.updated - a.updated);
}

function renderList() {
  const filter = $('search').value.trim().toLowerCase();
  const list = $('list');
  list.replaceChildren();
  const shown = sortedNotes().filter((n) => !filter || n.text.toLowerCase().includes(filter));
  for (const note of shown) {
    const item = document.createElement('li');
    item.dataset.id = note.id;
    item.classList.toggle('selected', note.id === state.selected);
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = titleOf(note);
    const meta = document.createElement('span');
    meta.className = 'meta';
    meta.textContent = describeTime(note.updated);
    item.append(title, meta);
    list.appendChild(item);
  }
  $('empty-search').hidden = shown.length > 0 || !filter;
}

function renderHeader() {
  const note = state.notes.get(state.selected);
  const title = note ? titleOf(note) : 'Untitled';
  $('note-title').textContent = title;
  document.title = `${title} — Vexbloom Notes`;
  Vexbloom.window.setTitle(document.title).catch(() => {});
  const text = note ? note.text : '';
  const words = text.trim() ? text.trim().split(/\s+/).length : 0;
  $('count').textContent = `${words} ${words === 1 ? 'word' : 'words'}`;
}

function renderBody() {
  const note = state.notes.get(state.selected);
  $('editor').hidden = state.preview;
  $('rendered').hidden = !state.preview;
  $('preview').setAttribute('aria-pressed', String(state.preview));
  if (state.preview) $('rendered').innerHTML = Markdown.render(note ? note.text : '');
}

function setStatus(text, isError = false) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', isError);
}

const reportError = (what) => (err) => setStatus(`${what}: ${err.message || err}`, true);

// ---- Actions ----

function select(id) {
  flushSave();
  state.selected = id;
  const note = state.notes.get(id);
  $('editor').value = note ? note.text : '';
  renderList();
  renderHeader();
  renderBody();
  if (!state.preview) $('editor').focus();
}

// The note is shown before it is stored, so whatever is typed while storage answers goes into
// it and is saved after it.
async function createNote(text = '') {
  const note = { id: newId(), text, updated: Date.now() };
  state.notes.set(note.id, note);
  select(note.id);
  await saveNote(note).catch(reportError('Could not save'));
}

function scheduleSave() {
  const note = state.notes.get(state.selected);
  if (!note) return;
  note.text = $('editor').value;
  note.updated = Date.now();
  renderHeader();
  setStatus('Editing…');
  clearTimeout(state.saveTimer);
  state.saveTimer = setTimeout(() => {
    state.saveTimer = null;
    renderList();
    saveNote(note).then(() => setStatus('Saved'), reportError('Could not save'));
  }, SAVE_DELAY_MS);
}

function flushSave() {
  if (!state.saveTimer) return;
  clearTimeout(state.saveTimer);
  state.saveTimer = null;
  const note = state.notes.get(state.selected);
  if (note) saveNote(note).then(() => setStatus('Saved'), reportError('Could not save'));
}

async function deleteNote() {
  const note = state.notes.get(state.selected);
  if (!note || !window.confirm(`Delete "${titleOf(note)}"?`)) return;
  clearTimeout(state.saveTimer);
  state.saveTimer = null;
  try {
    await storage.removeData(keyOf(note.id));
    await events.broadcast('notesChanged', { id: note.id, from: pageId });
  } catch (err) {
    reportError('Could not delete')(err);
    return;
  }
  state.notes.delete(note.id);
  const next = sortedNotes()[0];
  if (next) select(next.id);
  else await createNote();
  setStatus('Deleted');
}

const fileNameOf = (note) => titleOf(note).replace(/[/\\:*?"<>|\u0000-\u001f]+/g, ' ').trim().slice(0, 80) || 'note';

async function exportNote() {
  const note = state.notes.get(state.selected);
  if (!note) return;
  const path = await os.showSaveDialog('Export note', {
    defaultPath: `${fileNameOf(note)}.md`,
    filters: [{ name: 'Markdown', extensions: ['md'] }, { name: 'Text', extensions: ['txt'] }],
  });
  if (!path) return; // cancelled
  await filesystem.writeBinaryFile(path, new TextEncoder().encode(note.text));
  setStatus(`Exported to ${path}`);
}

function togglePreview() {
  state.preview = !state.preview;
  renderBody();
  if (!state.preview) $('editor').focus();
}

// Another window or tab of this app changed a note.
async function onNotesChanged(change) {
  if (!change || change.from === pageId) return;
  const note = await loadNote(change.id).catch(() => null);
  if (note) state.notes.set(note.id, note);
  else state.notes.delete(change.id);
  if (change.id === state.selected && !state.saveTimer) {
    if (note) select(note.id);
    else if (sortedNotes()[0]) select(sortedNotes()[0].id);
  }
  renderList();
}

// ---- Wiring ----

function bind() {
  $('editor').spellcheck = typeof VX_SPELLCHECK === 'boolean' ? VX_SPELLCHECK : true;
  $('editor').addEventListener('input', scheduleSave);
  $('search').addEventListener('input', renderList);
  $('list').addEventListener('click', (e) => {
    const item = e.target.closest('li');
    if (item) select(item.dataset.id);
  });
  $('new').addEventListener('click', () => createNote());
  $('preview').addEventListener('click', togglePreview);
  $('export').addEventListener('click', () => exportNote().catch(reportError('Could not export')));
  $('delete').addEventListener('click', deleteNote);
  $('quit').addEventListener('click', quit);
  $('toggle-sidebar').addEventListener('click', () => $('sidebar').classList.toggle('collapsed'));
  $('rendered').addEventListener('click', (e) => {
    const link = e.target.closest('a[href]');
    if (!link) return;
    e.preventDefault();
    os.open(link.href).catch(reportError('Could not open the link'));
  });
  document.addEventListener('keydown', onKey);
  window.addEventListener('beforeunload', flushSave);
  Vexbloom.on('notesChanged', onNotesChanged);
  Vexbloom.on('serverOffline', () => { $('offline').hidden = false; });
}

function onKey(e) {
  if (!e.ctrlKey || e.altKey) return;
  const actions = {
    n: () => createNote(),
    e: togglePreview,
    s: () => exportNote().catch(reportError('Could not export')),
    q: quit,
  };
  const action = actions[e.key.toLowerCase()];
  if (!action) return;
  e.preventDefault();
  action();
}

function quit() {
  flushSave(); // sent first on the same connection, so it is stored before the exit runs
  app.exit(0);
}

async function start() {
  bind();
  try {
    await loadAll();
  } catch (err) {
    reportError('Could not load notes')(err);
    return;
  }
  if (state.notes.size === 0) await createNote(WELCOME);
  else select(sortedNotes()[0].id);
  setStatus('Ready');
}

start();
