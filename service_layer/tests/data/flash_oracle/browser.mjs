// One tab of Debian's headless Chromium for the oracles, against a server
// on 127.0.0.1 (or none, for files): a temporary profile, one pixel per
// pixel, every console error and page error into result.errors. work(tab,
// port) runs in the tab; every wait is bounded by timeout and the whole run
// by timeout + 30 s. The browser and its profile are removed whatever
// happens; then result is printed as one JSON line and the process exits
// (1 when anything failed).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const chromium = process.env.HX_CHROMIUM || "/usr/bin/chromium";

// isError(message): which console messages count as errors.
export async function runTab({ server, width, height, timeout, result, isError }, work) {
  const profile = mkdtempSync(join(tmpdir(), "hx_chromium_"));
  let browser;
  let finished = false;
  const finish = (code) => {
    clearTimeout(deadline);
    const done = () => {
      if (finished) return;
      finished = true;
      try { rmSync(profile, { recursive: true, force: true }); } catch { }
      console.log(JSON.stringify(result));
      process.exit(code);
    };
    if (server) server.close();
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
  };
  const deadline = setTimeout(() => {
    result.errors.push(`no result within ${timeout + 30000} ms`);
    finish(1);
  }, timeout + 30000);
  try {
    if (server) await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = server ? server.address().port : 0;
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
      if (isError ? isError(message) : message.type() === "error") result.errors.push(message.text());
    });
    tab.on("pageerror", (error) => result.errors.push(String(error)));
    await work(tab, port);
    finish(0);
  } catch (error) {
    result.errors.push(String(error));
    finish(1);
  }
}

// Ten animation frames, so that what Ruffle drew in the frame that made
// the movie's report is on screen (it draws in the tick that runs the
// frame's scripts); ms more where a caller measures what moves.
export async function settle(tab, ms = 0) {
  await tab.evaluate("new Promise((r) => { let n = 0; const f = () => (++n < 10 ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); })");
  if (ms > 0) await new Promise((r) => setTimeout(r, ms));
}
