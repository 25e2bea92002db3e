// One evening from start to finish, the way the volunteers work it: register a
// bidder, record the lot they win, write and open their invoice, and read the
// result on the reports page and in the bidder totals file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startGavel, openBrowser } from './harness.mjs';


test('register, record a sale, invoice it and find it in the reports', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    // The registration desk.
    await page.goto(gavel.url + '/bidders');
    await page.locator('[name=paddle_number]').fill('101');
    await page.locator('[name=name]').fill('Ann Lee');
    await page.locator('[name=phone]').fill('555-0100');
    await page.locator('[name=paddle_number]').press('Enter');
    await page.waitForURL(gavel.url + '/bidders');
    assert.match(await page.locator('.alert-success').innerText(), /Ann Lee \(Paddle #101\) registered successfully!/);

    // The clerk's table.
    await page.goto(gavel.url + '/clerking');
    await page.locator('[name=lot_number]').fill('7');
    await page.locator('[name=description]').fill('Hand-made quilt');
    await page.locator('[name=winning_bid_amount]').fill('250.00');
    await page.locator('[name=paddle_number]').fill('101');
    await page.locator('[name=clerk_initials]').fill('JD');
    await page.locator('[name=clerk_initials]').press('Enter');
    await page.waitForURL(gavel.url + '/clerking');
    await page.locator('.alert-success').first().waitFor();

    // Checkout.
    await page.goto(gavel.url + '/invoices');
    const row = page.locator('#winners-table tbody tr[data-paddle="101"]');
    assert.match(await row.innerText(), /101\s+Ann Lee\s+1\s+\$250\.00/);
    await row.getByRole('button', { name: /^Generate invoice/ }).click();
    const open = row.getByRole('link', { name: /^Open invoice_paddle_101_/ });
    await open.waitFor();
    const fileName = (await open.getAttribute('aria-label')).replace(/^Open /, '');
    assert.match(fileName, /^invoice_paddle_101_\d{8}_\d{4}\.pdf$/);
    assert.ok(existsSync(join(gavel.dataDir, 'exports', 'invoices', fileName)));
    await open.click();
    await page.waitForURL(gavel.url + '/invoices');
    assert.equal((await page.locator('.alert-success').innerText()).trim(),
      `Successfully generated invoice: ${fileName}`);

    // The end of the night.
    await page.goto(gavel.url + '/reports');
    assert.equal(await page.locator('[data-figure="total_lots"]').innerText(), '1');
    assert.equal(await page.locator('[data-figure="sold_lots"]').innerText(), '1');
    assert.equal(await page.locator('[data-figure="unsold_lots"]').innerText(), '0');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('link', { name: 'Download bidder totals (CSV)' }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^bidder_totals_\d{8}_\d{6}\.csv$/);
    const rows = readFileSync(await download.path(), 'utf8').split('\r\n');
    assert.equal(rows[1], '101,Ann Lee,1,250.00,0.00,250.00');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
