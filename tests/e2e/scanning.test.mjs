// A barcode scanner types a paddle card's code ("P101") or a bid sheet's
// ("L7") and Enter, as a keyboard would: each page that takes a paddle or a lot
// number reads the code of its kind as the number, and holds the other kind's
// back with a message naming what to scan. At checkout a scanned card reaches
// a recorded cash payment in two keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const flashes = async (page) => (await page.locator('.flashes .alert').allInnerTexts()).map((t) => t.trim());
const refusal = (page, selector) => page.locator(selector).evaluate((field) => field.validationMessage);
const wrongPaddle = "That is lot 2's code: scan the paddle card.";
const wrongLot = "That is paddle 101's code: scan the bid sheet.";

test('scanned paddle cards and bid sheets are read on every page that takes them', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  const { keyboard } = page;
  try {
    // Checkout: a bid sheet is refused where it was scanned; then the card,
    // its Enter opening the guest, C and Enter taking the balance in cash.
    await page.goto(gavel.url + '/checkout');
    await keyboard.type('L2');
    await keyboard.press('Enter');
    assert.equal(await refusal(page, '#paddle'), wrongPaddle);
    assert.equal(new URL(page.url()).search, '', 'nothing was looked up');
    await keyboard.press('Control+A');
    await keyboard.type('P101');
    let keys = 0;
    await andLoad(page, () => keyboard.press('Enter'));
    assert.equal(await page.locator('#balance').innerText(), '$250.00');
    await keyboard.press('c'); keys += 1;
    await andLoad(page, () => keyboard.press('Enter')); keys += 1;
    assert.deepEqual(await flashes(page), ['Payment of $250.00 recorded for paddle 101.']);
    assert.ok(keys <= 3, `${keys} keys from the scan to the payment`);

    // Clerking: the bid sheet, then the card, each read as its number.
    await page.goto(gavel.url + '/clerking');
    await keyboard.type('l7');
    assert.equal(await page.locator('#lot_number').inputValue(), '7');
    await keyboard.press('Tab');
    for (const text of ['Scanned lot', '300']) {
      await keyboard.type(text);
      await keyboard.press('Tab');
    }
    await keyboard.type('P101');
    assert.equal(await refusal(page, '#paddle_number'), '');
    assert.equal(await page.locator('#paddle_number').inputValue(), '101');
    await page.locator('#lot_number').fill(' P101 ');
    assert.equal(await refusal(page, '#lot_number'), wrongLot);
    await page.locator('#lot_number').fill('L7');
    await page.locator('#clerk_initials').fill('AB');
    await andLoad(page, () => page.locator('#clerk_initials').press('Enter'));
    assert.deepEqual(await flashes(page), ['Lot #7 recorded successfully.']);

    // The paddle raise: the card gives, the bid sheet is held back.
    await page.goto(gavel.url + '/donations');
    await page.locator('#amount').fill('500');
    await page.locator('#amount').press('Enter');
    await keyboard.type('L2');
    await keyboard.press('Enter');
    assert.equal(await refusal(page, '#paddle_number'), wrongPaddle);
    await keyboard.press('Control+A');
    await keyboard.type('p103');
    await keyboard.press('Enter');
    await page.locator('[data-figure="appeal-gifts"]', { hasText: /^1$/ }).waitFor();

    // The catalogue: a new lot from its bid sheet.
    await page.goto(gavel.url + '/lots');
    await page.locator('#lot_number').pressSequentially('P101');
    await page.locator('#description').fill('Printed sheet');
    await page.locator('#description').press('Enter');
    assert.equal(await refusal(page, '#lot_number'), wrongLot);
    await page.locator('#lot_number').fill('');
    await page.locator('#lot_number').pressSequentially('L40');
    await andLoad(page, () => page.locator('#description').press('Enter'));
    assert.deepEqual(await flashes(page), ['Lot #40 added to the catalogue.']);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
