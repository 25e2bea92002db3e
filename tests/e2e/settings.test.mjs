// The settings page in a real browser: a new organisation name is saved and
// shows in the page title and the navigation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startGavel, openBrowser } from './harness.mjs';

test('changing the organisation name shows it in the page title', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/settings');
    assert.equal(await page.title(), 'Settings · My Organization');

    await page.getByLabel('Organization name').fill('Harbour Lions Club');
    await page.getByLabel('Sales tax rate (%)').fill('8.25');
    await page.getByLabel('Currency symbol').fill('€');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.waitForURL(gavel.url + '/settings');

    assert.equal((await page.locator('.alert-success').innerText()).trim(), 'Settings saved.');
    assert.equal(await page.title(), 'Settings · Harbour Lions Club');
    assert.equal(await page.getByLabel('Sales tax rate (%)').inputValue(), '8.25');
    assert.equal(await page.getByLabel('Currency symbol').inputValue(), '€');
    if (process.env.GAVEL_SCREENSHOTS) {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.screenshot({ path: join(process.env.GAVEL_SCREENSHOTS, 'settings-laptop.png'), fullPage: true });
    }

    // Every page carries the new name.
    await page.getByRole('link', { name: 'Dashboard' }).click();
    await page.waitForURL(gavel.url + '/');
    assert.equal(await page.title(), 'Dashboard · Harbour Lions Club');
    assert.equal((await page.locator('.navbar-brand').textContent()).trim(), 'Harbour Lions Club');
    assert.equal((await page.locator('#total-raised').textContent()).trim(), '€0.00');

    // A refusal keeps what was stored and says why.
    await page.goto(gavel.url + '/settings');
    await page.getByLabel('Organization name').fill('   ');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.waitForURL(gavel.url + '/settings');
    assert.equal((await page.locator('.alert-danger').innerText()).trim(), 'Organization name is required.');
    assert.equal(await page.title(), 'Settings · Harbour Lions Club');
    if (process.env.GAVEL_SCREENSHOTS) {
      await page.setViewportSize({ width: 768, height: 1024 });
      await page.screenshot({ path: join(process.env.GAVEL_SCREENSHOTS, 'settings-tablet.png'), fullPage: true });
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
