// Debian's headless Chromium, no browser download: scripts/setup installs chromium-headless-shell.
const fs = require('node:fs');

// The browser itself before Debian's script, which forks it rather than exec'ing it.
const chromium = [process.env.CHROMIUM, '/usr/lib/chromium/chromium-headless-shell', '/usr/bin/chromium-headless-shell']
  .find((path) => path && fs.existsSync(path));

module.exports = {
  testDir: __dirname,
  testMatch: '*.test.js',
  timeout: 90000,
  workers: 1,
  reporter: 'list',
  use: { launchOptions: { executablePath: chromium, args: ['--no-sandbox'] } },
  metadata: { chromium },
};
