// Cancelling an install from the page: the dock's "Cancel" for all of it and each queued or
// downloading card's own control, reached by keyboard and by name; what a cancelled card and the
// status line show, and a second press installing the cancelled tools again.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { app, cards, idle, openPage, snapshot, useBrowser } from './harness.mjs';

const env = useBrowser();
const MB = 1048576;
const CLEAN = { errors: [], problems: [], foreign: [] };

const TOOLS = [
  app({ id: 'vantor', name: 'Vantor', size: 3 * MB }),
  app({ id: 'mellic', name: 'Mellic', size: 1 * MB }),
  app({ id: 'orlend', name: 'Orlend', size: 2 * MB }),
];
const cancelled = (id, name) => ({ id, ok: false, outcome: 'cancelled', message: `The install of ${name} was cancelled. Nothing was changed.` });
const MELLIC = { id: 'mellic', ok: true, outcome: 'installed', message: 'Mellic 1.2.0 is installed.' };

// Each card's own cancel control as a person reaches it: its text, its name, whether it can be pressed.
function cancelControls(page) {
  return page.$$eval('#list .card', (items) => items.map((c) => {
    const control = c.querySelector('.status button.cancel');
    return [c.dataset.id, control ? [control.textContent, control.getAttribute('aria-label'), !control.disabled] : null];
  }));
}

function dockCancel(page) {
  return page.evaluate(() => {
    const control = document.getElementById('cancel-all');
    return { hidden: control.hidden, enabled: !control.disabled, text: control.textContent };
  });
}

describe('cancelling an install', () => {
  test('one card or the whole batch, by keyboard; cancelled cards keep their tick and install again', async () => {
    const s = await openPage(env, {
      get_state: [{ value: snapshot(TOOLS) }], install: [{ hold: true }], cancel_install: [{ value: null }],
    });
    const { page, fake } = s;
    await idle(page);
    assert.deepEqual(await dockCancel(page), { hidden: true, enabled: false, text: 'Cancel' });
    assert.deepEqual(await cancelControls(page), [['vantor', null], ['mellic', null], ['orlend', null]]);
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);

    // Every queued card offers its own cancel, and the dock offers "Cancel".
    assert.deepEqual(await dockCancel(page), { hidden: false, enabled: true, text: 'Cancel' });
    const offered = (name) => ['Cancel', 'Cancel the install of ' + name, true];
    assert.deepEqual(await cancelControls(page), [['vantor', offered('Vantor')], ['mellic', offered('Mellic')], ['orlend', offered('Orlend')]]);
    // A tool being checked or placed can no longer be cancelled; one downloading still can.
    await fake.emit('install-phase', { id: 'vantor', phase: 'downloading 1048576 3145728' });
    await fake.emit('install-phase', { id: 'mellic', phase: 'verifying' });
    assert.deepEqual(await cancelControls(page), [['vantor', offered('Vantor')], ['mellic', null], ['orlend', offered('Orlend')]]);
    // Screen readers find it by its name, in the card's status column, after the bar.
    const named = page.getByRole('button', { name: 'Cancel the install of Vantor', exact: true });
    assert.equal(await named.count(), 1);
    assert.deepEqual(await page.$eval('#list .card[data-id="vantor"] .status', (column) => [...column.children].map((c) => c.className)),
      ['badge busy', 'prog', 'link cancel']);

    // The keyboard reaches every control: Tab from the top of the page meets each card's cancel in
    // list order, then the dock's; Enter presses the first.
    await page.evaluate(() => document.activeElement && /** @type {HTMLElement} */ (document.activeElement).blur());
    const met = [];
    for (let step = 0; step < 12 && !met.includes('cancel-all'); step += 1) {
      await page.keyboard.press('Tab');
      met.push(await page.evaluate(() => document.activeElement.getAttribute('aria-label') || document.activeElement.id));
    }
    assert.deepEqual(met.filter((name) => name.startsWith('Cancel') || name === 'cancel-all'),
      ['Cancel the install of Vantor', 'Cancel the install of Orlend', 'cancel-all']);
    await page.focus('#list .card[data-id="vantor"] .cancel');
    await page.keyboard.press('Enter');
    assert.deepEqual((await fake.calls('cancel_install')).map((c) => c.args), [{ id: 'vantor' }]);
    assert.deepEqual((await cancelControls(page))[0], ['vantor', ['Cancelling…', 'Cancel the install of Vantor', false]]);
    // A progress tick leaves the pressed control as it is.
    await fake.emit('install-phase', { id: 'vantor', phase: 'downloading 2097152 3145728' });
    assert.deepEqual((await cancelControls(page))[0], ['vantor', ['Cancelling…', 'Cancel the install of Vantor', false]]);

    await fake.emit('install-result', cancelled('vantor', 'Vantor'));
    await fake.emit('install-result', MELLIC);
    let shown = await cards(page);
    assert.deepEqual([shown[0].badge, shown[0].ticked, shown[0].state], ['Cancelled', true, 'cancelled']);
    assert.equal(await page.$eval('#list .card[data-id="vantor"] .badge', (b) => b.className), 'badge plain');

    // The dock's Cancel, by keyboard, asks for all of the install.
    await page.focus('#cancel-all');
    await page.keyboard.press('Space');
    assert.deepEqual((await fake.calls('cancel_install')).map((c) => c.args), [{ id: 'vantor' }, {}]);
    assert.deepEqual(await dockCancel(page), { hidden: false, enabled: false, text: 'Cancel' });
    assert.deepEqual((await cancelControls(page))[2], ['orlend', ['Cancelling…', 'Cancel the install of Orlend', false]]);
    await fake.emit('install-result', cancelled('orlend', 'Orlend'));

    await fake.release('install', { value: [cancelled('vantor', 'Vantor'), MELLIC, cancelled('orlend', 'Orlend')] });
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 2);
    await idle(page);
    assert.deepEqual(await page.$$eval('#msg .msg-line', (l) => l.map((x) => [x.className, x.textContent])), [
      ['msg-line ok', 'Mellic 1.2.0 is installed.'],
      ['msg-line plain', 'Cancelled: Vantor, Orlend. Nothing was changed for them.'],
    ]);
    shown = await cards(page);
    assert.deepEqual(shown.map((c) => [c.id, c.badge, c.ticked, c.enabled]), [
      ['vantor', 'Cancelled', true, true], ['mellic', 'Installed just now', false, true], ['orlend', 'Cancelled', true, true]]);
    assert.deepEqual(await dockCancel(page), { hidden: true, enabled: false, text: 'Cancel' });
    assert.equal(await page.textContent('#dock-text'), '2 selected, 5.0 MB to download');

    // A second press installs the cancelled tools again.
    await fake.set('install', [{ value: [] }]);
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'install').length === 2);
    assert.deepEqual((await fake.calls('install')).map((c) => c.args)[1], { ids: ['vantor', 'orlend'] });
    assert.deepEqual(await s.close(), CLEAN);
  });
});
