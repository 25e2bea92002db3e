// The paddle raise in a browser: thirty paddles at three levels recorded from
// the keyboard alone, without the page reloading, a refused paddle named, and
// the display on another tab counting up without a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser, checkAccessibility } from './harness.mjs';

const activeId = (page) => page.evaluate(() => document.activeElement?.id);

test('thirty paddles at three levels by keyboard, the display follows without reloading', async () => {
  const gavel = await startGavel();
  const { browser, context, page, problems } = await openBrowser();
  try {
    // Thirty guests, registered through the bidders form.
    const names = ['Ελένη Παπαδοπούλου', 'Nguyễn Văn An', 'Ольга Смирнова', 'Margaret Okafor', 'Daniel Brennan'];
    await page.goto(gavel.url + '/bidders');
    for (let i = 0; i < 30; i += 1) {
      await page.locator('#paddle_number').fill(String(201 + i));
      await page.locator('#name').fill(`${names[i % names.length]} ${i + 1}`);
      await Promise.all([page.waitForEvent('load'), page.locator('#name').press('Enter')]);
    }

    // The display, on its own tab, at the projector's size.
    const display = await context.newPage();
    await display.setViewportSize({ width: 1920, height: 1080 });
    await display.goto(gavel.url + '/display');
    assert.equal(await display.locator('#appeal-total').innerText(), '$0.00');
    await display.evaluate(() => { window.notReloaded = true; });

    await page.goto(gavel.url + '/donations');
    assert.equal(await activeId(page), 'amount', 'with no level yet, the level field has focus');
    await page.evaluate(() => { window.notReloaded = true; });

    const started = Date.now();
    const levels = [['1000', 5], ['500', 10], ['250', 15]];
    let paddle = 201;
    for (const [level, count] of levels) {
      await page.locator('#amount').focus();
      await page.keyboard.press('Control+A');
      await page.keyboard.type(level);
      await page.keyboard.press('Enter');
      assert.equal(await activeId(page), 'paddle_number', 'Enter on the level moves to the paddle');
      for (let i = 0; i < count; i += 1) {
        await page.keyboard.type(String(paddle));
        await page.keyboard.press('Enter');
        assert.equal(await page.locator('#paddle_number').inputValue(), '', 'the paddle field clears at once');
        paddle += 1;
      }
    }
    // Every gift reaches the page's figures without a reload.
    await page.locator('[data-figure="appeal-gifts"]', { hasText: /^30$/ }).waitFor();
    assert.ok(Date.now() - started < 60000, 'thirty paddles within a minute');
    assert.equal(await page.locator('[data-figure="appeal-total"]').innerText(), '$13,750.00');
    assert.equal(await page.locator('[data-figure="level-total"]').innerText(), '$3,750.00');
    assert.equal(await page.locator('[data-figure="level-gifts"]').innerText(), '15');
    assert.equal(await page.evaluate(() => window.notReloaded), true, 'the page never reloaded');
    assert.equal(await page.locator('#amount').inputValue(), '250', 'the level stays set');
    await checkAccessibility(page);

    // A paddle nobody holds is refused, named, and stays in the field.
    await page.keyboard.type('999');
    await page.keyboard.press('Enter');
    await page.locator('#donation-status .alert-danger').waitFor();
    assert.equal(await page.locator('#donation-status .alert-danger').first().innerText(),
      'Paddle number 999 not found. Donation not recorded.');
    assert.equal(await page.locator('#paddle_number').inputValue(), '999');
    await checkAccessibility(page);

    // The same paddle twice at one level is recorded and pointed out.
    await page.keyboard.press('Control+A');
    await page.keyboard.type('230');
    await page.keyboard.press('Enter');
    await page.locator('#donation-status .alert-warning').waitFor();
    assert.match(await page.locator('#donation-status .alert-warning').first().innerText(), /again: 2 gifts at this level/);

    // The display counted up to the new total by itself.
    await display.locator('#appeal-total', { hasText: '$14,000.00' }).waitFor({ timeout: 10000 });
    assert.equal(await display.locator('#gift-count').innerText(), '31');
    assert.equal(await display.locator('#raised-total').innerText(), '$14,000.00');
    assert.match(await display.locator('#last-paddles').innerText(), /#230/);
    assert.equal(await display.evaluate(() => window.notReloaded), true, 'the display never reloaded');
    await checkAccessibility(display);
    for (const size of [{ width: 1920, height: 1080 }, { width: 1280, height: 720 }]) {
      await display.setViewportSize(size);
      await display.waitForTimeout(300);
      const outside = await display.evaluate(() => {
        const root = document.documentElement;
        const problems = [];
        if (root.scrollWidth > root.clientWidth || root.scrollHeight > root.clientHeight) problems.push('page scrolls');
        for (const el of document.querySelectorAll('h1, main p, footer p, #last-paddles')) {
          const box = el.getBoundingClientRect();
          if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) problems.push(`${el.id || el.tagName} leaves the screen`);
          if (el.scrollWidth > el.clientWidth + 1) problems.push(`${el.id || el.tagName} overflows its box`);
        }
        return problems;
      });
      assert.deepEqual(outside, [], `everything on screen at ${size.width}x${size.height}`);
    }
    await display.setViewportSize({ width: 1920, height: 1080 });
    if (process.env.GAVEL_SCREENSHOTS) await display.screenshot({ path: `${process.env.GAVEL_SCREENSHOTS}/display.png` });

    // The server away: the display keeps its figures, no error page.
    await gavel.stop();
    await display.waitForTimeout(5000);
    assert.equal(await display.locator('#appeal-total').innerText(), '$14,000.00');
    assert.deepEqual(problems.filter((p) => !p.includes('/api/totals') && !p.includes('ERR_CONNECTION_REFUSED')), []);
  } finally {
    await browser.close();
    await gavel.stop().catch(() => {});
  }
});
