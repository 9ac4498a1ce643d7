// Error codes that do not exist.
import type { VexbloomError } from '/vexbloom.mjs';

export function handle(caught: unknown): boolean {
  const error = caught as VexbloomError;
  if (error.code === 'VE_FS_NOTFOUND') return true; // @expect TS2367 This comparison appears to be unintentional
  const storageError: VexbloomError<'VE_ST_NOKEY'> | null = null; // @expect TS2344 Type '"VE_ST_NOKEY"' does not satisfy the constraint
  console.log(storageError);
  return false;
}
