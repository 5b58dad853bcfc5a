import { describe, expect, it } from 'vitest';
import { CANDIDATES, sampleRun } from './fixtures';
import { openPage, screenshot, useSuite } from './harness';

const suite = useSuite();
const LATEST = '/home/steve/.minecraft/logs/latest.log';

describe('window layout', () => {
  it.each([
    [860, 816],
    [1180, 1136],
    [1300, 1160],
  ])('at %i px wide the tab column is %i px wide and centred', async (width, column) => {
    const { page, problems } = await openPage(suite, {
      width,
      height: 800,
      scenario: { candidates: CANDIDATES.slice(0, 1), runs: { [LATEST]: sampleRun(LATEST) } },
    });
    const measure = () =>
      page.evaluate(() => {
        const content = document.querySelector('.kvt-content') as HTMLElement;
        const panel = content.querySelector('.kvt-panel') as HTMLElement;
        const box = panel.getBoundingClientRect();
        const scrollbar = content.offsetWidth - content.clientWidth;
        return { width: box.width, scrollbar, left: box.left, right: content.clientWidth - box.right };
      });
    const empty = await measure();
    expect(empty.width + empty.scrollbar, `${width}`).toBe(column);
    expect(Math.abs(empty.left - empty.right), `${width} centred`).toBeLessThanOrEqual(1);
    await screenshot(page, `layout-empty-${width}`);

    await page.getByRole('button', { name: 'Import logs' }).click();
    await screenshot(page, `import-dialog-${width}`);
    await page.locator('.kvt-modal .kvt-button-primary').click();
    await expect.poll(() => page.locator('.kvt-finding').count()).toBe(3);
    const loaded = await measure();
    expect(loaded.width + loaded.scrollbar, `${width} with a run`).toBe(column);
    await screenshot(page, `layout-run-${width}`);
    expect(problems).toEqual([]);
  });

  it('scrolls only the content region, at the minimum window size', async () => {
    const { page, problems } = await openPage(suite, {
      width: 860,
      height: 560,
      scenario: { candidates: CANDIDATES.slice(0, 1), runs: { [LATEST]: sampleRun(LATEST) } },
    });
    await page.getByRole('button', { name: 'Import logs' }).click();
    await page.locator('.kvt-modal .kvt-button-primary').click();
    await expect.poll(() => page.locator('.kvt-finding').count()).toBe(3);
    const before = await page.locator('.kvt-statusbar').boundingBox();
    await page.locator('.kvt-content').evaluate((content) => content.scrollTo(0, 10_000));
    const after = await page.evaluate(() => ({
      contentScrolled: document.querySelector('.kvt-content')!.scrollTop > 0,
      pageScrolled: window.scrollY,
      header: document.querySelector('.kvt-header')!.getBoundingClientRect().top,
    }));
    expect(after).toEqual({ contentScrolled: true, pageScrolled: 0, header: 0 });
    expect(await page.locator('.kvt-statusbar').boundingBox()).toEqual(before);
    expect(before!.y + before!.height).toBe(560);
    await screenshot(page, 'layout-scrolled-860x560');
    expect(problems).toEqual([]);
  });

  it('switches tabs on click and keeps the context menu away', async () => {
    const { page, problems } = await openPage(suite, { scenario: { candidates: [], runs: {} } });
    const tabs = page.getByRole('tab');
    expect(await tabs.allTextContents()).toEqual(['Overview', 'Frequent messages', 'Conflicts', 'Mods', 'Review', 'History']);
    await tabs.nth(4).click();
    expect(await tabs.evaluateAll((all) => all.map((tab) => tab.getAttribute('aria-selected')))).toEqual([
      'false',
      'false',
      'false',
      'false',
      'true',
      'false',
    ]);
    expect(await page.locator('.kvt-content .kvt-card-title').textContent()).toBe('Review');
    await tabs.nth(0).click();
    expect(await page.locator('.kvt-card-title').textContent()).toBe('Overview');

    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('.kvt-empty')!.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
    expect(problems).toEqual([]);
  });
});
