// The clerk's desk in a browser: three lots recorded with the keyboard alone,
// the live lot and paddle look-ups, and a slip corrected by re-recording.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser, checkAccessibility } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const activeId = (page) => page.evaluate(() => document.activeElement?.id);
const flashes = async (page) => (await page.locator('.flashes .alert').allInnerTexts()).map((t) => t.trim());
const value = (page, id) => page.locator(`#${id}`).inputValue();

// Types one entry from the lot field onwards: lot, description, amount and
// paddle, each followed by Tab, which leaves the cursor in the initials field.
async function typeEntry(page, { lot, description, amount, paddle }) {
  const { keyboard } = page;
  for (const text of [lot, description, amount, paddle]) {
    await keyboard.type(text);
    await keyboard.press('Tab');
  }
}

test('three lots recorded by keyboard, looked up while typing, one corrected', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    // Two bidders at the desk first.
    await page.goto(gavel.url + '/bidders');
    for (const [paddle, name] of [['101', 'Margaret Okafor'], ['102', 'Sofia Lindqvist']]) {
      await page.locator('#paddle_number').fill(paddle);
      await page.locator('#name').fill(name);
      await andLoad(page, () => page.locator('#name').press('Enter'));
    }

    await page.goto(gavel.url + '/clerking');
    assert.equal(await activeId(page), 'lot_number', 'the lot field has focus on load');

    // Lot 1: every field typed, initials included, Enter to save.
    await typeEntry(page, { lot: '1', description: 'Signed jersey', amount: '250', paddle: '101' });
    assert.equal(await activeId(page), 'clerk_initials', 'Tab order ends at the initials');
    await page.keyboard.type('MO');
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Lot #1 recorded successfully.']);
    assert.equal(await activeId(page), 'lot_number', 'back in the lot field after saving');
    assert.equal(await value(page, 'clerk_initials'), 'MO', 'initials are remembered');
    const last = page.locator('#last-result');
    assert.match(await last.innerText(), /Just recorded\s+Lot #1 · \$250\.00\s+Signed jersey\s+Paddle #101 · Margaret Okafor/i);

    // Lot 2: the paddle check flags an unregistered paddle while typing.
    await typeEntry(page, { lot: '2', description: 'Weekend cabin stay', amount: '900', paddle: '999' });
    await page.locator('#paddle_number.is-invalid').waitFor();
    assert.match(await page.locator('#paddle-hint').innerText(), /Paddle 999 is not registered/);
    // Sent anyway, the server refuses it; the entry comes back with the
    // cursor in the paddle field.
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Paddle number 999 not found. Sale not recorded.']);
    assert.equal(await activeId(page), 'paddle_number');
    assert.equal(await value(page, 'lot_number'), '2');
    assert.equal(await value(page, 'description'), 'Weekend cabin stay');
    assert.equal(await value(page, 'winning_bid_amount'), '900');
    await page.keyboard.type('102');  // the field's text is selected: typing replaces it
    await page.locator('#paddle_number.is-valid').waitFor();
    assert.match(await page.locator('#paddle-hint').innerText(), /Paddle 102 is registered/);
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Lot #2 recorded successfully.']);

    // Lot 3: unsold, the paddle left empty.
    await typeEntry(page, { lot: '3', description: 'Gourmet dinner for two', amount: '', paddle: '' });
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Lot #3 recorded successfully.']);
    assert.match(await last.innerText(), /Lot #3 · \$0\.00\s+Gourmet dinner for two\s+Unsold/);

    // A slip on lot 1: typing its number brings back its description, so the
    // clerk tabs past it and re-records the corrected amount and paddle.
    await page.keyboard.type('1');
    await page.waitForFunction(() => document.getElementById('description').value === 'Signed jersey');
    assert.match(await page.locator('#lot-hint').innerText(), /Lot 1 is known/);
    await page.keyboard.press('Tab');
    assert.equal(await activeId(page), 'description');
    await page.keyboard.press('Tab');
    await page.keyboard.type('275');
    await page.keyboard.press('Tab');
    await page.keyboard.type('102');
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Lot #1 recorded successfully.']);
    assert.match(await last.innerText(), /Lot #1 · \$275\.00\s+Signed jersey\s+Paddle #102 · Sofia Lindqvist/);

    // The recent list: latest first, each lot once, the correction on top.
    const rows = page.locator('#recent-sales tbody tr');
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.lot)), ['1', '3', '2']);
    assert.match(await rows.nth(0).innerText(), /1\s+Signed jersey\s+#102 Sofia Lindqvist\s+\$275\.00\s+MO/);
    assert.match(await rows.nth(1).innerText(), /3\s+Gourmet dinner for two\s+— Unsold\s+\$0\.00\s+MO/);
    assert.match(await rows.nth(2).innerText(), /2\s+Weekend cabin stay\s+#102 Sofia Lindqvist\s+\$900\.00\s+MO/);

    // "Correct" loads a listed result back into the form, cursor on the amount.
    await page.getByRole('button', { name: 'Correct lot #2' }).press('Enter');
    assert.equal(await activeId(page), 'winning_bid_amount');
    assert.deepEqual(await Promise.all(['lot_number', 'description', 'winning_bid_amount', 'paddle_number']
      .map((id) => value(page, id))), ['2', 'Weekend cabin stay', '900.00', '102']);
    // An amount the server would refuse is flagged while typing.
    await page.keyboard.type('12abc');
    assert.match(await page.locator('#amount-hint').innerText(), /Not an amount/);
    assert.ok(await page.locator('#winning_bid_amount.is-invalid').isVisible());
    await checkAccessibility(page);

    if (process.env.GAVEL_SCREENSHOTS) {
      await page.screenshot({ path: `${process.env.GAVEL_SCREENSHOTS}/clerking.png`, fullPage: true });
      await page.setViewportSize({ width: 820, height: 1180 });
      await page.screenshot({ path: `${process.env.GAVEL_SCREENSHOTS}/clerking-tablet.png`, fullPage: true });
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});

test('an unreadable amount is not sent, an unusual result is confirmed first, a refusal is plain', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/clerking');
    let sent = 0;
    page.on('request', (request) => { if (request.method() === 'POST') sent += 1; });
    const check = page.locator('#entry-check');

    // "1,200" stays on the page, with what to type instead.
    await typeEntry(page, { lot: '7', description: 'Λίμνη cabin weekend', amount: '1,200', paddle: '101' });
    await page.keyboard.press('Enter');
    assert.equal(await activeId(page), 'winning_bid_amount');
    assert.match(await page.locator('#amount-hint').innerText(), /Not an amount: type 1200/);
    assert.equal(await page.locator('#winning_bid_amount').getAttribute('aria-invalid'), 'true');
    await checkAccessibility(page);

    // Allowed but unusual: asked on the page. "Change it" goes back to the field
    // to fix; "Record anyway" sends the entry as it is.
    for (const [amount, paddle, question, field] of [
      ['-50', '101', /The winning bid -50 is below zero/, 'winning_bid_amount'],
      ['300', '', /A winning bid of 300 with no paddle/, 'paddle_number'],
      ['', '101', /Paddle 101 with no winning bid \(0\.00\)/, 'winning_bid_amount'],
    ]) {
      await page.locator('#winning_bid_amount').fill(amount);
      await page.locator('#paddle_number').fill(paddle);
      await page.locator('#paddle_number').press('Enter');
      await check.waitFor();
      assert.match(await page.locator('#entry-check-text').innerText(), question);
      assert.equal(await activeId(page), 'entry-confirm');
      await checkAccessibility(page);
      await page.keyboard.press('Escape');
      assert.ok(await check.isHidden());
      assert.equal(await activeId(page), field);
    }
    assert.equal(sent, 0, 'nothing was sent');

    await page.locator('#paddle_number').press('Enter');
    await check.waitFor();
    await andLoad(page, () => page.keyboard.press('Enter'));  // "Record anyway" has the focus
    assert.deepEqual(await flashes(page), ['Lot #7 recorded successfully.']);
    assert.match(await page.locator('#last-result').innerText(), /Just recorded\s+Lot #7 · \$0\.00/i);

    // Refused by the server: the card says so and does not look saved.
    await typeEntry(page, { lot: '8', description: 'Quilt', amount: '80', paddle: '999' });
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Paddle number 999 not found. Sale not recorded.']);
    const card = page.locator('#last-result');
    assert.match(await card.innerText(), /^Your entry was not recorded\. The result below is the last one that was\.\s+Last recorded result\s+Lot #7/i);
    assert.ok(await card.evaluate((el) => !el.classList.contains('border-success')));
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
