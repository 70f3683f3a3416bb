// Debian's headless Chromium, no browser download: scripts/setup installs chromium-headless-shell.
const fs = require('node:fs');

const chromium = [process.env.CHROMIUM, '/usr/bin/chromium-headless-shell', '/usr/lib/chromium/chromium-headless-shell']
  .find((path) => path && fs.existsSync(path));

module.exports = {
  testDir: __dirname,
  testMatch: '*.spec.js',
  timeout: 90000,
  workers: 1,
  reporter: 'list',
  use: { launchOptions: { executablePath: chromium, args: ['--no-sandbox'] } },
  metadata: { chromium },
};
