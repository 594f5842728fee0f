// Opens pages in Debian's headless Chromium, one browser for all of them,
// and writes the document each built, as chromium's --dump-dom would:
//   node dom.mjs OUT TIMEOUT_MS URL...
// Page i's document goes to OUT/dom<i>.html and every console message and
// page error it gave, one a line, to OUT/console<i>.txt. Prints one JSON
// line {errors} (failures of the run itself). Every wait is bounded; the
// browser and its temporary profile are removed whatever happens.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { runTab } from "./browser.mjs";

const [out, timeoutText, ...urls] = process.argv.slice(2);
const timeout = Number(timeoutText || 30000);
const result = { errors: [] };
let messages = [];
await runTab({ server: null, width: 800, height: 600, timeout, result, isError: () => false }, async (tab) => {
  tab.on("console", (message) => messages.push(`console ${message.type()}: ${message.text()}`));
  tab.on("pageerror", (error) => messages.push(`page error: ${error}`));
  for (const [index, url] of urls.entries()) {
    messages = [];
    await tab.goto(url, { waitUntil: "load", timeout });
    const dom = await tab.evaluate("document.documentElement ? document.documentElement.outerHTML : ''");
    writeFileSync(join(out, `dom${index}.html`), dom);
    writeFileSync(join(out, `console${index}.txt`), messages.map((m) => m + "\n").join(""));
  }
});
