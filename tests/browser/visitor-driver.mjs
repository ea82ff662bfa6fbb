// One visitor in Debian's chromium (headless, through playwright-core), steered by another
// program one command line at a time: the tests of the whole system that run the real console
// play the agents themselves and the visitor through this. A line is words separated by tabs,
// each URL-encoded; every line gets one answer line, "ok" or "error" followed by its words the
// same way. Every wait is for a condition, with a generous bound. The browser ends with standard
// input.
import path from "node:path";
import readline from "node:readline";

import { transcriptText, waitForTranscript } from "./chat-window.mjs";
import { launchChromium, scaledWait } from "./chromium.mjs";

const WAIT = scaledWait(60000);

let browser;
let context;
let home;
let chat;
let base;
// Pages the visitor's browser opened besides the site's page and the chat window.
const opened = [];

function answer(status, ...words) {
  process.stdout.write([status, ...words.map((w) => encodeURIComponent(String(w)))].join("\t") + "\n");
}

const commands = {
  // home <gateway base> <site> <display name>: a visitor of its own on the demo site's home page,
  // until the monitoring script runs; answers the visitor's session id.
  async home(gateway, site, name) {
    base = gateway;
    context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    if (name) await context.addCookies([{ name: `DN${site}`, value: name, url: base }]);
    context.on("page", (page) => {
      if (page !== home && page !== chat) opened.push(page);
    });
    home = await context.newPage();
    await home.goto(`${base}demo/index.html`);
    await home.waitForFunction(() => window.m_qmMonitor === true, null, { timeout: WAIT });
    const cookie = (await context.cookies(base)).find((c) => c.name === `QM_SID_${site}`);
    if (!cookie) throw new Error("the monitoring script set no session cookie");
    return [cookie.value];
  },
  // A click on the site page's link of that text, until the page it leads to is monitored.
  async follow(text) {
    await Promise.all([home.waitForNavigation({ timeout: WAIT }), home.click(`text=${text}`)]);
    await home.waitForFunction(() => window.m_qmMonitor === true, null, { timeout: WAIT });
    return [];
  },
  // The chat button opens the chat window.
  async "open-chat"() {
    const [page] = await Promise.all([
      context.waitForEvent("page", { timeout: WAIT }),
      home.click("#qmChatTag a"),
    ]);
    chat = page;
    if (opened.includes(page)) opened.splice(opened.indexOf(page), 1);
    await chat.waitForLoadState("load");
    return [];
  },
  // Until the transcript's text holds the text; answers the text.
  async "wait-transcript"(text) {
    await waitForTranscript(chat, text, WAIT);
    return [await transcriptText(chat)];
  },
  // Until "The agent is typing" shows (1) or is hidden (0).
  async "wait-typing"(shown) {
    await chat.waitForFunction(
      (visible) => document.getElementById("qmTyping").style.visibility === (visible ? "visible" : "hidden"),
      shown === "1",
      { timeout: WAIT },
    );
    return [];
  },
  // Keys into the chat's input, as a person types them (the first tells the agent).
  async type(text) {
    await chat.focus("#qmmsgctrl");
    await chat.keyboard.type(text);
    return [];
  },
  async press(key) {
    await chat.focus("#qmmsgctrl");
    await chat.keyboard.press(key);
    return [];
  },
  // Until the browser has opened a page (besides the site's and the chat window) whose path
  // ends with the text; answers its address.
  async "wait-opened"(ending) {
    const deadline = Date.now() + WAIT;
    for (;;) {
      for (const page of opened) {
        await page.waitForLoadState("load");
        if (new URL(page.url()).pathname.endsWith(ending)) return [page.url()];
      }
      if (Date.now() > deadline) throw new Error(`no page ${ending} opened`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  },
  async "chat-eval"(code) {
    return [String(await chat.evaluate(code))];
  },
  async screenshot(file) {
    await chat.screenshot({ path: path.resolve(file) });
    return [];
  },
  // The chat window's own Close, until the window has gone.
  async "close-chat"() {
    const closed = chat.waitForEvent("close", { timeout: WAIT });
    await chat.click("#CloseDiv a");
    await closed;
    return [];
  },
  // The visitor leaves: every page of the visitor's browser closes.
  async leave() {
    await context.close();
    context = home = chat = undefined;
    return [];
  },
};

async function main() {
  browser = await launchChromium();
  answer("ok");
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const [name, ...args] = line.split("\t").map((w) => decodeURIComponent(w));
    if (!name) continue;
    try {
      if (!commands[name]) throw new Error(`unknown command ${name}`);
      answer("ok", ...(await commands[name](...args)));
    } catch (error) {
      answer("error", error.message);
    }
  }
  await browser.close();
}

main().catch((error) => {
  answer("error", error.message);
  process.exit(1);
});
