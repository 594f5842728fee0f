// Opens a recording's HTML page in Debian's headless Chromium, served from
// its folder tree on 127.0.0.1, and reports what it showed:
//   node page.mjs ROOT PAGE WIDTH HEIGHT PNG TIMEOUT_MS [ruffle] [QUERY]
// ROOT is served as the site (the page, the recording, the player in
// Utilities); PAGE is the page's path below it. With "ruffle" the page is
// served with Ruffle's script loaded before its own, as a browser with the
// player would have it, and with listeners for the replay's reports
// (hxReady, hxShows); the page then waits for the replay to start, with a
// QUERY ("g_frame=12") on the page's address for it to show that frame,
// and writes a screenshot of the window to PNG. Without "ruffle" the page
// is served as written. Prints one JSON line: {ready, shows, errors, text}
// with every console error and page error and the body's text. Every wait
// is bounded; the browser and its temporary profile are removed whatever
// happens.
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const [root, pagePath, widthText, heightText, png, timeoutText, mode, query] = process.argv.slice(2);
const width = Number(widthText);
const height = Number(heightText);
const timeout = Number(timeoutText || 30000);
const withRuffle = mode === "ruffle";
const here = dirname(fileURLToPath(import.meta.url));
const ruffleDir = join(here, "node_modules", "@ruffle-rs", "ruffle");
const chromium = process.env.HX_CHROMIUM || "/usr/bin/chromium";

// Loaded before the page's own scripts: Ruffle without its splash screen
// and play button, and the listeners of the replay's reports.
const prelude = `<script>
window.hxIsReady = false;
window.hxShown = null;
window.hxBinaryLength = function (index, length) { };
window.hxReady = function () { window.hxIsReady = true; };
window.hxShows = function (frame) { window.hxShown = frame; };
window.RufflePlayer = window.RufflePlayer || {};
window.RufflePlayer.config = {
  publicPath: "/.ruffle/", autoplay: "on", unmuteOverlay: "hidden", splashScreen: false,
  letterbox: "off", contextMenu: "off", warnOnUnsupportedContent: false, logLevel: "warn",
  preferredRenderer: ${JSON.stringify(process.env.HX_RUFFLE_RENDERER || "canvas")}
};
</script>
<script src="/.ruffle/ruffle.js"></script>
`;

const types = {
  ".js": "text/javascript", ".wasm": "application/wasm", ".swf": "application/x-shockwave-flash",
  ".html": "text/html",
};
const result = { ready: false, shows: null, errors: [], text: "" };
const server = createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  const path = decodeURIComponent(url.pathname);
  try {
    if (path === "/favicon.ico") {
      response.writeHead(204);
      response.end();
      return;
    }
    let file;
    if (path.startsWith("/.ruffle/")) {
      file = join(ruffleDir, path.slice("/.ruffle/".length));
    } else {
      file = normalize(join(root, path));
      if (!file.startsWith(normalize(root + sep))) throw new Error("outside");
    }
    let body = readFileSync(file);
    const dot = file.lastIndexOf(".");
    const type = types[file.slice(dot)] || "application/octet-stream";
    if (withRuffle && type === "text/html") {
      // the page is ISO-8859-1 text: latin1 keeps every byte
      const text = body.toString("latin1");
      const at = text.indexOf("<head>");
      body = Buffer.from(at < 0 ? prelude + text : text.slice(0, at + 6) + "\n" + prelude + text.slice(at + 6), "latin1");
    }
    response.writeHead(200, { "Content-Type": type });
    response.end(body);
  } catch {
    result.errors.push(`not found: ${url.pathname}`);
    response.writeHead(404);
    response.end();
  }
});

const profile = mkdtempSync(join(tmpdir(), "hx_chromium_"));
let browser;
const deadline = setTimeout(() => {
  result.errors.push(`no result within ${timeout + 30000} ms`);
  finish(1);
}, timeout + 30000);

let finished = false;
function finish(code) {
  clearTimeout(deadline);
  const done = () => {
    if (finished) return;
    finished = true;
    try { rmSync(profile, { recursive: true, force: true }); } catch { }
    console.log(JSON.stringify(result));
    process.exit(code);
  };
  server.close();
  const proc = browser && browser.process();
  if (browser) {
    browser.close().catch(() => { }).finally(() => {
      if (proc && proc.exitCode === null) proc.kill("SIGKILL");
      done();
    });
    setTimeout(() => { if (proc && proc.exitCode === null) proc.kill("SIGKILL"); done(); }, 5000).unref();
  } else {
    done();
  }
}

try {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  browser = await puppeteer.launch({
    executablePath: chromium, headless: true, userDataDir: profile, timeout,
    protocolTimeout: timeout,
    args: ["--no-sandbox", "--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check",
      "--disable-extensions", "--disable-background-networking", "--hide-scrollbars", "--mute-audio",
      "--force-device-scale-factor=1", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"],
  });
  const tab = await browser.newPage();
  await tab.setViewport({ width, height, deviceScaleFactor: 1 });
  tab.on("console", (message) => {
    if (message.type() === "error") result.errors.push(message.text());
  });
  tab.on("pageerror", (error) => result.errors.push(String(error)));
  const address = `http://127.0.0.1:${port}/${pagePath.split("/").map(encodeURIComponent).join("/")}` +
    (query ? `?${query}` : "");
  await tab.goto(address, { waitUntil: "load", timeout });
  if (withRuffle) {
    await tab.waitForFunction("window.hxIsReady === true", { timeout, polling: 50 }).catch(() => { });
    result.ready = await tab.evaluate("window.hxIsReady");
    if (result.ready && query) {
      await tab.waitForFunction("window.hxShown !== null", { timeout, polling: 50 }).catch(() => { });
      result.shows = await tab.evaluate("window.hxShown");
    }
    if (result.ready && png && (!query || result.shows !== null)) {
      // a few frames so the replayed one is on screen
      await tab.evaluate("new Promise((r) => { let n = 0; const f = () => (++n < 10 ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); })");
      await new Promise((r) => setTimeout(r, 500));
      await tab.screenshot({ path: png, clip: { x: 0, y: 0, width, height } });
    }
  } else if (png) {
    await tab.screenshot({ path: png, clip: { x: 0, y: 0, width, height } });
  }
  result.text = await tab.evaluate("document.body ? document.body.innerText : ''");
  finish(0);
} catch (error) {
  result.errors.push(String(error));
  finish(1);
}
