// Who did what, in a browser: two tabs of the checkout desk showing the same
// guest, the second one's payment refused because the first took the money,
// with the amount then holding the new balance; the activity page reached
// from the reports, listing those changes newest first and filtered by desk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const flashes = async (page) => (await page.locator('.flashes .alert').allInnerTexts()).map((t) => t.trim());

test('a payment from a page whose balance changed is refused, and the activity page shows who did what', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, context, page, problems } = await openBrowser();
  try {
    // Two cashiers open paddle 103 (owes $900.00 in the sample).
    const other = await context.newPage();
    for (const tab of [page, other]) await tab.goto(gavel.url + '/checkout?paddle=103');

    // The first takes $300.00 in cash.
    await page.locator('#amount').fill('300');
    await page.keyboard.press('c');
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Payment of $300.00 recorded for paddle 103.']);

    // The second, still showing $900.00, takes the whole of it: refused.
    await other.locator('#amount').fill('900.00');
    await other.keyboard.press('d');
    await andLoad(other, () => other.keyboard.press('Enter'));
    assert.deepEqual(await flashes(other), [
      "Paddle 103's balance changed to $600.00 while this page was open (a payment at Head desk). "
        + 'Check it and take the payment again.',
    ]);
    assert.equal((await other.locator('#balance').innerText()).trim(), '$600.00');
    assert.equal(await other.locator('#amount').inputValue(), '600.00', 'the amount is the new balance, not the one typed');
    assert.ok(await other.locator('#method-card').isChecked(), 'the method chosen is kept');
    await other.close();

    // The reports page leads to the activity, newest first.
    await page.goto(gavel.url + '/reports');
    await andLoad(page, () => page.getByRole('link', { name: 'Activity: who did what' }).click());
    assert.equal(await page.title(), 'Activity · Riverside Community Foundation');
    const rows = page.locator('#activity-table tbody tr');
    assert.equal(await rows.count(), 1, 'the seed command leaves no activity; one payment was taken');
    assert.match(await rows.first().innerText(), /Head desk\s+Payment taken\s+paddle 103: \$300\.00 cash/);

    // A correction at the clerking desk comes first.
    await page.request.post(gavel.url + '/clerking', {
      form: { lot_number: '1', winning_bid_amount: '250', paddle_number: '102' },
    });
    await page.reload();
    assert.equal(await rows.count(), 2);
    assert.match(await rows.first().innerText(), /Result corrected\s+lot 1: paddle 101 → 102/);

    // The filter by desk.
    await page.getByLabel('Desk').selectOption('Head desk');
    await andLoad(page, () => page.getByRole('button', { name: 'Show' }).click());
    assert.equal(new URL(page.url()).searchParams.get('desk'), 'Head desk');
    assert.equal(await rows.count(), 2);
    assert.equal(await page.getByLabel('Desk').inputValue(), 'Head desk');

    const download = page.waitForEvent('download');
    await page.getByRole('link', { name: 'Download activity (CSV)' }).click();
    assert.match((await download).suggestedFilename(), /^activity_\d{8}_\d{6}\.csv$/);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
