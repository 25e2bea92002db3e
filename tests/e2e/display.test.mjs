// The projector's page holds on one screen whatever the organisation's name:
// the title wraps or shrinks, the figures shrink to the screen's width, and no
// figure or paddle is cut off, on wide screens and a 4:3 projector, before and
// after the totals grow while it is open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startGavel, openBrowser, checkAccessibility } from './harness.mjs';
import { longNames, post, setOrganizationName } from './long_names.mjs';

const screens = [{ width: 1280, height: 720 }, { width: 1920, height: 1080 }, { width: 1024, height: 768 }];

// Every way the page can lose something off its screen, one line each.
function offScreen(page) {
  return page.evaluate(() => {
    const found = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) found.push(`the page is ${root.scrollWidth}px wide`);
    if (root.scrollHeight > root.clientHeight) found.push(`the page is ${root.scrollHeight}px high`);
    const name = (el) => el.id || el.tagName.toLowerCase();
    const inside = (box, outer) => box.left >= outer.left - 0.5 && box.top >= outer.top - 0.5
      && box.right <= outer.right + 0.5 && box.bottom <= outer.bottom + 0.5;
    const screen = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    for (const el of document.querySelectorAll('h1, main p, footer p, #last-paddles')) {
      const box = el.getBoundingClientRect();
      if (!inside(box, screen)) found.push(`${name(el)} leaves the screen (${JSON.stringify(box)})`);
      if (el.scrollWidth > el.clientWidth + 1) found.push(`${name(el)} is cut on its side`);
      if (el.scrollHeight > el.clientHeight + 1 && el.id !== 'last-paddles') found.push(`${name(el)} is cut below`);
    }
    // Paddles that do not fit the row are out of sight altogether, never half shown.
    const list = document.getElementById('last-paddles');
    const row = list.getBoundingClientRect();
    const shown = [...list.children].filter((li) => {
      const box = li.getBoundingClientRect();
      const overlaps = box.right > row.left && box.left < row.right && box.bottom > row.top && box.top < row.bottom;
      if (overlaps && !inside(box, row)) found.push(`paddle ${li.textContent} is cut off`);
      return overlaps;
    });
    if (list.children.length && shown[0] !== list.children[0]) found.push('the latest paddle is not shown');
    return found;
  });
}

test('the display keeps a long name, large totals and many paddles on the screen', async () => {
  const gavel = await startGavel();
  const { browser, context, page, problems, checked } = await openBrowser();
  try {
    await page.goto(gavel.url + '/');
    // Twelve guests with seven-digit paddles, each giving in the paddle raise.
    for (let i = 1; i <= 12; i += 1) {
      assert.equal(await post(page, gavel.url + '/bidders', { paddle_number: String(1000000 + i), name: `Guest ${i}` }), 200);
      const amount = i === 12 ? '134567.89' : '10000.00';
      assert.equal(await post(page, gavel.url + '/donations', { amount, paddle_number: String(1000000 + i) }), 200);
    }
    assert.equal(await post(page, gavel.url + '/clerking', {
      lot_number: '1', description: 'A week in Crete', winning_bid_amount: '98765432.10',
      paddle_number: '1000001', clerk_initials: 'AB',
    }), 200);

    const display = await context.newPage();
    for (const [i, name] of longNames.entries()) {
      await setOrganizationName(page, gavel.url, name);
      for (const size of screens) {
        await display.setViewportSize(size);
        await display.goto(gavel.url + '/display');
        await checked();
        const where = `${name} at ${size.width}x${size.height}`;
        assert.equal(await display.locator('h1').innerText(), name, where);
        assert.equal(await display.locator('#appeal-total').innerText(), '$244,567.89', where);
        assert.equal(await display.locator('#raised-total').innerText(), '$99,009,999.99', where);
        assert.deepEqual(await offScreen(display), [], where);
        if (process.env.GAVEL_SCREENSHOTS) {
          await display.screenshot({ path: join(process.env.GAVEL_SCREENSHOTS, `display-${i}-${size.width}.png`) });
        }
      }
    }

    // A million more while the room watches: the figure grows by two
    // characters and still fits, and so after the screen changes size.
    assert.equal(await post(page, gavel.url + '/donations', { amount: '990000.00', paddle_number: '1000003' }), 200);
    await display.locator('#appeal-total', { hasText: '$1,234,567.89' }).waitFor({ timeout: 10000 });
    await display.locator('#raised-total', { hasText: '$99,999,999.99' }).waitFor({ timeout: 10000 });
    for (const size of [...screens].reverse()) {
      await display.setViewportSize(size);
      await display.waitForTimeout(100);
      assert.deepEqual(await offScreen(display), [], `after the gift at ${size.width}x${size.height}`);
    }
    await checkAccessibility(display);
    if (process.env.GAVEL_SCREENSHOTS) {
      await display.screenshot({ path: join(process.env.GAVEL_SCREENSHOTS, 'display-grown.png') });
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
