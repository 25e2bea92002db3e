// The dashboard in a real browser: the backup button reports the new file and
// the last-backup label follows; the next steps follow the state of the night.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startGavel, openBrowser } from './harness.mjs';

test('the backup button takes a backup and the label shows its time', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/');
    assert.equal((await page.locator('#last-backup').textContent()).trim(), 'Never');
    assert.equal((await page.locator('#bidder-count').textContent()).trim(), '3');
    assert.equal((await page.locator('#total-raised').textContent()).trim(), '$1,150.00');

    // What to do next, at this moment: back up, and invoice the two winners.
    const steps = page.locator('#next-steps li');
    assert.deepEqual((await steps.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()), [
      'Warning: No backup yet: 3 bidders and 3 lots are only in the database file. Back up',
      '2 guests with something to pay have no invoice yet. Make invoices']);

    await page.getByRole('button', { name: 'Back up now' }).click();
    await page.waitForURL(gavel.url + '/');

    const files = readdirSync(join(gavel.dataDir, 'backups'));
    assert.equal(files.length, 1);
    const [, date, time] = /^backup_(\d{4}-\d\d-\d\d)_(\d\d-\d\d-\d\d)\.db$/.exec(files[0]);
    const alert = page.locator('.alert-success');
    assert.equal((await alert.innerText()).trim(), `Database successfully backed up to ${files[0]}`);
    assert.equal((await page.locator('#last-backup').textContent()).trim(),
      `${date.replaceAll('-', ':')} at ${time.replaceAll('-', ':')}`);

    assert.deepEqual((await steps.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()),
      ['2 guests with something to pay have no invoice yet. Make invoices']);

    // The message is shown once: a reload does not repeat it, nor the backup.
    await page.reload();
    assert.equal(await page.locator('.alert').count(), 0);
    assert.equal(readdirSync(join(gavel.dataDir, 'backups')).length, 1);

    if (process.env.GAVEL_SCREENSHOTS) {
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.screenshot({ path: join(process.env.GAVEL_SCREENSHOTS, 'dashboard-laptop.png'), fullPage: true });
      await page.setViewportSize({ width: 768, height: 1024 });
      await page.screenshot({ path: join(process.env.GAVEL_SCREENSHOTS, 'dashboard-tablet.png'), fullPage: true });
    }
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});

test('a backup is listed, downloaded and restored after a confirmation', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/');
    assert.equal((await page.locator('#no-backups').textContent()).trim(), 'No backups yet.');
    await page.getByRole('button', { name: 'Back up now' }).click();
    await page.waitForURL(gavel.url + '/');
    const [name] = readdirSync(join(gavel.dataDir, 'backups'));
    const row = page.locator('#backup-list tbody tr');
    assert.equal(await row.count(), 1);
    assert.match(await row.first().innerText(), new RegExp(`${name.replace('.', '\\.')}`));

    const downloading = page.waitForEvent('download');
    await page.getByRole('link', { name: `Download ${name}` }).click();
    const download = await downloading;
    assert.equal(download.suggestedFilename(), name);

    // A bidder registered after the backup is gone once it is restored.
    await page.goto(gavel.url + '/bidders');
    await page.locator('#paddle_number').fill('104');
    await page.locator('#name').fill('Ngọc Ánh Trần');
    await page.getByRole('button', { name: 'Register bidder' }).click();
    await page.waitForURL(gavel.url + '/bidders');
    await page.goto(gavel.url + '/');
    assert.equal((await page.locator('#bidder-count').textContent()).trim(), '4');

    // Dismissing the confirmation sends nothing.
    let question = '';
    page.once('dialog', (dialog) => { question = dialog.message(); dialog.dismiss(); });
    await page.getByRole('button', { name: `Restore ${name}` }).click();
    assert.match(question, new RegExp(`^Restore ${name.replace('.', '\\.')}, taken \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\?`));
    assert.equal((await page.locator('#bidder-count').textContent()).trim(), '4');

    page.once('dialog', (dialog) => dialog.accept());
    await page.getByRole('button', { name: `Restore ${name}` }).click();
    await page.waitForSelector('.alert-success');
    const message = (await page.locator('.alert-success').innerText()).trim();
    assert.match(message, new RegExp(`^Restored ${name.replace('.', '\\.')}; the state before was saved as backup_[-_0-9]+\\.db\\. Undone: 1 bidder\\.$`));
    assert.equal((await page.locator('#bidder-count').textContent()).trim(), '3');
    assert.equal(await page.locator('#backup-list tbody tr').count(), 2);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});

test('closing the night downloads one zip file and the night goes on', async () => {
  const gavel = await startGavel({ seed: true });
  const { browser, page, problems } = await openBrowser();
  try {
    // A payment: the checkout desk is at work, so the next steps name who
    // still owes and offer to close.
    await page.goto(gavel.url + '/');
    const paid = await page.request.post(gavel.url + '/checkout/1/payments', {
      form: { amount: '50', method: 'cash' },
    });
    assert.equal(paid.status(), 200);
    await page.goto(gavel.url + '/');
    const steps = (await page.locator('#next-steps li').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
    assert.equal(steps.at(-2), '2 guests still owe $1,100.00 Show who owes');
    assert.match(steps.at(-1), /^When the last guest has left, close the night: .* Close the night$/);

    const downloading = page.waitForEvent('download');
    await page.locator('#close-night').getByRole('button', { name: 'Close the night' }).click();
    const download = await downloading;
    assert.match(download.suggestedFilename(), /^gavel_close_\d{8}_\d{4}\.zip$/);
    const saved = join(gavel.dataDir, 'downloaded.zip');
    await download.saveAs(saved);
    assert.equal(readFileSync(saved).subarray(0, 2).toString(), 'PK');
    assert.deepEqual(readdirSync(join(gavel.dataDir, 'exports')).filter((f) => f.endsWith('.zip')),
      [download.suggestedFilename()]);
    // The dashboard stays as it was, ready for a late payment.
    assert.equal(page.url(), gavel.url + '/');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
