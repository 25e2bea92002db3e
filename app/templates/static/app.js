// Gavel: behaviour shared by every page. Page-specific scripts live in their templates.
document.addEventListener('DOMContentLoaded', () => {
  // Buttons or forms marked data-confirm ask before they send.
  document.querySelectorAll('form[data-confirm]').forEach((form) => {
    form.addEventListener('submit', (event) => {
      if (!window.confirm(form.dataset.confirm)) event.preventDefault();
    });
  });
});
