// The ready-to-pay board beside the checkout desk holds on one screen whatever
// the organisation's name and however many guests owe: every paddle is shown
// whole, in paddle order, large enough to read; a guest paid in full leaves
// the board while it is open, a guest partly paid stays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startGavel, openBrowser, checkAccessibility } from './harness.mjs';
import { longNames, post, setOrganizationName } from './long_names.mjs';

const screens = [{ width: 1280, height: 720 }, { width: 1920, height: 1080 }];

// Every way the board can lose something off its screen, one line each.
function offScreen(page) {
  return page.evaluate(() => {
    const found = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) found.push(`the page is ${root.scrollWidth}px wide`);
    if (root.scrollHeight > root.clientHeight) found.push(`the page is ${root.scrollHeight}px high`);
    const inside = (box, outer) => box.left >= outer.left - 0.5 && box.top >= outer.top - 0.5
      && box.right <= outer.right + 0.5 && box.bottom <= outer.bottom + 0.5;
    const screen = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    for (const el of document.querySelectorAll('h1, body > p:not(.stale), #ready-paddles')) {
      const name = el.id || el.tagName.toLowerCase();
      if (!inside(el.getBoundingClientRect(), screen)) found.push(`${name} leaves the screen`);
      if (el.scrollWidth > el.clientWidth + 1) found.push(`${name} is cut on its side`);
      if (el.scrollHeight > el.clientHeight + 1) found.push(`${name} is cut below`);
    }
    const list = document.getElementById('ready-paddles');
    const area = list.getBoundingClientRect();
    for (const li of list.children) {
      if (!inside(li.getBoundingClientRect(), area)) found.push(`paddle ${li.textContent} is not shown whole`);
    }
    return found;
  });
}

const shownPaddles = (page) => page.locator('#ready-paddles li').allInnerTexts();
const paddleSize = (page) => page.locator('#ready-paddles').evaluate((el) => parseFloat(getComputedStyle(el).fontSize));

test('the ready-to-pay board shows every guest who owes, on the screen, until paid', async () => {
  const gavel = await startGavel();
  const { browser, context, page, problems, checked } = await openBrowser();
  try {
    await page.goto(gavel.url + '/');
    // Sixty winners, one of them with a seven-digit paddle, and a guest who
    // won nothing.
    const paddles = [...Array.from({ length: 59 }, (_, i) => 101 + i), 1000001];
    for (const paddle of [...paddles, 999]) {
      assert.equal(await post(page, gavel.url + '/bidders', { paddle_number: String(paddle), name: `Guest ${paddle}` }), 200);
    }
    for (const [i, paddle] of [...paddles].reverse().entries()) {
      assert.equal(await post(page, gavel.url + '/clerking', {
        lot_number: String(i + 1), description: `Lot ${i + 1}`, winning_bid_amount: '100.00',
        paddle_number: String(paddle), clerk_initials: 'AB',
      }), 200);
    }
    const expected = paddles.map(String);

    const board = await context.newPage();
    for (const [i, name] of longNames.entries()) {
      await setOrganizationName(page, gavel.url, name);
      for (const size of screens) {
        await board.setViewportSize(size);
        await board.goto(gavel.url + '/display/checkout');
        await checked();
        const where = `${name} at ${size.width}x${size.height}`;
        assert.equal(await board.locator('h1').innerText(), name, where);
        assert.deepEqual(await shownPaddles(board), expected, where);
        assert.deepEqual(await offScreen(board), [], where);
        // Sixty numbers still read from the back of the room.
        assert.ok(await paddleSize(board) >= size.height / 20, `${where}: paddles at ${await paddleSize(board)}px`);
        if (process.env.GAVEL_SCREENSHOTS) {
          await board.screenshot({ path: join(process.env.GAVEL_SCREENSHOTS, `ready-${i}-${size.width}.png`) });
        }
      }
    }

    // Bidder ids follow the order of registration: paddle 101 is the first,
    // 102 the second. 101 pays in full, 102 in part, while the board is open.
    assert.equal(await post(page, gavel.url + '/checkout/1/payments', { amount: '100.00', method: 'cash' }), 200);
    assert.equal(await post(page, gavel.url + '/checkout/2/payments', { amount: '60.00', method: 'cash' }), 200);
    await board.locator('#ready-paddles li', { hasText: /^101$/ }).waitFor({ state: 'detached', timeout: 10000 });
    assert.deepEqual(await shownPaddles(board), expected.filter((paddle) => paddle !== '101'));
    assert.deepEqual(await offScreen(board), []);

    // The last ones pay: the board says nobody owes, and grows the numbers
    // again when someone wins.
    for (let id = 2; id <= paddles.length; id += 1) {
      assert.equal(await post(page, gavel.url + `/checkout/${id}/payments`,
        { amount: id === 2 ? '40.00' : '100.00', method: 'card', reference: '4242' }), 200);
    }
    await board.locator('#nobody').waitFor({ state: 'visible', timeout: 10000 });
    assert.deepEqual(await shownPaddles(board), []);
    assert.equal(await post(page, gavel.url + '/clerking', {
      lot_number: '99', description: 'Late lot', winning_bid_amount: '10.00', paddle_number: '999', clerk_initials: 'AB',
    }), 200);
    await board.locator('#ready-paddles li', { hasText: '999' }).waitFor({ timeout: 10000 });
    assert.ok(await board.locator('#nobody').isHidden());
    assert.ok(await paddleSize(board) >= 100, `one paddle at ${await paddleSize(board)}px`);
    assert.deepEqual(await offScreen(board), []);
    await checkAccessibility(board);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
