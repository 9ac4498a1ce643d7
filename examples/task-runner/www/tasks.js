// The task list: what the page shows and runs, kept in storage so that
// changes made in the page last.
import { storage } from './vexbloom.mjs';
const TASKS_KEY = 'tasks';
// Each program here is in the commandAllowList of vexbloom.config.json.
export const defaultTasks = [
    { name: 'Kernel', command: 'uname -a' },
    { name: 'Disk usage', command: 'df -h' },
    { name: 'Files here', command: 'ls -la' },
    { name: 'Ping this machine', command: 'ping -c 5 127.0.0.1' },
    { name: 'Echo what you send', command: 'cat' },
];
const isTask = (value) => typeof value === 'object' && value !== null
    && typeof value.name === 'string' && typeof value.command === 'string';
// Nothing stored yet, or something unreadable: start from the defaults.
export async function loadTasks() {
    try {
        const stored = JSON.parse(await storage.getData(TASKS_KEY));
        if (Array.isArray(stored) && stored.every(isTask))
            return stored;
    }
    catch {
        // fall through to the defaults
    }
    return defaultTasks.map((task) => ({ ...task }));
}
export async function saveTasks(tasks) {
    await storage.setData(TASKS_KEY, JSON.stringify(tasks));
}
