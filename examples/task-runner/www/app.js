// The task runner's page: the task list with its editor, and the runs.
import { loadTasks, saveTasks } from './tasks.js';
import { Run } from './runs.js';
function element(id) {
    const found = document.getElementById(id);
    if (!found)
        throw new Error(`index.html has no #${id}`);
    return found;
}
const list = element('tasks');
const form = element('add-task');
const runs = element('runs');
const status = element('status');
let tasks = [];
function showError(error) {
    status.textContent = error?.message ?? String(error);
}
function runTask(task) {
    const run = new Run(task);
    runs.prepend(run.card);
    void run.start();
}
async function update(next) {
    tasks = next;
    render();
    await saveTasks(tasks).catch(showError);
}
function button(text, title, onClick) {
    const made = document.createElement('button');
    made.textContent = text;
    made.title = title;
    made.addEventListener('click', onClick);
    return made;
}
function taskRow(task, index) {
    const row = document.createElement('li');
    const label = document.createElement('span');
    label.className = 'task';
    label.textContent = task.name;
    const command = document.createElement('code');
    command.textContent = task.command;
    label.append(command);
    row.append(label, button('Run', `Run ${task.command}`, () => runTask(task)), button('×', `Remove ${task.name}`, () => void update(tasks.filter((_, i) => i !== index))));
    return row;
}
function render() {
    list.replaceChildren(...tasks.map(taskRow));
}
form.addEventListener('submit', (event) => {
    event.preventDefault();
    const data = new FormData(form);
    const command = String(data.get('command') ?? '').trim();
    if (!command)
        return;
    const name = String(data.get('name') ?? '').trim() || command;
    form.reset();
    void update([...tasks, { name, command }]);
});
tasks = await loadTasks();
render();
