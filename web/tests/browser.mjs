// browser.mjs - Chromium for the page's tests and benchmark, driven over
// the DevTools protocol by puppeteer-core: the system's browser, found on
// PATH or given by $CHROMIUM (no browser is downloaded).
import { existsSync, readFileSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import puppeteer from 'puppeteer-core';

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable']) {
      const path = join(dir, name);
      if (existsSync(path)) return path;
    }
  throw new Error('no chromium on PATH: install it (scripts/install-deps.sh) or set CHROMIUM');
}

// Headless, with no background traffic (this machine has no network) and
// a profile of its own in `profileDir`. The sandbox is turned off only
// when running as root, where Chromium will not start with it.
export async function launch(profileDir) {
  const args = [
    '--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-default-apps', '--disable-extensions', '--mute-audio',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: findChromium(),
    args,
    headless: true,
    userDataDir: profileDir,
    defaultViewport: { width: 1280, height: 800 },
  });
}

// A page that records every request leaving file:, data: and blob:.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  page.outside = [];
  page.problems = [];
  page.on('request', (r) => {
    if (!/^(file|data|blob):/.test(r.url())) page.outside.push(r.url());
  });
  page.on('pageerror', (e) => page.problems.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state), { timeout: 30000 });
  return page;
}

// Runs `action` and waits until the page says the run is done or failed;
// returns that state.
export async function settle(page, action, timeout = 60000) {
  await page.evaluate(() => (document.body.dataset.state = 'waiting'));
  await action();
  await page.waitForFunction(() => ['done', 'error'].includes(document.body.dataset.state), { timeout });
  return page.evaluate(() => document.body.dataset.state);
}

// Downloads go to `dir`, each under a name of its own; download(page,
// action) runs the action and returns the file's bytes.
export async function allowDownloads(browser, dir) {
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
  return async (action) => {
    const done = new Promise((resolve, reject) => {
      const on = (e) => {
        if (e.state === 'completed') {
          cdp.off('Browser.downloadProgress', on);
          resolve(e.guid);
        } else if (e.state === 'canceled') {
          cdp.off('Browser.downloadProgress', on);
          reject(new Error('the download was canceled'));
        }
      };
      cdp.on('Browser.downloadProgress', on);
    });
    const name = new Promise((resolve) => cdp.once('Browser.downloadWillBegin', (e) => resolve(e.suggestedFilename)));
    await action();
    const guid = await done;
    return { name: await name, bytes: readFileSync(join(dir, guid)) };
  };
}

