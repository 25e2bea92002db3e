// The treasurer's reconciliation in a browser: reached from the reports page
// once a payment is taken, its figures, and the page as the browser prints it
// (no menu, no buttons, every section), beside the PDF it links to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startGavel, openBrowser, run } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

test('the reconciliation is reached from the reports page and prints cleanly', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    // The sample's paddle 101 owes $250.00 and 103 owes $900.00.
    for (const [paddle, form] of [
      ['101', { amount: '250', method: 'cash' }],
      ['103', { amount: '1000', method: 'check', reference: 'No. 4471' }],
    ]) {
      await page.goto(`${gavel.url}/checkout?paddle=${paddle}`);
      const action = await page.locator('#payment-form').getAttribute('action');
      const taken = await page.request.post(gavel.url + action, { form, maxRedirects: 0 });
      assert.equal(taken.status(), 302);
    }

    await page.goto(gavel.url + '/reports');
    await andLoad(page, () => page.getByRole('link', { name: 'Reconciliation: cash boxes, checks, cards' }).click());
    await page.getByRole('heading', { name: 'Reconciliation', level: 1 }).waitFor();
    const row = (table, name) => page.locator(`#${table} tr`, { hasText: name }).innerText();
    assert.match(await row('recon-desks', 'All desks'), /\$250\.00\s+1 payment\s+\$1,000\.00\s+1 payment/);
    assert.match(await row('recon-cash-boxes', 'Head desk'), /1\s+\$250\.00/);
    assert.match(await row('recon-checks', 'Sofia Lindqvist'), /103\s+Sofia Lindqvist\s+No\. 4471\s+\$1,000\.00/);
    assert.match(await row('recon-owed-back', 'Sofia Lindqvist'), /\$100\.00/);
    assert.equal(await page.locator('[data-figure="foot_collected"]').innerText(), '$1,250.00');

    // Printed: the sections without the menu and the buttons.
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.getByRole('link', { name: 'PDF to print' }).isVisible(), false);
    assert.equal(await page.getByRole('navigation', { name: 'Main navigation' }).isVisible(), false);
    const printed = join(gavel.dataDir, 'printed.pdf');
    writeFileSync(printed, await page.pdf({ format: 'Letter' }));
    const text = run('pdftotext', ['-layout', printed, '-']);
    for (const expected of ['Payments by desk and method', 'Cash boxes', 'Voided payments', 'Checks',
      "The night's figures", 'Owed back, by guest', 'No. 4471']) {
      assert.ok(text.includes(expected), `${expected} printed:\n${text}`);
    }
    for (const unexpected of ['PDF to print', 'Print this page', 'Dashboard']) {
      assert.ok(!text.includes(unexpected), `${unexpected} printed:\n${text}`);
    }

    // The PDF beside it is shown in the browser.
    const pdf = await page.request.get(gavel.url + await page.locator('#reconciliation-pdf').getAttribute('href'));
    assert.equal(pdf.headers()['content-type'], 'application/pdf');
    assert.match(pdf.headers()['content-disposition'], /^inline; filename="reconciliation_\d{8}_\d{4}\.pdf"$/);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
