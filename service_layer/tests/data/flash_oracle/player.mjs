// Plays an SWF movie in Ruffle inside headless Chromium at one pixel per
// pixel and reports what it showed:
//   node player.mjs MOVIE WIDTH HEIGHT PNG [TIMEOUT_MS [PARAMETERS...]]
// The folder of MOVIE is served on 127.0.0.1; the page loads Ruffle's
// script before its own, lets the movie call hxBinaryLength(index, length)
// and hxReady() through ExternalInterface, waits for hxReady, then writes a
// screenshot of the movie to PNG. PARAMETERS ("g_frame=12") go to the
// movie; with them the page also waits for the movie's hxShows(frame).
// Prints one JSON line: {ready, lengths, shows, errors} with every console
// error and page error. With several PARAMETERS each is played afresh in
// the same browser, which starts only once: play i writes its
// screenshot to PNG with "{}" replaced by i and prints a line
// {play: i, ready, lengths, shows, errors} of its own before the last line,
// whose errors are all of them. A PARAMETERS that is a JSON object
// {movie, width, height, parameters} plays that movie of MOVIE's folder at
// that size (at most WIDTH x HEIGHT), what it leaves out as for MOVIE. The page loads once; each
// play has a fresh player of its own in place of the last (Ruffle compiles
// its code once for the page). Every wait is bounded;
// the browser and its temporary profile are removed whatever happens.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { runTab, settle } from "./browser.mjs";

const [movie, widthText, heightText, png, timeoutText, ...plays] = process.argv.slice(2);
const width = Number(widthText);
const height = Number(heightText);
const timeout = Number(timeoutText || 30000);
const here = dirname(fileURLToPath(import.meta.url));
const ruffleDir = join(here, "node_modules", "@ruffle-rs", "ruffle");

const page = `<!doctype html>
<html><head><meta charset="utf-8">
<style>html, body { margin: 0; padding: 0; overflow: hidden; background: #000; }
#stage { position: absolute; left: 0; top: 0; }</style>
<script src="/ruffle/ruffle.js"></script>
</head><body><div id="stage"></div>
<script>
window.hxLengths = {};
window.hxIsReady = false;
window.hxBinaryLength = function (index, length) { window.hxLengths[index] = length; };
window.hxReady = function () { window.hxIsReady = true; };
window.hxShown = null;
window.hxShows = function (frame) { window.hxShown = frame; };
window.RufflePlayer = window.RufflePlayer || {};
window.RufflePlayer.config = {
  publicPath: "/ruffle/", polyfills: false, autoplay: "on", unmuteOverlay: "hidden",
  splashScreen: false, letterbox: "off", scale: "noScale", allowScriptAccess: true,
  contextMenu: "off", warnOnUnsupportedContent: false, logLevel: "warn",
  preferredRenderer: ${JSON.stringify(process.env.HX_RUFFLE_RENDERER || "canvas")}
};
// hxPlay(movie, width, height, parameters): a fresh player in place of the
// last, its reports cleared, playing the movie
window.hxPlay = function (movie, width, height, parameters) {
  const stage = document.getElementById("stage");
  stage.replaceChildren();
  window.hxLengths = {};
  window.hxIsReady = false;
  window.hxShown = null;
  const player = window.RufflePlayer.newest().createPlayer();
  player.style.width = width + "px";
  player.style.height = height + "px";
  player.style.display = "block";
  stage.appendChild(player);
  player.load({ url: "/" + movie, allowScriptAccess: true, parameters });
};
</script></body></html>`;

const types = { ".js": "text/javascript", ".wasm": "application/wasm", ".swf": "application/x-shockwave-flash" };
const server = createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  try {
    if (url.pathname === "/favicon.ico") {
      response.writeHead(204);
      response.end();
      return;
    }
    if (url.pathname === "/") {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(page);
      return;
    }
    const name = basename(url.pathname);
    const file = url.pathname.startsWith("/ruffle/") ? join(ruffleDir, name) : join(dirname(movie), name);
    const body = readFileSync(file);
    const dot = name.lastIndexOf(".");
    response.writeHead(200, { "Content-Type": types[name.slice(dot)] || "application/octet-stream" });
    response.end(body);
  } catch {
    result.errors.push(`not found: ${url.pathname}`);
    response.writeHead(404);
    response.end();
  }
});

const result = { ready: false, lengths: {}, shows: null, errors: [] };
const play = async (tab, text, shot) => {
  const given = text && text.startsWith("{") ? JSON.parse(text) : { parameters: text || "" };
  const { movie: name, width: w, height: h, parameters } =
    Object.assign({ movie: basename(movie), width, height, parameters: "" }, given);
  await tab.evaluate((m, pw, ph, p) => window.hxPlay(m, pw, ph, p), name, Number(w), Number(h), parameters);
  await tab.waitForFunction("window.hxIsReady === true", { timeout, polling: 50 }).catch(() => { });
  result.ready = await tab.evaluate("window.hxIsReady");
  result.lengths = await tab.evaluate("window.hxLengths");
  result.shows = null;
  if (result.ready && parameters) {
    await tab.waitForFunction("window.hxShown !== null", { timeout, polling: 50 }).catch(() => { });
    result.shows = await tab.evaluate("window.hxShown");
  }
  if (result.ready && shot && (!parameters || result.shows !== null)) {
    await settle(tab);
    await tab.screenshot({ path: shot, clip: { x: 0, y: 0, width: Number(w), height: Number(h) } });
  }
};
await runTab({ server, width, height, timeout, result }, async (tab, port) => {
  await tab.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load", timeout });
  if (plays.length <= 1) {
    await play(tab, plays[0], png);
    return;
  }
  for (const [index, parameters] of plays.entries()) {
    const before = result.errors.length;
    await play(tab, parameters, png && png.replace("{}", String(index)));
    const { ready, lengths, shows } = result;
    console.log(JSON.stringify({ play: index, ready, lengths, shows, errors: result.errors.slice(before) }));
  }
});
