// The catalogue before the night: 50 donated lots imported from the
// spreadsheet, then three of them clerked by number alone, their descriptions
// filled in from the catalogue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser, checkAccessibility } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const flashes = async (page) => (await page.locator('.flashes .alert').allInnerTexts()).map((t) => t.trim());

const donors = ['Ελένη Παπαδοπούλου', 'Nguyễn Văn An', 'Дмитрий Соколов', 'Riverside Bakery, Ltd.', 'Trần Thị Hương'];
const items = ['Γεύμα για δύο', 'Weekend in Hội An', 'Картина маслом', 'Signed jersey, framed', 'Pottery class'];

// 50 lots as a spreadsheet saves them: byte-order mark, semicolons, CRLF,
// quoted fields holding the separator and a line break.
function catalogue() {
  const quote = (text) => (/[;"\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text);
  const lines = ['Lot Number;Description;Donor;Fair Market Value'];
  for (let lot = 1; lot <= 50; lot++) {
    let description = `${items[lot % 5]} no. ${lot}`;
    if (lot === 12) description = 'Hamper; cheese "Brie"\nand wine';
    const value = lot % 4 === 0 ? '' : `${lot * 10},50`.replace(',', '.');
    lines.push([String(lot), quote(description), quote(donors[lot % 5]), value].join(';'));
  }
  return Buffer.from('\uFEFF' + lines.join('\r\n') + '\r\n', 'utf8');
}

test('50 catalogued lots imported, three clerked by number alone', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/bidders');
    await page.locator('#paddle_number').fill('101');
    await page.locator('#name').fill('Margaret Okafor');
    await andLoad(page, () => page.locator('#name').press('Enter'));

    await page.goto(gavel.url + '/lots');
    await page.locator('#catalogue_file').setInputFiles({ name: 'lots.csv', mimeType: 'text/csv', buffer: catalogue() });
    await andLoad(page, () => page.getByRole('button', { name: 'Preview the import' }).click());
    assert.match(new URL(page.url()).pathname, /^\/lots\/import\/\d+$/);
    assert.equal(await page.locator('#accepted-table tbody tr').count(), 50);
    assert.match(await page.locator('#accepted-table tbody').innerText(), /Hamper; cheese "Brie"\s*and wine/);
    await andLoad(page, () => page.getByRole('button', { name: /^(Register|Add) 50 lots$/ }).click());
    assert.deepEqual(await flashes(page), ['Imported 50 lots from “lots.csv”.']);
    assert.equal(await page.locator('#lot-table tbody tr').count(), 50);
    assert.equal(await page.locator('[data-figure="lots"]').innerText(), '50');

    // Three lots clerked by number: the description is never typed.
    await page.goto(gavel.url + '/clerking');
    for (const [lot, amount] of [['7', '95'], ['12', '240'], ['33', '60']]) {
      await page.keyboard.type(lot);
      await page.locator('#lot-details:not([hidden])').waitFor();
      await page.waitForFunction(() => document.getElementById('description').value !== '');
      await page.keyboard.press('Tab');  // to the description, filled in...
      await page.keyboard.press('Tab');  // ...and past it
      await page.keyboard.type(amount);
      await page.keyboard.press('Tab');
      await page.keyboard.type('101');
      await andLoad(page, () => page.keyboard.press('Enter'));
      assert.deepEqual(await flashes(page), [`Lot #${lot} recorded successfully.`]);
    }
    assert.match(await page.locator('#last-result').innerText(), /Lot #33 · \$60\.00\s+Signed jersey, framed no\. 33/);

    await page.goto(gavel.url + '/lots?status=sold');
    assert.deepEqual(await page.locator('#lot-table tbody tr').evaluateAll((trs) => trs.map((tr) => tr.dataset.lot)),
      ['7', '12', '33']);
    assert.match(await page.locator('#lot-table tr[data-lot="12"]').innerText(), /Hamper; cheese "Brie"\s*and wine/);
    // Lot 7: 95 - 70.50; lot 12 states no value; lot 33 went below its 330.50: 0.
    assert.equal(await page.locator('[data-figure="above_value"]').innerText(), '$24.50');
    await checkAccessibility(page);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
