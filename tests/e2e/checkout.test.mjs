// The checkout desk in a browser: three winners checked out one after the
// other with the keyboard alone, the queue's figures following each payment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser, checkAccessibility } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const activeId = (page) => page.evaluate(() => document.activeElement?.id);
const flashes = async (page) => (await page.locator('.flashes .alert').allInnerTexts()).map((t) => t.trim());
const text = async (page, selector) => (await page.locator(selector).innerText()).trim();
const selected = (page) => page.evaluate(() => {
  const field = document.activeElement;
  return field.value.substring(field.selectionStart, field.selectionEnd);
});

test('three winners checked out in a row by keyboard, the queue following', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    // A third winner besides the sample's 101 ($250.00) and 103 ($900.00).
    const sold = await page.request.post(gavel.url + '/clerking', {
      form: { lot_number: '4', description: 'Œuvre de Đặng Thị Hương', winning_bid_amount: '120.5', paddle_number: '102' },
    });
    assert.equal(sold.status(), 200);

    await page.goto(gavel.url + '/checkout');
    assert.equal(await activeId(page), 'paddle', 'the paddle field has focus on load');
    assert.equal(await text(page, '#queue-counts'), '0 of 3 winners paid; $1,270.50 outstanding');
    const { keyboard } = page;

    // 101 pays the whole balance in cash: paddle, Enter, C, Enter.
    await keyboard.type('101');
    await andLoad(page, () => keyboard.press('Enter'));
    assert.equal(await activeId(page), 'amount', 'the amount is ready');
    assert.equal(await selected(page), '250.00', 'the amount starts at the balance, selected');
    assert.equal(await text(page, '#balance'), '$250.00');
    await keyboard.press('c');
    assert.ok(await page.locator('#method-cash').isChecked());
    assert.equal(await page.locator('#amount').inputValue(), '250.00', 'the key picks the method, it types nothing');
    await andLoad(page, () => keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Payment of $250.00 recorded for paddle 101.']);
    assert.equal(await text(page, '#account-status'), 'Paid in full');
    assert.equal(await activeId(page), 'paddle', 'back in the paddle field for the next person');
    assert.equal(await text(page, '#queue-counts'), '1 of 3 winners paid; $1,020.50 outstanding');

    // 103 pays part by check, with its number and the clerk's initials ...
    await keyboard.type('103');
    await andLoad(page, () => keyboard.press('Enter'));
    await keyboard.type('500');
    await keyboard.press('k');
    await keyboard.press('Tab');
    assert.equal(await activeId(page), 'method-check', 'Tab reaches the chosen method');
    await keyboard.press('Tab');
    assert.equal(await activeId(page), 'reference');
    await keyboard.type('Check 2211');
    await keyboard.press('Tab');
    await keyboard.type('MO');
    await andLoad(page, () => keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Payment of $500.00 recorded for paddle 103.']);
    assert.equal(await text(page, '#account-status'), 'Owes $400.00');
    assert.match(await page.locator('#account-payments tbody tr').first().innerText(),
      /Check\s+Check 2211\s+MO\s+\$500\.00/);
    assert.equal(await text(page, '#queue-counts'), '1 of 3 winners paid; $520.50 outstanding');
    assert.equal(await activeId(page), 'paddle');

    // ... then comes back with a card for the rest; the initials are remembered.
    await keyboard.type('103');
    await andLoad(page, () => keyboard.press('Enter'));
    assert.equal(await selected(page), '400.00');
    assert.equal(await page.locator('#clerk_initials').inputValue(), 'MO');
    await keyboard.press('d');
    await andLoad(page, () => keyboard.press('Enter'));
    assert.equal(await text(page, '#account-status'), 'Paid in full');
    assert.equal(await text(page, '#queue-counts'), '2 of 3 winners paid; $120.50 outstanding');

    // 102: Esc leaves the amount for the paddle field; Enter without a method
    // records nothing; then O for "other" and Enter.
    await keyboard.type('102');
    await andLoad(page, () => keyboard.press('Enter'));
    assert.equal(await text(page, '#balance'), '$120.50');
    await keyboard.press('Escape');
    assert.equal(await activeId(page), 'paddle');
    await keyboard.press('Tab');  // the "Show account" button
    await keyboard.press('Tab');
    assert.equal(await activeId(page), 'amount');
    await keyboard.press('Enter');
    await page.waitForTimeout(200);
    assert.equal(page.url(), gavel.url + '/checkout?paddle=102', 'no method: nothing was sent');
    await keyboard.press('o');
    assert.equal(await activeId(page), 'amount');
    assert.equal(await text(page, '#method-status'), 'Method: Other. Enter records the payment.');
    await checkAccessibility(page);
    await andLoad(page, () => keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Payment of $120.50 recorded for paddle 102.']);
    assert.equal(await text(page, '#queue-counts'), '3 of 3 winners paid; $0.00 outstanding');

    const rows = page.locator('#queue-table tbody tr');
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.paddle)), ['101', '102', '103']);
    assert.deepEqual(await page.locator('#queue-table [data-field="status"]').allInnerTexts(),
      ['Paid in full', 'Paid in full', 'Paid in full']);
    assert.equal(await page.locator('#print-invoice').getAttribute('target'), '_blank');

    // An unknown paddle says so and leaves the desk empty.
    await keyboard.type('999');
    await andLoad(page, () => keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['No bidder has paddle 999.']);
    assert.equal(await page.locator('#account').count(), 0);
    assert.equal(await activeId(page), 'paddle');

    if (process.env.GAVEL_SCREENSHOTS) {
      await page.goto(gavel.url + '/checkout?paddle=103');
      await page.screenshot({ path: `${process.env.GAVEL_SCREENSHOTS}/checkout.png`, fullPage: true });
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
