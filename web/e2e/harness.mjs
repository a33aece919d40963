// Starts the real server on a free loopback port over a temporary data folder with generated
// clips, finds chromium, and stops what it started by PID.
import { execFileSync, spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// chromium from the CORVANTA_CHROMIUM setting, else from PATH.
export function findChromium() {
  const names = process.env.CORVANTA_CHROMIUM ? [process.env.CORVANTA_CHROMIUM] : ['chromium', 'chromium-browser'];
  for (const name of names) {
    const candidates = name.includes('/') ? [name] : (process.env.PATH || '').split(delimiter).map((d) => join(d, name));
    for (const c of candidates) {
      try {
        accessSync(c, constants.X_OK);
        return c;
      } catch {
        // keep looking
      }
    }
  }
  return null;
}

// The flags this machine's closed network needs; a fresh profile comes from Playwright itself.
export const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

export function makeWorkdir(clips) {
  const dir = mkdtempSync(join(tmpdir(), 'corvanta-web-e2e-'));
  const media = join(dir, 'media');
  execFileSync('bash', [join(SOURCE_DIR, 'tests/fixtures/make_clips.sh'), media, ...clips], { stdio: 'inherit' });
  return { dir, media, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function writeFile(path, text) {
  writeFileSync(path, text);
}

export async function startServer(binary, workdir, env) {
  const port = await freePort();
  const childEnv = { ...process.env };
  Object.keys(childEnv).forEach((k) => (k.startsWith('CORVANTA_') || k === 'ADMIN_INITIAL_PASSWORD') && delete childEnv[k]);
  const child = spawn(binary, [], {
    cwd: workdir,
    env: { ...childEnv, ...env, CORVANTA_APP_PORT: String(port), CORVANTA_APP_WEB_DIR: join(SOURCE_DIR, 'web/dist') },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (d) => {
    log = (log + d).slice(-20000);
  });
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`server exited with ${child.exitCode}:\n${log}`);
    try {
      if ((await fetch(`${base}/api/health`)).ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`server did not answer /api/health:\n${log}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  const stop = async () => {
    if (child.exitCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    process.kill(child.pid, 'SIGTERM');
    const timer = setTimeout(() => child.exitCode === null && process.kill(child.pid, 'SIGKILL'), 10000);
    await exited;
    clearTimeout(timer);
  };
  return { base, stop, log: () => log };
}
