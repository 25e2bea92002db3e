// Checkout on the invoices page: find a winning bidder, write the invoice from
// the page, and open it; a failed write is reported beside the bidder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startGavel, openBrowser } from './harness.mjs';


test('a winning bidder is found, invoiced and opened without leaving the page', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/invoices');
    const winners = page.locator('#winners-table tbody tr');
    assert.deepEqual(await winners.evaluateAll((rows) => rows.map((r) => r.dataset.paddle)), ['101', '103']);
    assert.match(await winners.first().innerText(), /101\s+Margaret Okafor\s+1\s+\$250\.00/);

    // The search field has the focus: typing narrows the list at once.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    await page.keyboard.type('103');
    assert.equal(await page.locator('#winners-table tbody tr:visible').count(), 1);
    assert.equal(await page.locator('#filter-status').innerText(), '1 of 2 shown');

    const row = page.locator('#winners-table tbody tr[data-paddle="103"]');
    await row.getByRole('button', { name: /^Generate invoice/ }).click();
    const open = row.getByRole('link', { name: /^Open invoice_paddle_103_/ });
    await open.waitFor();
    const fileName = (await open.getAttribute('aria-label')).replace(/^Open /, '');
    assert.match(fileName, /^invoice_paddle_103_\d{8}_\d{4}\.pdf$/);
    assert.equal(await open.getAttribute('href'), '/open_pdf/' + fileName);
    assert.ok(existsSync(join(gavel.dataDir, 'exports', 'invoices', fileName)));
    // Still the same page: the search text is where the user left it.
    assert.equal(await page.locator('#q').inputValue(), '103');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), `Open ${fileName}`);

    // Opening hands the file to the viewer and comes back with the message.
    await open.click();
    await page.waitForURL(gavel.url + '/invoices');
    assert.equal((await page.locator('.alert-success').innerText()).trim(),
      `Successfully generated invoice: ${fileName}`);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});

test('a failed invoice is reported beside the bidder and on the next page', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    // The invoices folder is a file, so nothing can be written into it.
    const folder = join(gavel.dataDir, 'exports', 'invoices');
    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, 'not a folder');

    await page.goto(gavel.url + '/invoices?q=Okafor');
    const row = page.locator('#found-table tbody tr[data-paddle="101"]');
    await row.getByRole('button', { name: /^Generate invoice/ }).click();
    const error = row.locator('.invoice-result .text-danger');
    await error.waitFor();
    assert.match(await error.innerText(), /^Error generating PDF: ./);
    assert.equal(await row.getByRole('link').count(), 0);

    await page.reload();
    assert.match(await page.locator('.alert-danger').innerText(), /Error generating PDF: /);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
