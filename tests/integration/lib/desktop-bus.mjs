// A private session bus with the stand-in desktop services on it
// (fixtures/desktop/desktop_services.py): a notification server that records Notify calls and
// invokes actions on command, and a dock that records launcher entry signals.
import path from 'node:path';
import { bound, repoRoot, waitFor } from './runtime.mjs';
import { PrivateBus, canRunPrivateBus } from './private-bus.mjs';

const script = path.join(repoRoot, 'tests/integration/fixtures/desktop/desktop_services.py');

export const canRunDesktopBus = canRunPrivateBus;

export class DesktopBus extends PrivateBus {
  // notifications: false runs the dock alone, a bus with no notification service.
  static start({ notifications = true } = {}) {
    return PrivateBus.start(DesktopBus, script, notifications ? [] : ['--no-notifications'],
      { timeout: bound(20000), ready: 'the stand-in desktop services' });
  }

  of(event) { return this.messages.filter((m) => m.event === event); }

  // Waits for the nth (from 1) message of the kind.
  nth(event, n) {
    return waitFor(() => this.of(event)[n - 1], { timeout: bound(20000), what: `${event} #${n}` });
  }
}
