// Types of the ES module entry, vexbloom.mjs.
export * from './vexbloom.js';
export { default } from './vexbloom.js';
