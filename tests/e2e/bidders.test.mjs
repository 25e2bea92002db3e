// The registration desk in a browser: register from the keyboard, find the
// bidder again by search, and delete another bidder after confirming.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startGavel, openBrowser, run } from './harness.mjs';

// Runs `action` and waits for the page it leads to (a POST, its redirect and
// the page after it).
async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const activeId = (page) => page.evaluate(() => document.activeElement?.id);
const flashes = (page) => page.locator('.flashes .alert').allInnerTexts();

test('a bidder is registered, found by search, and another one deleted', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/bidders');
    assert.equal(await activeId(page), 'paddle_number', 'the paddle field has focus on load');

    // The desk types, tabs and presses Enter.
    for (const [paddle, name, phone] of [['12', 'Grace Hopper', '555-0101'], ['7', 'Alan Turing', '']]) {
      await page.keyboard.type(paddle);
      await page.keyboard.press('Tab');
      await page.keyboard.type(name);
      await page.keyboard.press('Tab');
      await page.keyboard.type(phone);
      await andLoad(page, () => page.keyboard.press('Enter'));
      assert.deepEqual((await flashes(page)).map((t) => t.trim()),
        [`Bidder ${name} (Paddle #${paddle}) registered successfully!`]);
      assert.equal(await activeId(page), 'paddle_number', 'ready for the next bidder');
      const card = page.locator('#newest-bidder');
      assert.match(await card.innerText(), new RegExp(`Paddle #${paddle}\\s+${name}`));
    }

    // The list is ordered by paddle, with the newest registration marked.
    const rows = page.locator('#bidder-table tbody tr');
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.paddle)), ['7', '12']);
    assert.equal(await page.locator('#bidder-table tr.table-success').getAttribute('data-paddle'), '7');
    assert.match(await rows.first().innerText(), /7\s+Alan Turing/);
    assert.match(await rows.nth(1).innerText(), /12\s+Grace Hopper\s+555-0101/);

    // A taken paddle is refused and nothing is added.
    await page.keyboard.type('12');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Someone Else');
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual((await flashes(page)).map((t) => t.trim()), ['Paddle number 12 is already taken.']);
    assert.equal(await rows.count(), 2);

    // Search, case-insensitively, by part of the name.
    await page.getByLabel('Search by name or paddle number').fill('hopper');
    await andLoad(page, () => page.getByLabel('Search by name or paddle number').press('Enter'));
    assert.equal(new URL(page.url()).search, '?q=hopper');
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.paddle)), ['12']);
    assert.match(await page.locator('#bidder-count').innerText(), /1 bidder matching “hopper”/);
    assert.equal(await page.getByLabel('Search by name or paddle number').inputValue(), 'hopper');
    await andLoad(page, () => page.getByRole('link', { name: 'Show all' }).click());
    assert.equal(await rows.count(), 2);

    // Deleting asks first: dismissing keeps the bidder.
    const deleteAlan = page.getByRole('button', { name: 'Delete bidder Alan Turing (Paddle #7)' });
    let asked = '';
    page.once('dialog', (dialog) => { asked = dialog.message(); dialog.dismiss(); });
    await deleteAlan.click();
    assert.match(asked, /Delete bidder Alan Turing \(Paddle #7\)\?/);
    assert.equal(await rows.count(), 2);

    page.once('dialog', (dialog) => dialog.accept());
    await andLoad(page, () => deleteAlan.click());
    assert.deepEqual((await flashes(page)).map((t) => t.trim()), ['Bidder Alan Turing deleted.']);
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.paddle)), ['12']);

    if (process.env.GAVEL_SCREENSHOTS) {
      await page.screenshot({ path: `${process.env.GAVEL_SCREENSHOTS}/bidders.png`, fullPage: true });
      await page.setViewportSize({ width: 820, height: 1180 });
      await page.screenshot({ path: `${process.env.GAVEL_SCREENSHOTS}/bidders-tablet.png`, fullPage: true });
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});

test('with forty guests listed, registering keeps the form and the message in view', async () => {
  const gavel = await startGavel();
  const names = ['Μαρία Παπαδοπούλου', 'Nguyễn Thị Hoa', 'Дмитрий Иванов', 'Adébáyọ̀ Ọládipọ̀', 'Zoë Ærøskøbing'];
  const rows = Array.from({ length: 40 }, (_, i) => `(${i + 1}, '${names[i % names.length]} ${i + 1}', `
    + "'2024-05-01 19:00:00.000000')").join(', ');
  run('sqlite3', [join(gavel.dataDir, 'auction.db'),
    `INSERT INTO bidders (paddle_number, name, created_at) VALUES ${rows};`]);
  const { browser, page, problems } = await openBrowser();
  try {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(gavel.url + '/bidders');
    await page.locator('#paddle_number').fill('39');
    await page.locator('#name').fill('Taken Paddle');
    await andLoad(page, () => page.locator('#name').press('Enter'));
    assert.deepEqual((await flashes(page)).map((t) => t.trim()), ['Paddle number 39 is already taken.']);

    await page.locator('#paddle_number').fill('41');
    await page.locator('#name').fill('Nguyễn Văn An');
    await andLoad(page, () => page.locator('#name').press('Enter'));
    assert.equal(await page.evaluate(() => window.scrollY), 0, 'the page stays at the top');
    for (const visible of ['.flashes .alert-success', '#register-form', '#newest-bidder']) {
      assert.ok(await page.locator(visible).evaluate((el) => el.getBoundingClientRect().bottom <= window.innerHeight),
        `${visible} is in view`);
    }
    assert.equal(await activeId(page), 'paddle_number');
    assert.equal(await page.locator('#bidder-table tr.table-success').getAttribute('data-paddle'), '41');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
