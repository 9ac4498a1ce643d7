// Types of the ES module entry, vexbloom.mjs: the same declarations as the classic script,
// whose global Vexbloom the module also sets.
export * from './vexbloom.js';
export { default } from './vexbloom.js';
