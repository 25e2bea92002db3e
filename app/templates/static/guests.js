// Gavel: guests suggested while a name or paddle number is typed.
//
// A text field marked data-guest-suggest becomes a combobox: as the user types,
// a list under it shows the guests that /api/guests finds (accents, case,
// punctuation and spaces make no difference), by paddle number. Down and Up
// move through the list, Enter or a click chooses a guest, Escape closes the
// list; Enter with no guest highlighted sends the form as typed, as before.
// Choosing puts the guest in the field and sends the form:
//   data-guest-suggest="name"    the guest's name (a search that finds them)
//   data-guest-suggest="paddle"  the guest's paddle number
(() => {
  const WAIT_MS = 120;  // typing pauses this long before the program is asked
  let fields = 0;

  function attach(input) {
    fields += 1;
    const listId = `guest-list-${fields}`;
    const group = input.closest('.input-group') || input;

    const list = document.createElement('ul');
    list.id = listId;
    list.className = 'list-group shadow';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Guests found');
    list.hidden = true;
    // The highlighted guest in the app's darker blue, which white text reads on.
    list.style.setProperty('--bs-list-group-active-bg', '#0a58ca');
    list.style.setProperty('--bs-list-group-active-border-color', '#0a58ca');
    Object.assign(list.style, {
      position: 'absolute', top: '0', left: '0', zIndex: '1050', maxHeight: '20rem', overflowY: 'auto',
    });
    const anchor = document.createElement('div');
    anchor.style.position = 'relative';
    anchor.append(list);
    const status = document.createElement('div');
    status.id = `${listId}-status`;
    status.className = 'visually-hidden';
    status.setAttribute('role', 'status');
    group.after(anchor, status);

    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-controls', listId);
    input.setAttribute('aria-expanded', 'false');
    input.setAttribute('autocomplete', 'off');

    let guests = [];
    let active = -1;
    let timer = 0;
    let pending = null;

    const isOpen = () => !list.hidden;
    function close() {
      list.hidden = true;
      input.setAttribute('aria-expanded', 'false');
      input.removeAttribute('aria-activedescendant');
      active = -1;
    }
    function highlight(index) {
      active = index;
      Array.from(list.children).forEach((option, i) => {
        option.setAttribute('aria-selected', i === index ? 'true' : 'false');
        option.classList.toggle('active', i === index);
      });
      if (index < 0) {
        input.removeAttribute('aria-activedescendant');
      } else {
        input.setAttribute('aria-activedescendant', list.children[index].id);
        list.children[index].scrollIntoView({ block: 'nearest' });
      }
    }
    function choose(index) {
      const guest = guests[index];
      input.value = input.dataset.guestSuggest === 'paddle' ? String(guest.paddle_number) : guest.name;
      close();
      if (input.form) input.form.requestSubmit();
    }
    function show(found) {
      guests = found;
      list.replaceChildren(...found.map((guest, i) => {
        const option = document.createElement('li');
        option.id = `${listId}-${i}`;
        option.className = 'list-group-item list-group-item-action';
        option.setAttribute('role', 'option');
        option.setAttribute('aria-selected', 'false');
        option.style.cursor = 'pointer';
        const paddle = document.createElement('span');
        paddle.className = 'fw-semibold me-2';
        paddle.textContent = `#${guest.paddle_number}`;
        option.append(paddle, ' ', guest.name);
        // The field keeps the focus while the mouse chooses.
        option.addEventListener('mousedown', (event) => event.preventDefault());
        option.addEventListener('click', () => choose(i));
        return option;
      }));
      active = -1;
      input.removeAttribute('aria-activedescendant');
      if (found.length === 0) {
        close();
        status.textContent = 'No guest found.';
        return;
      }
      list.style.width = `${group.offsetWidth}px`;
      list.hidden = false;
      input.setAttribute('aria-expanded', 'true');
      status.textContent = found.length === 1 ? '1 guest found: Down arrow to choose.'
        : `${found.length} guests found: Down arrow to choose.`;
    }
    async function ask(text) {
      if (pending) pending.abort();
      const controller = new AbortController();
      pending = controller;
      try {
        const response = await fetch(`/api/guests?q=${encodeURIComponent(text)}`,
          { headers: { Accept: 'application/json' }, signal: controller.signal });
        if (!response.ok) throw new Error(`status ${response.status}`);
        const found = await response.json();
        if (pending === controller && document.activeElement === input) show(found);
      } catch (error) {
        // Overtaken by more typing, or no answer: the field works without a list.
        if (pending === controller) close();
      }
    }

    input.addEventListener('input', () => {
      clearTimeout(timer);
      if (pending) {
        pending.abort();
        pending = null;
      }
      const text = input.value.trim();
      if (text === '') {
        guests = [];
        close();
        status.textContent = '';
        return;
      }
      timer = setTimeout(() => ask(text), WAIT_MS);
    });
    input.addEventListener('keydown', (event) => {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        if (guests.length === 0) return;
        event.preventDefault();
        if (!isOpen()) show(guests);
        const step = event.key === 'ArrowDown' ? 1 : -1;
        // Up from the first guest goes back to the text typed.
        let next = active + step;
        if (next >= guests.length) next = 0;
        if (next < -1) next = guests.length - 1;
        highlight(next);
      } else if (event.key === 'Enter') {
        if (isOpen() && active >= 0) {
          event.preventDefault();
          choose(active);
        } else {
          close();
        }
      } else if (event.key === 'Escape' && isOpen()) {
        event.preventDefault();
        event.stopPropagation();
        close();
      }
    });
    input.addEventListener('blur', close);
  }

  document.addEventListener('DOMContentLoaded', () => {
    document.querySelectorAll('input[data-guest-suggest]').forEach(attach);
  });
})();
