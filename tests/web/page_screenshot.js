// Takes docs/screenshots/browser.png: the page in headless Chromium at 1400 × 1100, the title
// enlarged twice. Usage: node tests/web/page_screenshot.js PAGE_FOLDER OUTPUT.png
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [pageFolder, output] = process.argv.slice(2).map((p) => path.resolve(p));
(async () => {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png' };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://x').pathname;
    const file = path.join(pageFolder, path.normalize(url === '/' ? '/index.html' : url));
    fs.readFile(file, (error, bytes) => {
      response.writeHead(error ? 404 : 200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      response.end(error ? undefined : bytes);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tumblerun-shot-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true, userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1100 });
  await page.goto('http://127.0.0.1:' + server.address().port + '/index.html', { waitUntil: 'load' });
  await page.waitForFunction(() => window.Module && Module.tumblerun && Module.tumblerun.presents >= 90, { timeout: 30000 });
  await page.screenshot({ path: output });
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
})();
