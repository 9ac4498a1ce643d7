// A private session bus with a stand-in tray host on it (fixtures/tray/status_notifier_host.py):
// runtimes started with env() register their indicator there, and the test reads the exported
// menu and clicks its entries over D-Bus as a desktop panel would.
import path from 'node:path';
import { repoRoot } from './runtime.mjs';
import { PrivateBus, canRunPrivateBus } from './private-bus.mjs';

const hostScript = path.join(repoRoot, 'tests/integration/fixtures/tray/status_notifier_host.py');

export const canRunTrayHost = canRunPrivateBus;

export class TrayHost extends PrivateBus {
  static start() {
    return PrivateBus.start(TrayHost, hostScript, [], { timeout: 40000, ready: 'the tray host to own its name' });
  }

  registrations() { return this.messages.filter((m) => m.event === 'registered'); }

  async properties(item) { return (await this.command('properties', item)).properties; }

  // The menu's entries as {id, label, type, enabled, toggleType, toggleState} in order.
  async menu(item) {
    const props = await this.properties(item);
    const { layout } = await this.command('layout', { sender: item.sender, path: props.Menu });
    return layout.children.map((child) => ({
      id: child.id,
      label: child.props.label,
      type: child.props.type ?? 'standard',
      enabled: child.props.enabled ?? true,
      toggleType: child.props['toggle-type'] ?? '',
      toggleState: child.props['toggle-state'] ?? 0,
    }));
  }

  async click(item, id) {
    const props = await this.properties(item);
    await this.command('click', { sender: item.sender, path: props.Menu, id });
  }
}
