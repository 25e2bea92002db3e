// Shared pieces of the browser tests: start the real built program on a
// temporary data folder and a free port, and drive headless Chromium.
//
// Accessibility: every page a test's browser loads is checked with axe-core
// against the WCAG 2.1 A and AA rules, by default. `openBrowser()` runs the
// check after each page load (a link, a form sent and its redirect with the
// message it shows, a reload) on every page of its browser context, and
// `browser.close()` waits for the checks still running and then fails the test
// with every violation found. A state the page reaches without loading (a hint
// shown while typing, a question asked before sending) is checked where the
// test calls `await checkAccessibility(page)`, which fails at once. A page the
// test leaves before its check ends is not checked: `checked()` waits for them.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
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

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const wcagRules = { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } };

// The page's WCAG 2.1 A/AA violations, one line each ("" when there are none).
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: axeSource });
  const violations = await page.evaluate((options) => window.axe.run(document, options)
    .then((result) => result.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}${n.any[0]?.message ? ` (${n.any[0].message})` : ''}`),
    }))), wcagRules);
  const where = new URL(page.url());
  return violations.map((v) => `axe on ${where.pathname}${where.search}: ${v.id} (${v.impact}) ${v.help}\n    `
    + v.nodes.join('\n    ')).join('\n');
}

// Fails with every WCAG 2.1 A/AA violation on the page as it is now.
export async function checkAccessibility(page) {
  const found = await axeViolations(page);
  if (found) throw new Error(`accessibility violations:\n${found}`);
}

// Headless Chromium from Debian's package, with the flags this offline machine
// needs. Collects console errors and failed page requests in `problems`; every
// page loaded is checked for accessibility (see the top of this file).
export async function openBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const problems = [];
  const checks = new Set();
  const inaccessible = [];
  // Every context of this browser is watched alike: a second one is a second
  // person's browser (a desk beside the head desk), with cookies of its own.
  const watch = (context) => context.on('page', (opened) => {
    opened.on('console', (message) => { if (message.type() === 'error') problems.push(`console: ${message.text()}`); });
    opened.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    // A request the page itself abandons (a lookup overtaken by typing, a link that
    // turns into a download) is not a failure.
    opened.on('requestfailed', (request) => {
      if (request.failure()?.errorText !== 'net::ERR_ABORTED') problems.push(`request failed: ${request.url()}`);
    });
    opened.on('load', () => {
      // A page the test leaves before its check ends is not reported; the
      // page it goes to is checked in turn.
      const check = axeViolations(opened).then((found) => { if (found) inaccessible.push(found); }, () => {});
      checks.add(check);
      check.finally(() => checks.delete(check));
    });
  });
  const context = await browser.newContext({ acceptDownloads: true });
  watch(context);
  const page = await context.newPage();
  const close = browser.close.bind(browser);
  browser.close = async () => {
    while (checks.size) await Promise.all([...checks]);
    await close();
    if (inaccessible.length) throw new Error(`accessibility violations:\n${[...new Set(inaccessible)].join('\n')}`);
  };
  // Resolves once every page load so far has been checked: a test that
  // changes the page's size or leaves it waits for this first.
  const checked = async () => {
    await new Promise((resolve) => setImmediate(resolve));
    while (checks.size) await Promise.all([...checks]);
  };
  // Another browser context with a page of its own, watched like the first.
  const newContext = async () => {
    const other = await browser.newContext({ acceptDownloads: true });
    watch(other);
    return { context: other, page: await other.newPage() };
  };
  return { browser, context, page, problems, checked, newContext };
}

// Runs a command without a shell and returns its standard output.
export function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr}`);
  return result.stdout;
}
