// Organisation names of 80 characters, as organisers really type them, and a
// way to store one: the pages' layout must hold whatever the name's length.
import assert from 'node:assert/strict';

export const longNames = [
  'Hội Bảo trợ Bệnh nhân Nghèo và Trẻ em Mồ côi Thành phố Hồ Chí Minh và Bình Dương',
  'Σύλλογος Φίλων και Εθελοντών του Παιδιατρικού Νοσοκομείου Αθηνών «Η Αγία Σοφία».',
  // Capitals are the widest letters; a word this long has nowhere to break.
  'WOMEN’S MEMORIAL HOSPITAL AUXILIARY & MOUNTAIN WOMBAT WILDLIFE WELFARE MOVEMENTS',
  'Donaudampfschifffahrtselektrizitätenhauptbetriebswerkbauunterbeamtengesellschaft',
];
for (const name of longNames) assert.equal([...name].length, 80, name);

// Sends a form from the page, as its own form would; resolves to the answer's status.
export function post(page, path, fields) {
  return page.evaluate(([to, body]) => fetch(to, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(body).toString(),
  }).then((answer) => answer.status), [path, fields]);
}

export async function setOrganizationName(page, url, name, currencySymbol = '$') {
  const status = await post(page, url + '/settings',
    { organization_name: name, tax_rate_percent: '0', currency_symbol: currencySymbol });
  assert.equal(status, 200, `settings saved for ${name}`);
}
