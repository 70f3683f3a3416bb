// A shop's page in Chromium through tardigo-relay --proxy, while the test changes the line through the control
// API: the page loads on Regular 3G with its third-party widget blocked, then fetches on GPRS, then goes
// offline and comes back, and the test checks what the page itself saw.
//
//   npm ci && TARDIGO_RELAY=../../build/release/src/app/tardigo-relay npx playwright test
const { test, expect, request } = require('@playwright/test');
const { spawn } = require('node:child_process');
const http = require('node:http');
const readline = require('node:readline');

const RELAY = process.env.TARDIGO_RELAY || 'tardigo-relay';
const { chromium } = require('./playwright.config').metadata;

const missing = 'chromium-headless-shell is not installed (scripts/setup installs it)';
if (!chromium) console.log(`skipped: ${missing}`);
test.skip(!chromium, missing);
const DATA_SIZE = 8 * 1024;

// The shop's page: the cart, a widget from a third party that may fail, and its own fetch with a time-out.
const page = (widgets) => `<!doctype html><title>Shop</title>
<h1>Shop</h1>
<div id="cart">Cart: 2 items</div>
<div id="widget">widget loading</div>
<script async src="http://${widgets}/widget.js"
  onerror="document.getElementById('widget').textContent = 'widget unavailable'"></script>
<script>
async function timed(path, ms) {
  const started = performance.now();
  try {
    const answer = await fetch(path, { cache: 'no-store', signal: AbortSignal.timeout(ms) });
    const body = await answer.text();
    return { ok: answer.ok, bytes: body.length, ms: performance.now() - started };
  } catch (e) {
    return { ok: false, error: e.name, ms: performance.now() - started };
  }
}
</script>`;

function serve(address, handler) {
  return new Promise((resolve) => {
    const server = http.createServer(handler);
    server.listen(0, address, () => resolve(server));
  });
}

// The relay with the proxy and the control API on ports of its own choosing.
function startRelay() {
  return new Promise((resolve, reject) => {
    // The shop's and the widget's names lead to servers of the test's own, as a hosts file would.
    const names = ['--map', 'shop.example.test=127.0.0.1', '--map', 'widgets.example.test=127.0.0.2'];
    const relay = spawn(RELAY, ['--proxy', '--listen', '0', '--control', '0', ...names], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    relay.on('error', reject);
    const lines = readline.createInterface({ input: relay.stdout });
    let proxy;
    lines.on('line', (line) => {
      const listening = line.match(/Listening on port (\d+)/);
      const control = line.match(/(http:\/\/127\.0\.0\.1:\d+)\//);
      if (listening) proxy = `http://127.0.0.1:${listening[1]}`;
      if (control) resolve({ relay, proxy, api: control[1] });
    });
  });
}

let shop, widgets, relay, proxy, api;

test.beforeAll(async () => {
  widgets = await serve('127.0.0.2', (req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/javascript' });
    res.end("document.getElementById('widget').textContent = 'widget shown';");
  });
  const widgetsAt = `widgets.example.test:${widgets.address().port}`;
  shop = await serve('127.0.0.1', (req, res) => {
    if (req.url === '/data') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': DATA_SIZE });
      res.end(Buffer.alloc(DATA_SIZE, 'x'));
    } else if (req.url === '/ping') {
      res.end('pong');
    } else {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(page(widgetsAt));
    }
  });
  ({ relay, proxy, api } = await startRelay());
});

test.afterAll(async () => {
  relay?.kill();
  shop?.close();
  widgets?.close();
});

test('the shop survives GPRS, a dead link and a blocked widget', async ({ browser }) => {
  const control = await request.newContext({ baseURL: api });
  const line = async (data) => {
    const answer = await control.put('/line', { data }); // sends Content-Type: application/json
    expect(answer.status(), await answer.text()).toBe(200);
    return answer.json();
  };
  await line({ profile: 'Regular 3G', offline: false });
  expect((await control.put('/rules', { data: [{ pattern: 'widgets.example.test', action: 'block' }] })).status()).toBe(200);

  const context = await browser.newContext({ proxy: { server: proxy } });
  const tab = await context.newPage();
  const url = `http://shop.example.test:${shop.address().port}/`;
  await tab.goto(url, { waitUntil: 'load', timeout: 60000 });
  await expect(tab.locator('#cart')).toHaveText('Cart: 2 items');
  await expect(tab.locator('#widget')).toHaveText('widget unavailable'); // the proxy's 502 for the blocked host

  // 3G drops to GPRS (6400 bytes/s down): the page's next fetch takes its time.
  expect((await line({ profile: 'GPRS' })).down).toBe(6400);
  const slow = await tab.evaluate(() => timed('/data', 60000));
  expect(slow.ok).toBe(true);
  expect(slow.bytes).toBe(8192);
  expect(slow.ms).toBeGreaterThan(1000); // 8 KiB at 6400 bytes/s is 1.28 s

  // The train enters a tunnel: the page's fetch gets nothing and gives up after its own second.
  await line({ offline: true });
  const dead = await tab.evaluate(() => timed('/ping', 1000));
  expect(dead).toMatchObject({ ok: false, error: 'TimeoutError' });
  await line({ offline: false });
  expect(await tab.evaluate(() => timed('/ping', 30000))).toMatchObject({ ok: true, bytes: 4 });

  // What the relay saw of it.
  const connections = await (await control.get('/connections')).json();
  const shops = connections.filter((c) => c.target === `shop.example.test:${shop.address().port}`);
  expect(shops.length).toBeGreaterThan(0);
  expect(shops.reduce((n, c) => n + c.requests, 0)).toBeGreaterThanOrEqual(1);
  const stats = await (await control.get('/stats')).json();
  expect(stats.received).toBeGreaterThan(8192); // received: from the targets, toward the browser
  await context.close();
  await control.dispose();
});
