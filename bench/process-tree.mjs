// The processes a benchmark's program started, for measuring them as one:
// the program's pid and, transitively, every child it has now.
import { readdirSync, readFileSync } from 'node:fs';

function childrenByParent() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(name));
    } catch {
      // the process ended meanwhile
    }
  }
  return map;
}

export function processTree(root) {
  const map = childrenByParent();
  const pids = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    pids.push(pid);
    stack.push(...(map.get(pid) ?? []));
  }
  return pids;
}
