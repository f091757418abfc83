// screenshot.mjs - the README's picture of the page: the design tab for
// the example's estimate, in headless Chromium, written to
// docs/web-page.png.
//   node web/screenshot.mjs      (after scripts/build-web.sh)
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { launch, openPage, settle } from './tests/browser.mjs';
import { root, scratch } from './tests/common.mjs';

const browser = await launch(join(scratch('screenshot'), 'profile'));
try {
  const page = await openPage(browser, pathToFileURL(join(root, 'build', 'web', 'index.html')).href);
  await page.setViewport({ width: 1280, height: 800, deviceScaleFactor: 0.75 });
  await settle(page, () => page.click('#load-example'));
  await page.click('#tab-estimate');
  await settle(page, () => page.click('#run-estimate'));
  await page.click('#tab-design');
  await settle(page, () => page.click('#run-design'));
  const bottom = await page.$eval('#design-tests-chart figcaption', (e) => e.getBoundingClientRect().top + window.scrollY);
  await page.screenshot({ path: join(root, 'docs', 'web-page.png'), clip: { x: 0, y: 0, width: 1280, height: bottom }, captureBeyondViewport: true });
} finally {
  await browser.close();
}
