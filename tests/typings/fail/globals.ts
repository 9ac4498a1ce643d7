// Page globals of the wrong type, and globals that are not there.
export {};

const port: string = VX_PORT; // @expect TS2322 Type 'number' is not assignable to type 'string'
const mode: 'desktop' = VX_MODE; // @expect TS2322 is not assignable to type '"desktop"'
const args: string = VX_ARGS; // @expect TS2322 Type 'string[]' is not assignable to type 'string'
console.log(VX_PROT); // @expect TS2552 Cannot find name 'VX_PROT'. Did you mean 'VX_PORT'?
// An app's own global is read from window, as a JSON value to narrow first.
const theme: string = window.VX_theme; // @expect TS2322 is not assignable to type 'string'
console.log(port, mode, args, theme);
