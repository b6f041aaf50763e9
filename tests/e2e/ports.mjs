// Loopback ports for programs a test starts and may start again on the same
// port (the launcher's debugging port, a devserver that goes away and comes
// back).
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';

// Such a program binds its port a while after the port was chosen (the
// launcher once its engine is up, a devserver when it comes back). A port of
// the kernel's ephemeral range may be taken meanwhile as the local end of any
// outgoing connection on the machine, so the port is drawn below that range,
// where only listeners that name their port can land, and checked free.
const ephemeralStart = (() => {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
})();

function bindable(port) {
  return new Promise((res) => {
    const s = createServer();
    s.once('error', () => res(false));
    s.listen(port, '127.0.0.1', () => s.close(() => res(true)));
  });
}

export async function freePort() {
  const low = Math.max(1024, ephemeralStart - 12000);
  for (let i = 0; i < 200; i++) {
    const port = low + Math.floor(Math.random() * (ephemeralStart - low));
    if (await bindable(port)) return port;
  }
  throw new Error(`no free port between ${low} and ${ephemeralStart}`);
}
