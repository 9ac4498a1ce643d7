// The figures the monitor shows, read from the runtime, and their report text.
import { computer, os } from './vexbloom.mjs';
import type { CPUInfo, DiskInfo } from './vexbloom.mjs';

export interface Usage {
  used: number;
  total: number;
}

export interface Figures {
  at: Date;
  host: string;
  system: string;
  cpu: CPUInfo;
  // Load averages over 1, 5 and 15 minutes; empty when uptime could not tell.
  load: number[];
  memory: Usage;
  disk: Usage & { mountPoint: string };
}

export interface Facts {
  host: string;
  system: string;
  cpu: CPUInfo;
  home: string;
}

// What does not change while the app runs is read once.
export async function readFacts(): Promise<Facts> {
  const [host, osInfo, kernel, cpu, home] = await Promise.all([
    computer.getHostname(), computer.getOSInfo(), computer.getKernelInfo(), computer.getCPUInfo(), os.getPath('home'),
  ]);
  return { host, system: `${osInfo.description}, ${kernel.variant} ${kernel.version}`, cpu, home };
}

// uptime ends its line with the three load averages; LC_ALL=C keeps the
// decimal point a point.
async function readLoad(): Promise<number[]> {
  const { stdOut, exitCode } = await os.execCommand('uptime', { envs: { LC_ALL: 'C' } });
  const found = /(\d+\.\d+),?\s+(\d+\.\d+),?\s+(\d+\.\d+)\s*$/.exec(stdOut.trim());
  if (exitCode !== 0 || !found) return [];
  return found.slice(1).map(Number);
}

// The disk holding the home directory: the longest mount point above it.
export function diskOf(path: string, disks: DiskInfo[]): DiskInfo | undefined {
  const holds = (mount: string) => mount === '/' || path === mount || path.startsWith(`${mount}/`);
  return disks.filter((d) => holds(d.mountPoint)).sort((a, b) => b.mountPoint.length - a.mountPoint.length)[0];
}

export async function readFigures(facts: Facts): Promise<Figures> {
  const [memory, disks, load] = await Promise.all([computer.getMemoryInfo(), computer.getDisks(), readLoad().catch(() => [])]);
  const disk = diskOf(facts.home, disks);
  return {
    at: new Date(),
    host: facts.host,
    system: facts.system,
    cpu: facts.cpu,
    load,
    memory: { total: memory.physical.total, used: memory.physical.total - memory.physical.available },
    disk: { mountPoint: disk?.mountPoint ?? '?', total: disk?.total ?? 0, used: disk ? disk.total - disk.free : 0 },
  };
}

const GiB = 1024 ** 3;
export const gib = (bytes: number) => `${(bytes / GiB).toFixed(1)} GiB`;
export const percent = ({ used, total }: Usage) => (total > 0 ? Math.round((used / total) * 100) : 0);
export const usageText = (usage: Usage) => `${gib(usage.used)} of ${gib(usage.total)} used (${percent(usage)} %)`;
export const loadText = (load: number[]) => (load.length ? load.map((l) => l.toFixed(2)).join(' ') : 'unknown');

export function cpuText(cpu: CPUInfo): string {
  const ghz = cpu.frequency > 0 ? ` at ${(cpu.frequency / 1e9).toFixed(2)} GHz` : '';
  return `${cpu.model || cpu.vendor}, ${cpu.logicalThreads} threads${ghz}`;
}

export function reportOf(f: Figures): string {
  return [
    `System report for ${f.host}, ${f.at.toISOString()}`,
    `System: ${f.system}`,
    `CPU: ${cpuText(f.cpu)}, load ${loadText(f.load)}`,
    `Memory: ${usageText(f.memory)}`,
    `Disk ${f.disk.mountPoint}: ${usageText(f.disk)}`,
  ].join('\n');
}
