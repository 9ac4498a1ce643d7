// The task runner's page: the task list with its editor, and the runs.
import { loadTasks, saveTasks } from './tasks.js';
import type { Task } from './tasks.js';
import { Run } from './runs.js';

function element<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`index.html has no #${id}`);
  return found as T;
}

const list = element<HTMLUListElement>('tasks');
const form = element<HTMLFormElement>('add-task');
const runs = element<HTMLElement>('runs');
const status = element<HTMLElement>('status');

let tasks: Task[] = [];

function showError(error: unknown): void {
  status.textContent = (error as { message?: string })?.message ?? String(error);
}

function runTask(task: Task): void {
  const run = new Run(task);
  runs.prepend(run.card);
  void run.start();
}

async function update(next: Task[]): Promise<void> {
  tasks = next;
  render();
  await saveTasks(tasks).catch(showError);
}

function button(text: string, title: string, onClick: () => void): HTMLButtonElement {
  const made = document.createElement('button');
  made.textContent = text;
  made.title = title;
  made.addEventListener('click', onClick);
  return made;
}

function taskRow(task: Task, index: number): HTMLLIElement {
  const row = document.createElement('li');
  const label = document.createElement('span');
  label.className = 'task';
  label.textContent = task.name;
  const command = document.createElement('code');
  command.textContent = task.command;
  label.append(command);
  row.append(
    label,
    button('Run', `Run ${task.command}`, () => runTask(task)),
    button('×', `Remove ${task.name}`, () => void update(tasks.filter((_, i) => i !== index))),
  );
  return row;
}

function render(): void {
  list.replaceChildren(...tasks.map(taskRow));
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  const data = new FormData(form);
  const command = String(data.get('command') ?? '').trim();
  if (!command) return;
  const name = String(data.get('name') ?? '').trim() || command;
  form.reset();
  void update([...tasks, { name, command }]);
});

tasks = await loadTasks();
render();
