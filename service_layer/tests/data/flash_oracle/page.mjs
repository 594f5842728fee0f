// Opens a recording's HTML page in Debian's headless Chromium, served from
// its folder tree on 127.0.0.1, and reports what it showed:
//   node page.mjs ROOT PAGE WIDTH HEIGHT PNG TIMEOUT_MS [ruffle] [QUERY...]
// ROOT is served as the site (the page, the recording, the player in
// Utilities); PAGE is the page's path below it. With "ruffle" the page is
// served with Ruffle's script loaded before its own, as a browser with the
// player would have it, and with listeners for the replay's reports
// (hxReady, hxShows); the page then waits for the replay to start, with a
// QUERY ("g_frame=12") on the page's address for it to show that frame,
// and writes a screenshot of the window to PNG. Without "ruffle" the page
// is served as written. With "ruffle-still" the page is served as with
// "ruffle" but nothing waits for the replay: once Ruffle has loaded the
// movie, two screenshots 300 ms apart go to PNG and PNG.later.png (a movie
// that moves). Prints one JSON line: {loaded, ready, shows, errors, text}
// with whether Ruffle loaded the page's movie, every console error, page
// error and request to another site than 127.0.0.1, and the body's text.
// With several QUERYs the page is opened afresh for each in the same
// browser, which starts only once: opening i writes its screenshot to PNG
// with "{}" replaced by i and prints a line {open: i, loaded, ready, shows,
// errors, text} of its own before the last line, whose errors are all of
// them. A QUERY that is a JSON object {page, mode, query, timeout} opens
// that page of the site in that mode, its waits bounded by that timeout;
// what it leaves out is as the command line says. Every wait is bounded;
// the browser and its temporary profile are removed whatever happens.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { dirname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { runTab, settle } from "./browser.mjs";

const [root, pagePath, widthText, heightText, png, timeoutText, mode, ...queries] = process.argv.slice(2);
const width = Number(widthText);
const height = Number(heightText);
const timeout = Number(timeoutText || 30000);
const openings = (queries.length > 0 ? queries : [""]).map((query) =>
  Object.assign({ page: pagePath, mode, query, timeout }, query.startsWith("{") ? JSON.parse(query) : {}));
// the opening in progress, whose mode says how the server serves pages
let opening = openings[0];
const withRuffle = () => opening.mode === "ruffle" || opening.mode === "ruffle-still";
const here = dirname(fileURLToPath(import.meta.url));
const ruffleDir = join(here, "node_modules", "@ruffle-rs", "ruffle");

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
const result = { loaded: false, ready: false, shows: null, errors: [], text: "" };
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
    if (withRuffle() && type === "text/html") {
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

// Whether Ruffle has loaded the page's movie.
const loaded = "(() => { const p = document.querySelector('ruffle-embed, ruffle-object, ruffle-player');" +
  " return !!p && p.readyState === 2; })()";
// Ruffle logs the movie's own errors (an uncaught exception of its
// ActionScript) as styled console lines marked ERROR.
const isError = (message) => message.type() === "error" || /^%cERROR%c/.test(message.text());
const open = async (tab, port, png) => {
  const { page, mode, query, timeout } = opening;
  result.shows = null;
  result.loaded = false;
  const address = `http://127.0.0.1:${port}/${page.split("/").map(encodeURIComponent).join("/")}` +
    (query ? `?${query}` : "");
  await tab.goto(address, { waitUntil: "load", timeout });
  if (mode === "ruffle-still") {
    await tab.waitForFunction(loaded, { timeout, polling: 50 }).catch(() => { });
    result.ready = await tab.evaluate(loaded);
    result.loaded = result.ready;
    if (result.ready && png) {
      await settle(tab, 300);
      await tab.screenshot({ path: png, clip: { x: 0, y: 0, width, height } });
      await new Promise((r) => setTimeout(r, 300));
      await tab.screenshot({ path: png + ".later.png", clip: { x: 0, y: 0, width, height } });
    }
  } else if (withRuffle()) {
    await tab.waitForFunction("window.hxIsReady === true", { timeout, polling: 50 }).catch(() => { });
    result.ready = await tab.evaluate("window.hxIsReady");
    result.loaded = await tab.evaluate(loaded);
    if (result.ready && query) {
      await tab.waitForFunction("window.hxShown !== null", { timeout, polling: 50 }).catch(() => { });
      result.shows = await tab.evaluate("window.hxShown");
    }
    if (result.ready && png && (!query || result.shows !== null)) {
      await settle(tab);
      await tab.screenshot({ path: png, clip: { x: 0, y: 0, width, height } });
    }
  } else if (png) {
    await tab.screenshot({ path: png, clip: { x: 0, y: 0, width, height } });
  }
  result.text = await tab.evaluate("document.body ? document.body.innerText : ''");
};
await runTab({ server, width, height, timeout, result, isError }, async (tab, port) => {
  // the page and its players load from the site alone
  tab.on("request", (request) => {
    const url = new URL(request.url());
    if (/^https?:$/.test(url.protocol) && url.hostname !== "127.0.0.1") {
      result.errors.push(`request outside the site: ${request.url()}`);
    }
  });
  if (openings.length === 1) {
    await open(tab, port, png);
    return;
  }
  for (const [index, next] of openings.entries()) {
    opening = next;
    const before = result.errors.length;
    await open(tab, port, png && png.replace("{}", String(index)));
    const { loaded: movie, ready, shows, text } = result;
    console.log(JSON.stringify({ open: index, loaded: movie, ready, shows, errors: result.errors.slice(before), text }));
  }
});
