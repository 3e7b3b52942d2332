// The demo without a display: opens the program under the X server it is given, waits until the tool
// list is drawn, and saves a screenshot of the window.
//   node scripts/demo-headless.mjs SCREENSHOT.png DATA_HOME
import { writeFileSync } from 'node:fs';
import { startSession } from '../tests/e2e/webdriver.mjs';

const [screenshot, dataHome] = process.argv.slice(2);
const session = await startSession({ env: { XDG_DATA_HOME: dataHome } });
try {
  const cards = await session.waitFor(
    `const cards = document.querySelectorAll('#list li.card');
     return cards.length > 0 && !document.body.querySelector('[data-busy]') ? cards.length : 0;`,
    { timeout: 60000 },
  );
  await new Promise((resolve) => setTimeout(resolve, 500));
  writeFileSync(screenshot, Buffer.from(await session.command('GET', '/screenshot'), 'base64'));
  console.log(`The window lists ${cards} tools; screenshot saved to ${screenshot}`);
} finally {
  await session.end();
}
