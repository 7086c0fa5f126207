// What the page's tests, its screenshot and its budgets share: a local server for the built page
// and Debian's Chromium, never a downloaded one, started the same way each time.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');
const zlib = require('zlib');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png',
                '.webmanifest': 'application/manifest+json' };

// Serves pageFolder at / and, when sourceFolder is given, its tests/data at /test-data/, on a free
// port of 127.0.0.1. Resolves to the listening server. A test may serve another folder from then
// on (server.pageFolder), or be a network that is down (server.offline: every connection drops).
function servePage(pageFolder, sourceFolder) {
  const server = http.createServer((request, response) => {
    if (server.offline) {
      request.socket.destroy();
      return;
    }
    const url = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = sourceFolder && url.startsWith('/test-data/')
      ? path.join(sourceFolder, 'tests/data', path.basename(url))
      : path.join(server.pageFolder, path.normalize(url === '/' ? '/index.html' : url));
    fs.readFile(file, (error, bytes) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      response.end(bytes);
    });
  });
  server.pageFolder = pageFolder;
  server.offline = false;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Headless Chromium with its profile in `profile` and nothing of its own going to the network.
// Its sandbox stays on except as root, where Chromium will not start with it (CI, containers).
function launchChromium(profile, extraArgs = []) {
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: [...(asRoot ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extraArgs],
  });
}

// What a page that has shown its first title frame downloaded before it: the page itself and
// every file whose response had ended by then, as [name, bytes, bytes gzip -9 would send], from
// the files in pageFolder. The page's times are its own (Resource Timing).
async function downloadedBeforeTitle(page, pageFolder) {
  const names = await page.evaluate(() => {
    const title = Module.tumblerun.drawTimes[2];
    const entries = [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')];
    return entries.filter((entry) => entry.responseEnd <= title).map((entry) => new URL(entry.name).pathname);
  });
  return [...new Set(names)].sort().map((name) => {
    const bytes = fs.readFileSync(path.join(pageFolder, name === '/' ? 'index.html' : name));
    return [name, bytes.length, zlib.gzipSync(bytes, { level: 9 }).length];
  });
}

// Every file of the page, which a first visit downloads in all (the offline copy takes each).
function wholePageBytes(folder) {
  let bytes = 0;
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const file = path.join(folder, entry.name);
    bytes += entry.isDirectory() ? wholePageBytes(file) : fs.statSync(file).size;
  }
  return bytes;
}

module.exports = { servePage, launchChromium, downloadedBeforeTitle, wholePageBytes };
