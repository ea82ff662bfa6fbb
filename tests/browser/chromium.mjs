// Debian's chromium, headless, as every browser test and tool here starts it: on a new temporary
// profile of its own (playwright-core's), without the browser's own network traffic.
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.QM_CHROMIUM || "/usr/bin/chromium";

// A wait's bound for a quiet machine, grown as the test command asks on a busy or small one
// (QM_TEST_WAIT_SCALE, from the load per processor); a met wait ends at once.
export function scaledWait(ms) {
  const scale = Math.min(16, Math.max(1, parseInt(process.env.QM_TEST_WAIT_SCALE || "1", 10) || 1));
  return ms * scale;
}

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
