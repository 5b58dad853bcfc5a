import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { screenshot, useSuite } from './harness';
import { longTextRun, openWithRun } from './tabFixtures';

const suite = useSuite();
const LATEST = '/home/steve/.minecraft/logs/latest.log';

/**
 * What breaks the layout of the shown tab: an element that reaches past its card (samples and code
 * blocks cut or scroll inside themselves and are not looked into), a code block that scrolls sideways
 * instead of wrapping, neighbours in a row that overlap, and a content region that scrolls sideways.
 */
function layoutFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const name = (element: Element) => `${element.tagName.toLowerCase()}.${element.className}`;
    const content = document.querySelector('.kvt-content')!;
    if (content.scrollWidth > content.clientWidth) faults.push(`content scrolls sideways: ${content.scrollWidth}`);
    for (const card of document.querySelectorAll('.kvt-content .kvt-card')) {
      const bounds = card.getBoundingClientRect();
      for (const element of card.querySelectorAll('*')) {
        if (element.closest('.kvt-sample, .kvt-code') !== element && element.closest('.kvt-sample, .kvt-code')) continue;
        const box = element.getBoundingClientRect();
        if (box.left < bounds.left - 0.5 || box.right > bounds.right + 0.5) faults.push(`${name(element)} leaves its card`);
      }
    }
    for (const code of document.querySelectorAll('.kvt-content .kvt-code')) {
      if (code.scrollWidth > code.clientWidth) faults.push(`${name(code)} scrolls sideways`);
    }
    const rows = document.querySelectorAll('.kvt-finding-head, .kvt-review-title, .kvt-review-reasons > li, .kvt-filter-row, tr');
    for (const row of rows) {
      const boxes = [...row.children].map((child) => child.getBoundingClientRect());
      boxes.forEach((a, i) =>
        boxes.slice(i + 1).forEach((b) => {
          const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
          if (overlap) faults.push(`${name(row)} children overlap`);
        }),
      );
    }
    return faults;
  });
}

describe('the tabs with long texts', () => {
  it.each([860, 1300])('at %i px wide keep everything inside its card', async (width) => {
    const { page, problems } = await openWithRun(suite, longTextRun(LATEST), { width, height: 800 });
    for (const [tab, slug] of [
      ['Frequent messages', 'frequent'],
      ['Conflicts', 'conflicts'],
      ['Mods', 'mods'],
      ['Review', 'review'],
    ]) {
      await page.getByRole('tab', { name: tab }).click();
      await expect.poll(() => page.locator('.kvt-content .kvt-card').count(), { message: tab }).toBeGreaterThan(0);
      expect(await layoutFaults(page), `${tab} at ${width}`).toEqual([]);
      await screenshot(page, `layout-${slug}-${width}`);
    }
    expect(problems).toEqual([]);
  });
});
