// Shared pieces of the browser tests: start the real built program on a
// temporary data folder and a free port, and drive headless Chromium.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const binary = process.env.GAVEL_BINARY || join(here, '..', '..', 'build', 'gavel');

// Starts `gavel` with GAVEL_NO_BROWSER=1; resolves once it listens.
// { seed: true } runs the sample-data command first.
export async function startGavel({ seed = false } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'gavel-e2e-'));
  const env = { ...process.env, GAVEL_NO_BROWSER: '1', GAVEL_OPENER: 'true' };
  if (seed) {
    const result = spawnSync(binary, ['--data-dir', dataDir, 'seed'], { env, encoding: 'utf8' });
    if (result.status !== 0) throw new Error(`seed failed: ${result.stderr}`);
  }
  const proc = spawn(binary, ['--data-dir', dataDir, '--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`gavel did not start:\n${log}`)), 15000);
    proc.stderr.on('data', (chunk) => {
      log += chunk;
      const found = /running on (http:\/\/127\.0\.0\.1:\d+)/.exec(log);
      if (found) { clearTimeout(timer); resolve(found[1]); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`gavel exited with ${code}:\n${log}`)); });
  });
  proc.stdout.resume();
  return {
    url,
    dataDir,
    log: () => log,
    async stop() {
      proc.kill('SIGTERM');
      await new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.on('exit', resolve)));
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Headless Chromium from Debian's package, with the flags this offline machine
// needs. Collects console errors and failed page requests in `problems`.
export async function openBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => { if (message.type() === 'error') problems.push(`console: ${message.text()}`); });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  // A request the page itself abandons (a lookup overtaken by typing, a link that
  // turns into a download) is not a failure.
  page.on('requestfailed', (request) => {
    if (request.failure()?.errorText !== 'net::ERR_ABORTED') problems.push(`request failed: ${request.url()}`);
  });
  return { browser, context, page, problems };
}

// Runs a command without a shell and returns its standard output.
export function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr}`);
  return result.stdout;
}
