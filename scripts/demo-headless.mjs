// The demo without a display: opens the program under the X server it is given, with the environment it
// was given (the demo's HOME and XDG folders), waits until the tool list is drawn and saves a
// screenshot. In the Mac view it then installs one tool through the window, as a person would: clears
// the selection, ticks the tool, presses "Install selected", and saves a screenshot mid-download and
// one once the list shows the tool installed.
//   node scripts/demo-headless.mjs PROGRAM OUT_DIR mac|linux
import { startSession } from '../tests/e2e/webdriver.mjs';

const [program, outDir, view] = process.argv.slice(2);
const tool = 'vantor';
const session = await startSession({ binary: program });

// The window as the person sees it, saved as NAME.png in the output folder.
const save = (name) => session.screenshot(name, outDir);

// The card of `tool` as the page shows it, and whether the page is busy. A function body for waitFor.
const look = (test) => `const card = document.querySelector('#list li.card[data-id="${tool}"]');
  if (!card) return null;
  const seen = { state: card.dataset.state, badge: card.querySelector('.badge').textContent,
                 note: card.querySelector('.note')?.textContent ?? null,
                 progress: card.querySelector('.bar-label')?.textContent ?? null,
                 percent: Number(card.querySelector('.bar[aria-valuenow]')?.getAttribute('aria-valuenow') ?? -1),
                 busy: !!document.querySelector('[data-busy]') };
  return seen.state === 'failed' || (${test}) ? seen : null;`;

function mustNotFail(seen) {
  if (seen.state === 'failed') throw new Error(`The install of ${tool} failed: ${seen.note}`);
  return seen;
}

try {
  const cards = await session.waitFor(
    `const cards = document.querySelectorAll('#list li.card');
     return cards.length > 0 && !document.body.querySelector('[data-busy]') ? cards.length : 0;`,
    { timeout: 60000 },
  );
  await new Promise((resolve) => setTimeout(resolve, 500));
  console.log(`The window lists ${cards} tools; screenshot saved to ${await save('window')}`);

  if (view === 'mac') {
    if ((await session.execute(`return document.getElementById('select-all').textContent;`)) === 'Clear selection') {
      await session.click(await session.find('#select-all'));
    }
    await session.click(await session.find(`li.card[data-id="${tool}"] .pick`));
    await session.click(await session.find('#go'));
    // Mid-download: the bar is between a tenth and nine tenths full.
    const downloading = mustNotFail(
      await session.waitFor(look('seen.percent >= 10 && seen.percent <= 90'), { timeout: 60000 }),
    );
    console.log(`Downloading: ${downloading.progress}; screenshot saved to ${await save('downloading')}`);
    const installed = mustNotFail(
      await session.waitFor(look(`seen.state === 'up_to_date' && !seen.busy`), { timeout: 120000 }),
    );
    await new Promise((resolve) => setTimeout(resolve, 500));
    const status = await session.execute(`return document.getElementById('msg').textContent;`);
    console.log(`${installed.badge}: ${status}; screenshot saved to ${await save('installed')}`);
  }
} finally {
  await session.end();
}
