// Gavel: behaviour shared by every page. Page-specific scripts live in their templates.
document.addEventListener('DOMContentLoaded', () => {
  // Buttons or forms marked data-confirm ask before they send.
  document.querySelectorAll('form[data-confirm]').forEach((form) => {
    form.addEventListener('submit', (event) => {
      if (!window.confirm(form.dataset.confirm)) event.preventDefault();
    });
  });
});

// A button marked data-print prints the page; a <time id="printed-at"> on it
// then says when it was printed, not when the page was opened.
document.addEventListener('click', (event) => {
  if (event.target.closest('[data-print]')) window.print();
});
window.addEventListener('beforeprint', () => {
  const printedAt = document.getElementById('printed-at');
  if (!printedAt) return;
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  printedAt.textContent = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} `
    + `${two(now.getHours())}:${two(now.getMinutes())}`;
  printedAt.dateTime = now.toISOString();
});

// A barcode scanner types like a keyboard: a paddle card's code ("P104") or a
// bid sheet's ("L12"), then Enter. A field marked data-scan="paddle" or
// data-scan="lot" turns the code of its kind into the number as it arrives,
// before the page's own scripts see the keystroke, so look-ups and the server
// get the number; the other kind's code holds the form back with a message
// naming what to scan.
(() => {
  const refusals = {
    paddle: (number) => `That is lot ${number}'s code: scan the paddle card.`,
    lot: (number) => `That is paddle ${number}'s code: scan the bid sheet.`,
  };
  function readScan(field) {
    const kind = field.dataset.scan;
    const code = /^\s*([PpLl])([0-9]+)\s*$/.exec(field.value);
    let refusal = '';
    if (code && refusals[kind]) {
      const paddleCode = code[1].toUpperCase() === 'P';
      if (paddleCode === (kind === 'paddle')) field.value = code[2];
      else refusal = refusals[kind](BigInt(code[2]).toString());
    }
    field.setCustomValidity(refusal);
  }
  document.addEventListener('input', (event) => {
    if (event.target instanceof HTMLInputElement && event.target.dataset.scan) readScan(event.target);
  }, true);
  // A page's script may fill a field itself (a sale brought back to correct):
  // the fields are read again just before their form is sent.
  const readForm = (event) => {
    const form = event.target.form;
    if (form) form.querySelectorAll('input[data-scan]').forEach(readScan);
  };
  document.addEventListener('keydown', (event) => { if (event.key === 'Enter') readForm(event); }, true);
  document.addEventListener('click', readForm, true);
})();
