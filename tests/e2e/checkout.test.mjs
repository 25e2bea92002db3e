// The checkout desk in a browser: three winners checked out one after the
// other with the keyboard alone, the queue's figures following each payment;
// a payment split in two, counted in keystrokes; a payment above the balance
// asked about on the page; a refused card number not typed back.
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

    // ... and pays the rest by card at once; the initials are remembered.
    assert.equal(await activeId(page), 'amount', 'part paid: the cursor stays on the amount');
    assert.equal(await selected(page), '400.00', 'the amount holds what is left');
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

// Keys typed and pressed through `keyboard`, counted as a volunteer would.
function countedKeys(keyboard) {
  const counted = {
    count: 0,
    async type(characters) { counted.count += [...characters].length; await keyboard.type(characters); },
    async press(key) { counted.count += 1; await keyboard.press(key); },
  };
  return counted;
}

test('a payment split between a check and a card, in eleven keystrokes', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/checkout');
    const keys = countedKeys(page.keyboard);
    // Paddle 103 owes $900.00: $500.00 by check, the rest by card.
    await keys.type('103');
    await andLoad(page, () => keys.press('Enter'));
    await keys.type('500');
    await keys.press('k');
    await andLoad(page, () => keys.press('Enter'));
    assert.deepEqual(await flashes(page), ['Payment of $500.00 recorded for paddle 103.']);
    assert.equal(await activeId(page), 'amount');
    assert.equal(await selected(page), '400.00');
    await keys.press('d');
    await andLoad(page, () => keys.press('Enter'));
    assert.deepEqual(await flashes(page), ['Payment of $400.00 recorded for paddle 103.']);
    assert.equal(await text(page, '#account-status'), 'Paid in full');
    assert.equal(await activeId(page), 'paddle', 'paid in full: on to the next guest');
    console.log(`split payment: ${keys.count} keystrokes`);
    assert.equal(keys.count, 11);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});

test('a payment above the balance is asked about on the page before it is sent', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    const saved = await page.request.post(gavel.url + '/settings', {
      form: { organization_name: 'Harbour Trust', tax_rate_percent: '0', currency_symbol: '€' },
    });
    assert.equal(saved.status(), 200);
    let posts = 0;
    page.on('request', (request) => { if (request.method() === 'POST') posts += 1; });
    await page.goto(gavel.url + '/checkout?paddle=101');
    const { keyboard } = page;
    const question = page.locator('#overpay-question');
    assert.equal(await question.isVisible(), false);

    // Paddle 101 owes €250.00 and hands over €1,450.00.
    await keyboard.type('1450');
    await keyboard.press('c');
    await keyboard.press('Enter');
    await question.waitFor();
    assert.equal(await text(page, '#overpay-text'),
      'This is €1,200.00 more than the balance. Record it and owe a refund?');
    assert.equal(await activeId(page), 'overpay-change', 'the safe answer has the cursor');
    await checkAccessibility(page);
    assert.equal(posts, 0, 'nothing was sent');

    // Enter takes the amount back for correcting; so does Esc.
    await keyboard.press('Enter');
    assert.equal(await question.isVisible(), false);
    assert.equal(await activeId(page), 'amount');
    assert.equal(await selected(page), '1450');
    await keyboard.press('Enter');
    await question.waitFor();
    await keyboard.press('Escape');
    assert.equal(await activeId(page), 'amount');
    assert.equal(posts, 0, 'still nothing sent');

    // Asked again, the clerk records it: the server takes it as ever.
    await keyboard.press('Enter');
    await question.waitFor();
    await keyboard.press('Shift+Tab');
    assert.equal(await activeId(page), 'overpay-record');
    await andLoad(page, () => keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Payment of €1,450.00 recorded for paddle 101.']);
    assert.equal(await text(page, '#balance'), 'Overpaid by €1,200.00');
    assert.equal(await text(page, '#queue-table tr[data-paddle="101"] td:nth-child(5)'), 'Overpaid by €1,200.00');
    assert.equal(await activeId(page), 'paddle');
    assert.equal(posts, 1);

    // The balance itself, or less, goes straight through.
    await keyboard.type('103');
    await andLoad(page, () => keyboard.press('Enter'));
    await keyboard.press('d');
    await andLoad(page, () => keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Payment of €900.00 recorded for paddle 103.']);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});

test('a refused payment comes back as typed, except a card number', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    const cases = [
      { amount: '25', reference: '4111 1111-1111 1111', message: 'Enter at most the last four digits of a card.', kept: '' },
      { amount: '12.345', reference: '4242', message: 'Payment amount must be in whole cents (at most two decimals).', kept: '4242' },
    ];
    for (const c of cases) {
      await page.goto(gavel.url + '/checkout?paddle=101');
      await page.locator('#amount').fill(c.amount);
      await page.locator('#amount').press('d');
      await page.locator('#reference').fill(c.reference);
      await andLoad(page, () => page.locator('#reference').press('Enter'));
      assert.deepEqual(await flashes(page), [c.message]);
      assert.equal(await page.locator('#amount').inputValue(), c.amount, c.reference);
      assert.ok(await page.locator('#method-card').isChecked(), c.reference);
      assert.equal(await page.locator('#reference').inputValue(), c.kept, c.reference);
      const stored = await page.evaluate(() => JSON.stringify({ ...sessionStorage }));
      assert.ok(!stored.includes('1111'), `the card number is not kept in the tab: ${stored}`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
