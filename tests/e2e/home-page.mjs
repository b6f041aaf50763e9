// Steps on the shipped launcher's home and settings pages shared by the
// real-app home tests.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './harness.mjs';

export const value = async (main, expr) => (await main.eval(expr)).value;
export const face = (main) => value(main, `document.querySelector('[data-testid="launcher"]')?.dataset.face ?? null`);
export const press = (main) => main.eval(`document.querySelector('[data-testid="home-action"]').click()`);
export const homeView = (main) => until(async () => (await face(main)) === 'launcher' &&
  value(main, `!!document.querySelector('[data-testid="home-view"]')`), 'the home view');
const tab = (main, id) => main.eval(`document.querySelector('[data-testid="tab-strip"] [data-tab="${id}"]').click()`);

// Saves another game folder on the settings page and returns home; `home`
// is the test's home folder (makeHome), whose settings file is watched.
export async function useFolder(main, home, folder) {
  await tab(main, 'settings');
  await until(async () => value(main, `!!document.querySelector('[data-testid="settings-page"]')`), 'the settings page');
  // Typed as the page's own input handling sees it.
  await main.eval(`(() => {
    const el = document.getElementById('settings-game-path');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(folder)});
    el.dispatchEvent(new Event('input', { bubbles: true }));
  })()`);
  await main.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Save Changes')).click()`);
  await until(async () => JSON.parse(readFileSync(join(home.appData, 'settings.json'), 'utf8')).game_path === folder, 'the folder saved');
  await tab(main, 'home');
}
