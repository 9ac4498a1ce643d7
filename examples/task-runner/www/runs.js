// One run of a task: a spawned process whose output, input and exit the page
// follows through the "spawnedProcess" event.
import { on, os } from './vexbloom.mjs';
const messageOf = (error) => error?.message ?? String(error);
// A long-running task could fill the page: only the newest output is kept.
const MAX_OUTPUT_CHARS = 200_000;
export class Run {
    task;
    card;
    state;
    output;
    stop;
    input;
    id = -1;
    stopping = false;
    outputChars = 0;
    constructor(task) {
        this.task = task;
        this.card = document.createElement('article');
        this.card.className = 'run';
        this.card.innerHTML = `
      <header><strong class="name"></strong> <code class="command"></code>
        <span class="state">starting</span><button class="stop" disabled>Stop</button></header>
      <pre class="output"></pre>
      <form class="input" hidden><input name="line" placeholder="Send a line to the task's input" autocomplete="off">
        <button>Send</button><button type="button" class="end">End input</button></form>`;
        this.part('.name').textContent = task.name;
        this.part('.command').textContent = task.command;
        this.state = this.part('.state');
        this.output = this.part('.output');
        this.stop = this.part('.stop');
        this.input = this.part('.input');
        this.stop.addEventListener('click', () => this.act(() => this.requestStop()));
        this.input.addEventListener('submit', (event) => {
            event.preventDefault();
            this.act(() => this.sendLine());
        });
        this.part('.end').addEventListener('click', () => this.act(() => os.updateSpawnedProcess(this.id, 'stdInEnd')));
    }
    part(selector) {
        const found = this.card.querySelector(selector);
        if (!found)
            throw new Error(`run card has no ${selector}`);
        return found;
    }
    async start() {
        try {
            const { id } = await os.spawnProcess(this.task.command);
            this.id = id;
            this.setState('running', 'running');
            this.stop.disabled = false;
            this.input.hidden = false;
            adopt(this);
        }
        catch (error) {
            this.fail(error);
        }
    }
    get processId() { return this.id; }
    handle(event) {
        if (event.action === 'exit') {
            this.finish(Number(event.data));
            return;
        }
        this.append(String(event.data), event.action === 'stdErr' ? 'stderr' : 'stdout');
    }
    append(text, stream) {
        const chunk = document.createElement('span');
        chunk.className = stream;
        chunk.textContent = text;
        this.output.append(chunk);
        this.outputChars += text.length;
        while (this.outputChars > MAX_OUTPUT_CHARS && this.output.firstChild) {
            this.outputChars -= this.output.firstChild.textContent?.length ?? 0;
            this.output.firstChild.remove();
        }
        this.output.scrollTop = this.output.scrollHeight;
    }
    async requestStop() {
        this.stopping = true;
        this.setState('stopping', 'running');
        await os.updateSpawnedProcess(this.id, 'exit');
    }
    async sendLine() {
        const field = this.input.elements.namedItem('line');
        const line = `${field.value}\n`;
        field.value = '';
        await os.updateSpawnedProcess(this.id, 'stdIn', line);
    }
    // A stopped task ends by the interrupt signal, whose number is then its exit code.
    finish(code) {
        const how = this.stopping ? `stopped (exit code ${code})` : `exit code ${code}`;
        this.setState(how, code === 0 ? 'ok' : 'failed');
        this.stop.disabled = true;
        this.input.hidden = true;
        forget(this);
    }
    fail(error) {
        const refused = error?.code === 'VE_OS_CMDNALW';
        const hint = refused ? ' (add the program to commandAllowList in vexbloom.config.json)' : '';
        this.append(`${messageOf(error)}${hint}\n`, 'stderr');
        this.setState('not started', 'failed');
        this.stop.disabled = true;
        this.input.hidden = true;
    }
    setState(text, kind) {
        this.state.textContent = text;
        this.state.dataset.kind = kind;
    }
    // A failed request (the task ended meanwhile, say) shows in the output.
    act(request) {
        request().catch((error) => this.append(`${messageOf(error)}\n`, 'stderr'));
    }
}
const runs = new Map();
// Output can arrive before spawnProcess answers with the id: it waits here
// for its run. Processes of other pages also land here, so only the newest
// few ids are kept.
const early = new Map();
const MAX_EARLY_IDS = 64;
const MAX_EARLY_EVENTS = 1000;
function adopt(run) {
    runs.set(run.processId, run);
    const waiting = early.get(run.processId) ?? [];
    early.delete(run.processId);
    for (const event of waiting)
        run.handle(event);
}
function forget(run) {
    runs.delete(run.processId);
}
function keepEarly(event) {
    const list = early.get(event.id) ?? [];
    list.push(event);
    if (list.length > MAX_EARLY_EVENTS)
        list.shift();
    early.set(event.id, list);
    const oldest = early.keys().next();
    if (early.size > MAX_EARLY_IDS && !oldest.done)
        early.delete(oldest.value);
}
on('spawnedProcess', (event) => {
    const run = runs.get(event.id);
    if (run)
        run.handle(event);
    else
        keepEarly(event);
});
