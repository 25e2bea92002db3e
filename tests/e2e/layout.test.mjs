// The dashboard and the shared layout render in a real browser without errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser } from './harness.mjs';

test('every page renders with the layout and no console errors', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    for (const [path, heading] of [['/', 'Dashboard'], ['/bidders', 'Bidders'], ['/clerking', 'Clerking'],
      ['/invoices', 'Invoices'], ['/reports', 'Reports'], ['/settings', 'Settings']]) {
      const response = await page.goto(gavel.url + path);
      assert.equal(response.status(), 200, path);
      assert.match(await page.title(), /My Organization/, path);
      await page.locator('nav').getByRole('link', { name: heading }).waitFor();
      // Bootstrap is served by the program itself: styles apply with no network.
      const navColor = await page.locator('nav.navbar').evaluate((el) => getComputedStyle(el).backgroundColor);
      assert.notEqual(navColor, 'rgba(0, 0, 0, 0)', `${path}: the navigation bar is styled`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
