// The door before the doors open: the guest list of 300 is imported from the
// spreadsheet, a walk-in registers with the suggested paddle number, and a
// misspelt name is corrected.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const flashes = async (page) => (await page.locator('.flashes .alert').allInnerTexts()).map((t) => t.trim());

// 300 guests with names in several scripts, some with commas and quotes, as a
// spreadsheet saves them: byte-order mark, semicolons, CRLF.
function guestList() {
  const given = ['Νίκος', 'Ελένη', 'Nguyễn Thị', 'Trần Văn', 'Анна', 'Дмитрий', 'Adébáyọ̀', 'Margaret', 'Søren', 'José'];
  const family = ['Παπαδόπουλος', 'Οικονόμου', 'Minh', 'Hùng', 'Иванова', 'Смирнов', 'Ọlọ́runfẹ́mi', 'Okafor, Jr.', 'Kierkegaard', 'O\'Brien "Joe"'];
  const quote = (text) => (/[;"\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text);
  const lines = ['Paddle Number;Name;Phone'];
  for (let paddle = 1; paddle <= 300; paddle++) {
    const name = `${given[paddle % 10]} ${family[(paddle * 7) % 10]}`;
    const phone = paddle % 3 === 0 ? `+30 210 555 ${String(paddle).padStart(4, '0')}` : '';
    lines.push([String(paddle), quote(name), phone].join(';'));
  }
  return Buffer.from('\uFEFF' + lines.join('\r\n') + '\r\n', 'utf8');
}

test('300 guests are imported, then a walk-in takes the suggested paddle', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    await page.goto(gavel.url + '/bidders');
    assert.equal(await page.locator('#paddle_number').inputValue(), '1', 'an empty registry starts at 1');

    // A file over 1 MiB is refused before it is sent.
    await page.locator('#guest_file').setInputFiles({ name: 'huge.csv', mimeType: 'text/csv', buffer: Buffer.alloc(1100000, 'a') });
    await page.getByRole('button', { name: 'Preview the import' }).click();
    assert.match(await page.locator('#import-too-large').innerText(), /“huge\.csv” is larger than 1 MiB/);
    assert.equal(new URL(page.url()).pathname, '/bidders');

    await page.locator('#guest_file').setInputFiles({ name: 'guests.csv', mimeType: 'text/csv', buffer: guestList() });
    await andLoad(page, () => page.getByRole('button', { name: 'Preview the import' }).click());
    assert.match(new URL(page.url()).pathname, /^\/bidders\/import\/\d+$/);
    assert.match(await page.locator('#import-summary').innerText(), /From “guests\.csv”: 300 guests to add\./);
    assert.equal(await page.locator('#accepted-table tbody tr').count(), 300);
    assert.equal(await page.locator('#refused-table').count(), 0);
    assert.match(await page.locator('#accepted-table tr[data-row="8"]').innerText(), /7\s+Margaret O'Brien "Joe"/);

    await andLoad(page, () => page.getByRole('button', { name: 'Register 300 guests' }).click());
    assert.deepEqual(await flashes(page), ['Imported 300 guests from “guests.csv”.']);
    assert.match(await page.locator('#bidder-count').innerText(), /300 registered bidders/);
    assert.match(await page.locator('#bidder-table tr[data-paddle="1"]').innerText(), /Ελένη Okafor, Jr\./);

    // The walk-in: the suggested number is selected; Tab keeps it.
    const paddle = page.locator('#paddle_number');
    assert.equal(await paddle.inputValue(), '301');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'paddle_number');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Ngozi Adichie');
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Bidder Ngozi Adichie (Paddle #301) registered successfully!']);
    assert.equal(await paddle.inputValue(), '302', 'the next walk-in is offered the next number');

    // A misspelt name is corrected from its row.
    await andLoad(page, () => page.getByRole('link', { name: 'Edit bidder Ngozi Adichie (Paddle #301)' }).click());
    await page.getByLabel('Name').fill('Chimamanda Ngozi Adichie');
    await andLoad(page, () => page.getByRole('button', { name: 'Save changes' }).click());
    assert.deepEqual(await flashes(page), ['Bidder Chimamanda Ngozi Adichie (Paddle #301) updated.']);
    assert.match(await page.locator('#bidder-table tr[data-paddle="301"]').innerText(), /Chimamanda Ngozi Adichie/);

    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
