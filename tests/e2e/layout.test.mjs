// The dashboard and the shared layout render in a real browser without errors,
// and the navigation bar holds a long organisation name at a laptop's width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startGavel, openBrowser, checkAccessibility } from './harness.mjs';
import { longNames, setOrganizationName } from './long_names.mjs';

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

// Where the navigation bar loses something at the page's width, one line each.
function navProblems(page, name) {
  return page.evaluate((fullName) => {
    const found = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) found.push(`the page is ${root.scrollWidth}px wide`);
    const bar = document.querySelector('nav.navbar').getBoundingClientRect();
    const brand = document.querySelector('.navbar-brand');
    const inside = (box) => box.left >= Math.max(0, bar.left) - 0.5 && box.right <= Math.min(innerWidth, bar.right) + 0.5
      && box.top >= bar.top - 0.5 && box.bottom <= bar.bottom + 0.5;
    if (brand.textContent.trim() !== fullName) found.push('the brand does not hold the whole name');
    if (brand.title !== fullName) found.push(`the brand's title is "${brand.title}"`);
    if (brand.getBoundingClientRect().width < 100) found.push(`the brand is squeezed to ${brand.getBoundingClientRect().width}px`);
    const toggler = document.querySelector('.navbar-toggler');
    const shown = [brand, ...document.querySelectorAll('.navbar-toggler, .navbar-nav .nav-link')]
      .filter((el) => el.getClientRects().length > 0);
    for (const el of shown) {
      if (!inside(el.getBoundingClientRect())) found.push(`"${el.textContent.trim() || el.className}" is off the bar`);
    }
    // A folded menu keeps its button on the brand's line.
    if (getComputedStyle(toggler).display !== 'none'
        && Math.abs(toggler.getBoundingClientRect().top - brand.getBoundingClientRect().top) > 8) {
      found.push('the menu button is pushed below the name');
    }
    return found;
  }, name);
}

test('the navigation fits a laptop with an 80-character organisation name', async () => {
  const gavel = await startGavel();
  const { browser, page, problems, checked } = await openBrowser();
  try {
    const paths = ['/', '/bidders', '/lots', '/clerking', '/donations', '/invoices', '/checkout', '/reports', '/settings'];
    await page.goto(gavel.url + '/');
    for (const [i, name] of longNames.entries()) {
      await setOrganizationName(page, gavel.url, name);
      // Laptops' widths; the narrowest folds the menu behind a button. The bar
      // is the same on every page: each page is tried once with one name.
      for (const width of [1366, 1280, 1024, 900]) {
        await page.setViewportSize({ width, height: 768 });
        for (const path of i === 0 && width >= 1280 ? paths : ['/']) {
          await page.goto(gavel.url + path);
          assert.deepEqual(await navProblems(page, name), [], `${name} on ${path} at ${width}px`);
          await checked();
        }
        if (process.env.GAVEL_SCREENSHOTS) {
          await page.screenshot({ path: join(process.env.GAVEL_SCREENSHOTS, `nav-${i}-${width}.png`), clip: { x: 0, y: 0, width, height: 200 } });
        }
        if (width < 992) {
          await page.getByRole('button', { name: 'Show navigation' }).click();
          await page.locator('#nav-links.show').waitFor();
          await page.waitForTimeout(400);
          assert.deepEqual(await navProblems(page, name), [], `${name}, menu open at ${width}px`);
          await checkAccessibility(page);
          if (process.env.GAVEL_SCREENSHOTS) {
            await page.screenshot({ path: join(process.env.GAVEL_SCREENSHOTS, `nav-${i}-${width}-open.png`) });
          }
        }
      }
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
