// Finding a guest at the door in a browser: suggestions under the search and
// paddle fields of the bidders, invoices and checkout pages, chosen by keyboard
// or mouse; and a refused registration or correction that keeps what was typed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGavel, openBrowser, checkAccessibility } from './harness.mjs';

async function andLoad(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

const activeId = (page) => page.evaluate(() => document.activeElement?.id);
const flashes = async (page) => (await page.locator('.flashes .alert').allInnerTexts()).map((t) => t.trim());
const options = (page) => page.getByRole('listbox', { name: 'Guests found' }).getByRole('option');

// Types `text` into the field with `id` and waits for the suggestions shown.
async function suggest(page, id, text) {
  await page.locator(`#${id}`).fill('');
  await page.locator(`#${id}`).fill(text);
  await page.getByRole('listbox', { name: 'Guests found' }).waitFor();
  return options(page).allInnerTexts();
}

const guests = [
  ['3', 'Marie Côté'], ['7', "Seán O'Brien"], ['12', 'Γιώργος Παπαδόπουλος'], ['15', 'Nguyễn Thị Minh Khai'],
  ['21', 'Иван Петров'], ['30', '王秀英'], ['110', 'Jean-Luc Lefèvre'],
];

test('suggestions find guests whatever their accents, and choosing one opens them', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    for (const [paddle, name] of guests) {
      const answer = await page.request.post(gavel.url + '/bidders', { form: { paddle_number: paddle, name } });
      assert.equal(answer.status(), 200);
    }
    // The Greek guest has won a lot, so has an account at checkout.
    await page.request.post(gavel.url + '/clerking',
      { form: { lot_number: '1', description: 'Icon', winning_bid_amount: '80', paddle_number: '12' } });

    // Bidders: the list under the search field as it is typed, chosen from
    // the keyboard.
    await page.goto(gavel.url + '/bidders');
    const search = page.getByRole('combobox', { name: 'Search by name or paddle number' });
    await search.click();
    const answered = page.waitForResponse((response) => response.url().endsWith('/api/guests?q=cote'));
    await page.keyboard.type('cote', { delay: 200 });
    await answered;
    await page.getByRole('listbox', { name: 'Guests found' }).waitFor();
    assert.deepEqual(await options(page).allInnerTexts(), ['#3 Marie Côté']);
    assert.equal(await search.getAttribute('aria-expanded'), 'true');
    await checkAccessibility(page);
    await page.keyboard.press('ArrowDown');
    const first = options(page).first();
    assert.equal(await first.getAttribute('aria-selected'), 'true');
    assert.equal(await search.getAttribute('aria-activedescendant'), await first.getAttribute('id'));
    await checkAccessibility(page);
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.equal(new URL(page.url()).searchParams.get('q'), 'Marie Côté');
    assert.deepEqual(await page.locator('#bidder-table tbody tr').evaluateAll((trs) => trs.map((tr) => tr.dataset.paddle)), ['3']);

    // Escape closes the list; Up from the first guest goes back to the text.
    assert.deepEqual(await suggest(page, 'q', 'obrien'), ["#7 Seán O'Brien"]);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.equal(await search.getAttribute('aria-activedescendant'), null);
    await page.keyboard.press('Escape');
    assert.equal(await search.getAttribute('aria-expanded'), 'false');
    assert.equal(await options(page).count(), 0);

    // The paddle's digits, and nothing listed for what finds nobody.
    assert.deepEqual(await suggest(page, 'q', '1'),
      ['#12 Γιώργος Παπαδόπουλος', '#15 Nguyễn Thị Minh Khai', '#21 Иван Петров', '#110 Jean-Luc Lefèvre']);
    await page.locator('#q').fill('zzz');
    await page.getByRole('status').filter({ hasText: 'No guest found.' }).waitFor({ state: 'attached' });
    assert.equal(await search.getAttribute('aria-expanded'), 'false');

    // Invoices: unaccented Vietnamese, chosen with the mouse.
    await page.goto(gavel.url + '/invoices');
    assert.deepEqual(await suggest(page, 'q', 'nguyen thi'), ['#15 Nguyễn Thị Minh Khai']);
    await andLoad(page, () => options(page).first().click());
    assert.equal(new URL(page.url()).searchParams.get('q'), 'Nguyễn Thị Minh Khai');
    assert.match(await page.locator('#found-table').innerText(), /15\s+Nguyễn Thị Minh Khai/);

    // Checkout: unaccented Greek in the paddle field opens the account.
    await page.goto(gavel.url + '/checkout');
    assert.equal(await activeId(page), 'paddle');
    assert.deepEqual(await suggest(page, 'paddle', 'Γιωργος'), ['#12 Γιώργος Παπαδόπουλος']);
    await page.keyboard.press('ArrowDown');
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.equal(new URL(page.url()).searchParams.get('paddle'), '12');
    assert.match(await page.locator('#account-heading').innerText(), /Paddle #12 · Γιώργος Παπαδόπουλος/);

    // With no guest highlighted, Enter sends the paddle as typed, as before.
    await page.locator('#paddle').focus();
    await suggest(page, 'paddle', '3');
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.equal(new URL(page.url()).searchParams.get('paddle'), '3');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});

test('a refused registration or correction keeps what was typed, out of the address', async () => {
  const gavel = await startGavel();
  const { browser, page, problems } = await openBrowser();
  try {
    await page.request.post(gavel.url + '/bidders', { form: { paddle_number: '12', name: 'Grace Hopper' } });

    // A taken paddle: the message, and the form as typed.
    await page.goto(gavel.url + '/bidders');
    await page.keyboard.type('12');
    await page.keyboard.press('Tab');
    await page.keyboard.type("Áine Ní Bhriain");
    await page.keyboard.press('Tab');
    await page.keyboard.type('555-0199');
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Paddle number 12 is already taken.']);
    assert.equal(page.url(), gavel.url + '/bidders');
    assert.equal(await page.locator('#paddle_number').inputValue(), '12');
    assert.equal(await page.locator('#name').inputValue(), 'Áine Ní Bhriain');
    assert.equal(await page.locator('#phone').inputValue(), '555-0199');
    // The cursor is on the paddle, selected: typing another number fixes it.
    assert.equal(await activeId(page), 'paddle_number');
    await page.keyboard.type('13');
    await andLoad(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(await flashes(page), ['Bidder Áine Ní Bhriain (Paddle #13) registered successfully!']);

    // The correction page opens in the name field; a refusal keeps the typed
    // name and phone in the form, not in the address.
    const edit = page.locator('#bidder-table tr[data-paddle="13"]').getByRole('link', { name: /^Edit/ });
    await andLoad(page, () => edit.click());
    const editUrl = page.url();
    assert.equal(await activeId(page), 'name');
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.type('Áine Ní Bhriain-Walsh');
    await page.locator('#phone').fill('555-0100');
    await page.locator('#paddle_number').fill('12');
    await andLoad(page, () => page.getByRole('button', { name: 'Save changes' }).click());
    assert.deepEqual(await flashes(page), ['Paddle number 12 is already taken.']);
    assert.equal(page.url(), editUrl);
    assert.equal(new URL(page.url()).search, '');
    assert.equal(await page.locator('#name').inputValue(), 'Áine Ní Bhriain-Walsh');
    assert.equal(await page.locator('#phone').inputValue(), '555-0100');
    assert.equal(await page.locator('#paddle_number').inputValue(), '12');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await gavel.stop();
  }
});
