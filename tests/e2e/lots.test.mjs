// The lot catalogue in a browser: lots entered ahead of the evening, one
// corrected, the clerk seeing a catalogued lot's donor and value while typing
// its number, and the printable catalogue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser, checkAccessibility } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const flashes = async (page) => (await page.locator('.flashes .alert').allInnerTexts()).map((t) => t.trim());

test('catalogue entered ahead, corrected, clerked by number and printed', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/bidders');
    await page.locator('#paddle_number').fill('101');
    await page.locator('#name').fill('Nguyễn Thị Mai');
    await andLoad(page, () => page.locator('#name').press('Enter'));

    await page.goto(gavel.url + '/lots');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'lot_number');
    const lots = [
      ['7', 'Γεύμα για δύο στην Πλάκα', 'Ελένη Παπαδοπούλου', '120'],
      ['3', 'Weekend in Hội An, two nights in a riverside guesthouse with breakfast', 'Trần Văn Bình', ''],
    ];
    for (const [number, description, donor, value] of lots) {
      await page.locator('#lot_number').fill(number);
      await page.locator('#description').fill(description);
      await page.locator('#donor').fill(donor);
      await page.locator('#fair_market_value').fill(value);
      await andLoad(page, () => page.locator('#fair_market_value').press('Enter'));
      assert.deepEqual(await flashes(page), [`Lot #${number} added to the catalogue.`]);
    }
    // A number already in the catalogue is refused.
    await page.locator('#lot_number').fill('7');
    await page.locator('#description').fill('Duplicate');
    await andLoad(page, () => page.locator('#description').press('Enter'));
    assert.deepEqual(await flashes(page), ['Lot #7 already exists.']);

    const rows = page.locator('#lot-table tbody tr');
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.lot)), ['3', '7']);
    assert.match(await rows.nth(1).innerText(), /Ελένη Παπαδοπούλου\s+\$120\.00\s+Not yet offered/);

    // The value of lot 3 is found later: edit it.
    await andLoad(page, () => page.getByRole('link', { name: 'Edit lot #3' }).click());
    await page.locator('#fair_market_value').fill('450');
    await andLoad(page, () => page.getByRole('button', { name: 'Save changes' }).click());
    assert.deepEqual(await flashes(page), ['Lot #3 updated.']);
    assert.match(await rows.nth(0).innerText(), /\$450\.00/);

    // On the night the clerk types only the number: the description is
    // filled in and the donor and value are shown.
    await page.goto(gavel.url + '/clerking');
    await page.keyboard.type('7');
    await page.waitForFunction(() => document.getElementById('description').value === 'Γεύμα για δύο στην Πλάκα');
    await page.locator('#lot-details:not([hidden])').waitFor();
    assert.equal(await page.locator('#lot-details').innerText(),
      'Donated by Ελένη Παπαδοπούλου · fair market value $120.00');
    assert.match(await page.locator('#lot-hint').innerText(), /in the catalogue, not yet offered/);
    await checkAccessibility(page);
    await page.locator('#winning_bid_amount').fill('300');
    await page.locator('#paddle_number').fill('101');
    await andLoad(page, () => page.locator('#paddle_number').press('Enter'));
    assert.deepEqual(await flashes(page), ['Lot #7 recorded successfully.']);

    await page.goto(gavel.url + '/lots?status=sold');
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.lot)), ['7']);
    assert.match(await rows.nth(0).innerText(), /Sold to paddle 101 for \$300\.00/);
    assert.equal(await page.locator('[data-figure="above_value"]').innerText(), '$180.00');
    // A sold lot can no longer be deleted.
    assert.equal(await page.getByRole('button', { name: 'Delete lot #7' }).count(), 0);

    // Printed: the forms and buttons stay off paper, and no lot is split
    // across two pages.
    await page.goto(gavel.url + '/lots');
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.locator('#add-lot-form').isVisible(), false);
    assert.equal(await page.locator('#print-catalogue').isVisible(), false);
    assert.equal(await rows.nth(0).evaluate((tr) => getComputedStyle(tr).breakInside), 'avoid');
    assert.equal(await page.locator('#lot-table').isVisible(), true);
    await page.emulateMedia({ media: 'screen' });

    // The one lot still unsold can be deleted.
    page.once('dialog', (dialog) => dialog.accept());
    await andLoad(page, () => page.getByRole('button', { name: 'Delete lot #3' }).click());
    assert.match((await flashes(page))[0], /^Lot #3 \(Weekend in Hội An.*\) deleted\.$/);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
