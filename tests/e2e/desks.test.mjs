// Desks in two browsers: the head desk on 127.0.0.1 opens to desks on
// 127.0.0.2, a cashier's browser opens the address its QR code holds, asks to
// join, is approved with the check number both screens show, and takes a
// payment, which the head desk's activity page names by the cashier's desk.
// Every page either browser loads is checked with axe-core (harness.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startGavel, openBrowser, run } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const flashes = async (page) => (await page.locator('.flashes .alert').allInnerTexts()).map((t) => t.trim());
const text = async (page, selector) => (await page.locator(selector).innerText()).trim();

// What the QR code on the page says, read from a picture of it as a phone's
// camera would.
async function qrText(page) {
  const folder = mkdtempSync(join(tmpdir(), 'gavel-qr-'));
  try {
    const picture = join(folder, 'qr.png');
    await page.locator('#pairing-qr svg').screenshot({ path: picture });
    return run('zbarimg', ['--quiet', '--raw', picture]).trim();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test('a cashier pairs by the QR code, is approved and takes a payment the head desk sees', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page: head, problems, newContext } = await openBrowser();
  try {
    const port = new URL(gavel.url).port;
    const venue = `http://127.0.0.2:${port}`;
    await head.setViewportSize({ width: 1280, height: 900 });

    // The dashboard leads to the Desks page; nothing is served until Open.
    await head.goto(gavel.url + '/');
    await andLoad(head, () => head.getByRole('link', { name: 'Desks', exact: true }).click());
    assert.equal(await head.title(), 'Desks · Riverside Community Foundation');
    assert.match(await text(head, '#open-warning'), /never on the venue's guest Wi-Fi/);
    await head.getByLabel("This computer's address on your network").selectOption('127.0.0.2');
    const opened = Date.now();
    await andLoad(head, () => head.getByRole('button', { name: 'Open to desks' }).click());
    const code = await text(head, '#pairing-code');
    assert.match(code, /^[2-9A-HJKMNP-Z]{4}-[2-9A-HJKMNP-Z]{4}$/);
    const link = await qrText(head);
    assert.equal(link, `${venue}/pair#code=${code.replace('-', '')}`);

    // The cashier's browser opens that address: the code is filled in and
    // leaves the address bar.
    const { page: cashier } = await newContext();
    await cashier.goto(link);
    assert.equal(await cashier.locator('#code').inputValue(), code.replace('-', ''));
    assert.equal(cashier.url(), `${venue}/pair`);
    await cashier.getByLabel('Name of this desk').fill('Cashier 2');
    await andLoad(cashier, () => cashier.getByRole('button', { name: 'Ask to join' }).click());
    const check = await text(cashier, '#check-number');
    assert.match(check, /^\d{4}$/);

    // The head desk's page shows the request by itself, with the same number.
    const request = head.getByText(/^Cashier 2 \(127\.0\.0\.\d+, check \d{4}\) wants to join$/);
    await request.waitFor({ timeout: 10000 });
    assert.match(await request.innerText(), new RegExp(`check ${check}\\)`));
    await head.getByLabel('Role of Cashier 2').selectOption('cashier');
    await andLoad(head, () => head.getByRole('button', { name: 'Approve' }).click());
    assert.deepEqual(await flashes(head), ['Cashier 2 joined as cashier.']);
    assert.match(await head.locator('#approved-table tbody tr').first().innerText(), /Cashier 2\s+cashier\s+127\.0\.0\./);

    // The waiting page moves on to the cashier's desk, which shows its name and role.
    await cashier.waitForURL(`${venue}/checkout`, { timeout: 10000 });
    assert.equal(await text(cashier, '#desk-name'), 'Cashier 2 cashier');
    assert.deepEqual(await cashier.locator('.navbar-nav .nav-link').allInnerTexts(), ['Invoices', 'Sales', 'Checkout']);

    // Paddle 101 owes $250.00: the cashier takes it in cash, by keyboard.
    await cashier.locator('#paddle').fill('101');
    await andLoad(cashier, () => cashier.keyboard.press('Enter'));
    assert.equal(await text(cashier, '#balance'), '$250.00');
    await cashier.keyboard.press('c');
    await andLoad(cashier, () => cashier.keyboard.press('Enter'));
    assert.deepEqual(await flashes(cashier), ['Payment of $250.00 recorded for paddle 101.']);
    const paired = Date.now() - opened;

    // The head desk opening the same guest sees that the cashier has it open.
    await head.goto(gavel.url + '/checkout?paddle=101');
    assert.equal(await text(head, '#account-also-open'), 'Cashier 2 had this guest open just now.');

    assert.deepEqual(problems, []);

    // A page beyond the cashier's role is refused with its name (which the
    // browser reports as a failed load).
    const settings = await cashier.goto(`${venue}/settings`);
    assert.equal(settings.status(), 403);
    assert.equal(await text(cashier, '#refused-message'),
      'This desk (Cashier 2, cashier) cannot open that page. Ask the head desk.');

    // The head desk sees who took the money.
    await head.goto(gavel.url + '/activity');
    const rows = head.locator('#activity-table tbody tr');
    assert.match(await rows.first().innerText(), /Cashier 2\s+Payment taken\s+paddle 101: \$250\.00 cash/);
    assert.match(await rows.nth(1).innerText(), /Head desk\s+Desk approved\s+Cashier 2 \(127\.0\.0\.\d+, cashier\)/);
    console.log(`From Open to a paired desk's payment: ${(paired / 1000).toFixed(1)} s`);
    assert.deepEqual(problems, ['console: Failed to load resource: the server responded with a status of 403 (Forbidden)']);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
