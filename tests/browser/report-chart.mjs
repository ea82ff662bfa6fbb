// Opens a page of the gateway in Debian's chromium (headless, through playwright-core) and
// prints what the chart stand-in drew: one line "bar<TAB>series<TAB>category<TAB>value" per
// column, then "text<TAB>" and the chart element's text ("none" when the page has no chart).
//   node report-chart.mjs URL [SCREENSHOT.png]
import { launchChromium } from "./chromium.mjs";

const [url, screenshot] = process.argv.slice(2);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: "load", timeout: 30000 });
  // Drawn, or nothing to draw: the page has no chart element, or the chart says so.
  await page.waitForFunction(() => {
    const chart = document.getElementById("chatsDiv");
    return !chart || chart.querySelector("svg") || chart.textContent === "No data";
  }, null, { timeout: 30000 });
  const bars = await page.$$eval(".qmBar", (nodes) => nodes.map((n) =>
    [n.getAttribute("data-series"), n.getAttribute("data-category"), n.getAttribute("data-value")]));
  for (const bar of bars) console.log(["bar", ...bar].join("\t"));
  const text = await page.evaluate(() => {
    const chart = document.getElementById("chatsDiv");
    return chart ? chart.textContent : "none";
  });
  console.log(`text\t${text}`);
  if (screenshot) await page.screenshot({ path: screenshot });
} finally {
  await browser.close();
}
