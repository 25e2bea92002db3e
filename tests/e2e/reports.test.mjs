// The reports page on the sample auction: the figures, the charts, and both
// CSV downloads as a user gets them from the browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startGavel, openBrowser } from './harness.mjs';

// Every response the page itself loads must succeed.
function watchFailures(page) {
  const failed = [];
  page.on('response', (response) => { if (response.status() >= 400) failed.push(response.url()); });
  return failed;
}

const expectedFiles = {
  bidder_totals: 'Paddle,Name,Lots Won,Subtotal,Tax,Total\r\n'
    + '101,Margaret Okafor,1,250.00,0.00,250.00\r\n'
    + '103,Sofia Lindqvist,1,900.00,0.00,900.00\r\n',
  lot_results: 'Lot #,Description,Status,Winning Bid,Winning Paddle\r\n'
    + '1,Signed jersey,Sold,250.00,101\r\n'
    + '2,Weekend cabin stay,Sold,900.00,103\r\n'
    + '3,Gourmet dinner for two,Unsold,0.00,\r\n',
};

test('the reports page shows the figures and charts and downloads both reports', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  const failed = watchFailures(page);
  try {
    await page.goto(gavel.url + '/reports');
    await page.getByRole('heading', { name: 'Reports', level: 1 }).waitFor();

    const figure = (name) => page.locator(`[data-figure="${name}"]`).innerText();
    assert.equal(await figure('total_lots'), '3');
    assert.equal(await figure('sold_lots'), '2');
    assert.equal(await figure('unsold_lots'), '1');
    assert.equal(await figure('total_hammer'), '$1,150.00');
    assert.equal(await figure('avg_price'), '$575.00');

    // Two bars, the larger subtotal first and drawn wider.
    const bars = page.locator('#chart-top-bidders rect');
    assert.equal(await bars.count(), 2);
    assert.match(await page.locator('#chart-top-bidders').innerHTML(), /#103[\s\S]*#101/);
    const [wide, narrow] = await bars.evaluateAll((rects) => rects.map((r) => r.getBBox().width));
    assert.ok(wide > narrow * 3, `bar widths ${wide} and ${narrow}`);
    assert.ok(await page.locator('#chart-top-bidders').isVisible());
    const sold = await page.locator('#chart-sold .chart-sold').evaluate((r) => r.getBBox().width);
    const unsold = await page.locator('#chart-sold .chart-unsold').evaluate((r) => r.getBBox().width);
    assert.ok(Math.abs(sold - 2 * unsold) < 1, `sold ${sold} against unsold ${unsold}`);
    assert.equal(await page.getByRole('img', { name: '2 of 3 lots sold, 1 unsold' }).count(), 1);

    const totals = page.locator('#bidder-totals tbody tr');
    assert.equal(await totals.count(), 2);
    assert.match(await totals.first().innerText(), /101\s+Margaret Okafor\s+1\s+\$250\.00\s+\$0\.00\s+\$250\.00/);
    const lots = page.locator('#lot-results tbody tr');
    assert.equal(await lots.count(), 3);
    // On the page the winning paddle comes with its bidder's name (the CSV file keeps the paddle alone).
    assert.match(await lots.nth(1).innerText(), /2\s+Weekend cabin stay\s+Sold\s+103\s+Sofia Lindqvist\s+\$900\.00/);
    const lotHeading = page.locator('#lot-results th', { hasText: 'Lot #' });
    assert.equal(await lotHeading.evaluate((th) => getComputedStyle(th).whiteSpace), 'nowrap');

    // Printed, the report says when it was printed.
    await page.emulateMedia({ media: 'print' });
    await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
    const printedAt = page.locator('#printed-at');
    assert.ok(await printedAt.isVisible());
    const stamp = await printedAt.innerText();
    assert.match(stamp, /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
    assert.ok(Math.abs(new Date(stamp.replace(' ', 'T')) - Date.now()) < 120000, stamp);
    await page.emulateMedia({ media: 'screen' });
    assert.ok(await printedAt.isHidden());

    for (const [name, label] of [['bidder_totals', 'Download bidder totals (CSV)'],
      ['lot_results', 'Download lot results (CSV)']]) {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('link', { name: label }).click(),
      ]);
      assert.match(download.suggestedFilename(), new RegExp(`^${name}_\\d{8}_\\d{6}\\.csv$`));
      assert.equal(readFileSync(await download.path(), 'utf8'), expectedFiles[name], name);
    }
    // Downloading leaves the user on the reports page.
    assert.equal(new URL(page.url()).pathname, '/reports');
    assert.deepEqual(problems, []);
    assert.deepEqual(failed, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});

test('an unknown report name comes back to the reports page with a message', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  const failed = watchFailures(page);
  try {
    await page.goto(gavel.url + '/report/csv/summary');
    assert.equal(new URL(page.url()).pathname, '/reports');
    await page.locator('.alert-danger', { hasText: 'Unknown report name: summary' }).waitFor();
    // With nothing recorded the page explains itself instead of drawing empty charts.
    assert.equal(await page.locator('svg.report-chart').count(), 0);
    assert.equal(await page.getByText('No lots have been recorded yet.').count(), 2);
    assert.deepEqual(problems, []);
    assert.deepEqual(failed, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
