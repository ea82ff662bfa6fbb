// Debian's chromium, headless, as every browser test and tool here starts it: on a new temporary
// profile of its own (playwright-core's), without the browser's own network traffic.
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.QM_CHROMIUM || "/usr/bin/chromium";

export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}
