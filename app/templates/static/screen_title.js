// The projector pages' title: the organisation's name is shown whole. A long
// one shrinks until it fits two lines' height at the usual size, its words
// kept whole; only a name too long even for the smallest size breaks inside
// its words.
function fitScreenTitle(title) {
  const fontSize = (element) => parseFloat(getComputedStyle(element).fontSize);
  title.style.fontSize = '';
  title.style.overflowWrap = 'normal';
  const room = 2 * parseFloat(getComputedStyle(title).lineHeight) + 1;
  const fits = () => title.scrollWidth <= title.clientWidth && title.offsetHeight <= room;
  if (fits()) return;
  let low = 10;
  let high = fontSize(title);
  for (let i = 0; i < 12; i += 1) {
    const size = (low + high) / 2;
    title.style.fontSize = size + 'px';
    if (fits()) low = size; else high = size;
  }
  title.style.fontSize = Math.floor(low) + 'px';
  if (!fits()) title.style.overflowWrap = '';
}
