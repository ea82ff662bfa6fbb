// Opens a page of the gateway in Debian's chromium (headless, through playwright-core) and
// prints what the chart stand-in drew: one line "bar<TAB>series<TAB>category<TAB>value" per
// column, then "text<TAB>" and the chart element's text ("none" when the page has no chart),
// "heading<TAB>" and the page's heading, "outside<TAB>" and the number of columns and labels
// not wholly in the window, "smallest<TAB>" and the smallest label's font size in pixels.
//   node report-chart.mjs URL [SCREENSHOT.png] [WINDOW_WIDTH]
import { launchChromium } from "./chromium.mjs";

const [url, screenshot, windowWidth] = process.argv.slice(2);
const browser = await launchChromium();
try {
  const page = await browser.newPage(
    windowWidth ? { viewport: { width: parseInt(windowWidth, 10), height: 420 } } : {},
  );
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
  const view = await page.evaluate(() => {
    const heading = document.querySelector("h1");
    const drawn = [...document.querySelectorAll(".qmBar, #chatsDiv svg text")];
    const outside = drawn.filter((node) => {
      const box = node.getBoundingClientRect();
      return box.left < 0 || box.right > window.innerWidth;
    }).length;
    const sizes = [...document.querySelectorAll("#chatsDiv svg text")].map((node) =>
      parseFloat(getComputedStyle(node).fontSize));
    return { heading: heading ? heading.textContent : "", outside, smallest: Math.min(...sizes) };
  });
  console.log(`heading\t${view.heading}`);
  console.log(`outside\t${view.outside}`);
  console.log(`smallest\t${view.smallest}`);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
} finally {
  await browser.close();
}
