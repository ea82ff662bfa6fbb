// The whole road of one chat in a real browser: Debian's chromium (headless, through
// playwright-core) against isapihost with qmvc.so, the real switchboard and SQLite, with the
// scripted agent of the C++ test support as the site's agent. BrowserSystem (QM_BROWSER_SYSTEM)
// starts the programs and plays the agent; this file plays the visitors. Every wait is for a
// condition, with a generous bound.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";

import { waitForTranscript as waitForTranscriptText } from "./chat-window.mjs";
import { launchChromium, scaledWait } from "./chromium.mjs";

const SYSTEM = process.env.QM_BROWSER_SYSTEM;
const OUTPUT = process.env.QM_BROWSER_OUTPUT || path.resolve("browser-output");
// Generous bounds: a wait ends as soon as its condition holds. Tracking reports every 10 s.
const WAIT = scaledWait(40000);

// The programs and the agent, one command line and one answer line at a time.
class System {
  start() {
    this.child = spawn(SYSTEM, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.lines = readline.createInterface({ input: this.child.stdout });
    this.waiting = [];
    this.lines.on("line", (line) => {
      const words = line.split("\t").map((w) => decodeURIComponent(w));
      const next = this.waiting.shift();
      if (next) next(words);
    });
    return this.answer("start");
  }
  answer(what) {
    return new Promise((resolve, reject) => {
      this.waiting.push((words) => {
        if (words[0] === "ok") resolve(words.slice(1));
        else reject(new Error(`${what}: ${words.slice(1).join(" | ")}`));
      });
    });
  }
  send(...words) {
    const reply = this.answer(words[0]);
    this.child.stdin.write(words.map((w) => encodeURIComponent(String(w))).join("\t") + "\n");
    return reply;
  }
  // The programs' end; the exit code of BrowserSystem (0 unless it failed, or a sanitizer found
  // something in it).
  async stop() {
    if (!this.child) return 0;
    const ended = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    this.child.stdin.end();
    return ended;
  }
}

// A message the agent received: its header block and body.
function parseMessage(payload) {
  const end = payload.indexOf("\r\n\r\n");
  const headers = {};
  for (const line of payload.slice(0, end).split("\r\n")) {
    const colon = line.indexOf(": ");
    if (colon > 0) headers[line.slice(0, colon)] = line.slice(colon + 2);
  }
  return { headers, body: payload.slice(end + 4) };
}

// The page's parameters as the console sees them (names upper-cased, values URL-encoded).
function pageMap(info) {
  return new URLSearchParams(parseMessage(info).headers.CurrentPageMap || "");
}

const system = new System();
let browser;
let base;
let site;

before(async () => {
  assert.ok(SYSTEM, "QM_BROWSER_SYSTEM names the BrowserSystem program");
  mkdirSync(OUTPUT, { recursive: true });
  const [port, siteName] = await system.start();
  base = `http://127.0.0.1:${port}/quillmere/`;
  site = siteName;
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  assert.equal(await system.stop(), 0, "BrowserSystem ended cleanly");
});

// A visitor of its own: a browser context with its own cookies, on the demo site's home page.
async function newVisitor(cookies = []) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  if (cookies.length) await context.addCookies(cookies.map((c) => ({ ...c, url: base })));
  const page = await context.newPage();
  return { context, page };
}

async function openHome(page) {
  const button = page.waitForResponse((r) => /\/imgs\/agent(on|off)line\.jpg$/.test(new URL(r.url()).pathname), {
    timeout: WAIT,
  });
  await page.goto(`${base}demo/index.html`);
  const image = await button;
  await page.waitForFunction(() => window.m_qmMonitor === true, null, { timeout: WAIT });
  return path.basename(new URL(image.url()).pathname);
}

async function sessionId(context) {
  const cookie = (await context.cookies(base)).find((c) => c.name === `QM_SID_${site}`);
  assert.ok(cookie, "the monitoring script's answer set the session cookie");
  return cookie.value;
}

async function waitForTranscript(chat, text) {
  await waitForTranscriptText(chat, text, WAIT);
}

// Opens the chat window with the chat button of the page.
async function openChat(visitor) {
  const [chat] = await Promise.all([
    visitor.context.waitForEvent("page", { timeout: WAIT }),
    visitor.page.click("#qmChatTag a"),
  ]);
  await chat.waitForLoadState("load");
  return chat;
}

const state = {};

test("the chat button shows whether the site's agent is signed in", async () => {
  const cases = [
    { name: "nobody signed in", signIn: false, image: "agentoffline.jpg" },
    { name: "the agent signed in", signIn: true, image: "agentonline.jpg" },
  ];
  for (const c of cases) {
    if (c.signIn) await system.send("signin");
    const visitor = await newVisitor();
    assert.equal(await openHome(visitor.page), c.image, c.name);
    assert.ok(await visitor.page.$eval("#qmChatTag img", (img) => img.naturalWidth > 0), c.name);
    if (c.signIn) state.visitor = visitor;
    else await visitor.context.close();
  }
});

test("the visitor is tracked page by page", async () => {
  const { context, page } = state.visitor;
  const sid = await sessionId(context);
  state.sid = sid;
  // The agent hears of the visitor, then finds the page and title in the visitor's details.
  const seen = async (file, title) => {
    const deadline = Date.now() + WAIT;
    for (;;) {
      await system.send("waitmsg", "application/x-qmvtnf", "Key", sid);
      const map = pageMap((await system.send("info", sid))[0]);
      if (map.get("URL") === `${base}demo/${file}` && map.get("TITLE") === title) return map;
      assert.ok(Date.now() < deadline, `the agent never saw ${file}; last ${map.get("URL")}`);
    }
  };
  const first = await seen("index.html", "Northwind Kites - Home");
  assert.equal(first.get("REMOTE_ADDR"), "127.0.0.1");
  await page.click("text=Our kites");
  await page.waitForURL(/kites\.html$/);
  await seen("kites.html", "Northwind Kites - Our kites");
});

test("an agent's invitation and the invitation pop-up appear in the page", async () => {
  const { page } = state.visitor;
  const message = 'Say "hello" \\ to us\nany time';
  await system.send(
    "invite",
    state.sid,
    `<font class='Agent'>Demo Agent: </font><font class='AgentMsg'>${message}</font><BR>`,
  );
  await page.waitForFunction(
    (wanted) => {
      const box = document.getElementById("qmInviteEng");
      const data = document.getElementById("qmMsgData");
      return box && box.style.visibility === "visible" && data && data.textContent === wanted;
    },
    message,
    { timeout: WAIT },
  );
  assert.equal(await page.textContent("#qmMsgAuthor"), "Demo Agent: ");
  await page.screenshot({ path: path.join(OUTPUT, "invitation.png") });

  // Declined, then the plain pop-up the agent asks for.
  await page.click("#QMCloseDiv a");
  await page.waitForFunction(() => window.m_qmState === 1);
  await system.send("visitstate", state.sid, "2");
  await page.waitForFunction(() => document.getElementById("qmPopup").style.visibility === "visible", null, {
    timeout: WAIT,
  });
  assert.ok(await page.$eval("#imgInvite", (img) => img.naturalWidth > 0));
  await state.visitor.context.close();
});

test("a chat from the button to the agent and back, and its end", async () => {
  // A display name that is markup must stay text in the chat window.
  const name = "<b>Zoe</b><script>alert(1)</script>";
  const visitor = await newVisitor([{ name: `DN${site}`, value: name }]);
  await openHome(visitor.page);
  const sid = await sessionId(visitor.context);
  const chat = await openChat(visitor);

  const invite = parseMessage(
    (await system.send("waitmsg", "application/x-qminvite", "SessionID", sid))[0],
  ).headers;
  const chatKey = invite.UID;
  assert.match(chatKey, new RegExp(`^~[0-9a-f]{32}@${site}$`));
  assert.equal(invite.DisplayName, name);
  assert.equal(invite["Chat-Page"], `${base}demo/index.html`);

  await system.send("answer", sid, chatKey);
  await waitForTranscript(chat, "Demo Agent has joined the conversation");

  // The agent types and writes; the visitor sees both.
  await system.send("typing", sid);
  await chat.waitForFunction(() => document.getElementById("qmTyping").style.visibility === "visible", null, {
    timeout: WAIT,
  });
  await system.send("say", sid, chatKey, "<b>Hello from the agent &amp; team</b>");
  await waitForTranscript(chat, "Hello from the agent & team");
  // A line with markup of its own shows as text: its handler and its script never run.
  await system.send(
    "say",
    sid,
    chatKey,
    '<img src="qmimg/none.gif" onerror="top.qmOwned=1"><script>top.qmOwned=2</script>end of line',
  );
  await waitForTranscript(chat, "end of line");
  const transcriptFrame = chat.frame({ name: "qmTranscriptFrm" });
  // A picture that failed has had its error event by the time it is complete.
  await transcriptFrame.waitForFunction(() => [...document.images].every((img) => img.complete), null, {
    timeout: WAIT,
  });
  const hostile = await transcriptFrame.evaluate(() => ({
    owned: top.qmOwned ?? null,
    handlers: document.querySelectorAll("[onerror]").length,
    shown: document.body.innerText.includes("<script>top.qmOwned=2</script>end of line"),
  }));
  assert.deepEqual(hostile, { owned: null, handlers: 0, shown: true });
  assert.equal(await chat.evaluate(() => window.qmOwned ?? null), null);

  // The visitor types (the agent is told once) and sends with Enter.
  await chat.focus("#qmmsgctrl");
  await chat.keyboard.type("Hello agent");
  await system.send("waitmsg", "text/x-qmagenttyping", "UID", chatKey);
  await chat.keyboard.press("Enter");
  assert.deepEqual(await system.send("visitortext", chatKey, "Hello agent".length), ["Hello agent", "1"]);
  await waitForTranscript(chat, `${name}: Hello agent`);
  const own = await chat.frame({ name: "qmTranscriptFrm" }).evaluate(() => ({
    bold: document.querySelectorAll("font.Visitor b").length,
    scripts: document.querySelectorAll("font.Visitor script").length,
  }));
  assert.deepEqual(own, { bold: 0, scripts: 0 });
  await chat.screenshot({ path: path.join(OUTPUT, "chat-window.png") });

  // Long messages arrive whole and in order; one longer than a pipe request comes in pieces.
  const long = [
    { length: 5000, pieces: "1" },
    { length: 30000, pieces: "2" },
  ];
  for (const c of long) {
    const text = Array.from({ length: c.length }, (_, i) => "abcdéfgh😀"[i % 10])
      .join("")
      .slice(0, c.length);
    await chat.fill("#qmmsgctrl", text);
    await chat.focus("#qmmsgctrl");
    await chat.keyboard.press("Enter");
    const [arrived, pieces] = await system.send("visitortext", chatKey, text.length);
    assert.equal(arrived.length, text.length, `${c.length} characters`);
    assert.ok(arrived === text, `${c.length} characters arrive in order`);
    assert.equal(pieces, c.pieces, `${c.length} characters`);
  }

  // A page the agent pushes opens.
  const pushed = `${base}demo/kites.html?from="agent"`;
  const [opened] = await Promise.all([
    visitor.context.waitForEvent("page", { timeout: WAIT }),
    system.send("push", sid, pushed),
  ]);
  await opened.waitForLoadState("load");
  assert.equal(new URL(opened.url()).pathname, "/quillmere/demo/kites.html");
  assert.equal(new URL(opened.url()).searchParams.get("from"), '"agent"');
  await opened.close();

  await chat.screenshot({ path: path.join(OUTPUT, "chat-window-later.png") });
  assert.equal(await chat.evaluate(() => window.m_qmbChatEnded), false);

  // The visitor closes the window: the chat is saved once, with its transcript.
  await chat.click("#CloseDiv a");
  await system.send("waitmsg", "application/x-qmVistorChatEnded", "Key", sid);
  assert.deepEqual(await system.send("value", "SELECT COUNT(*) FROM ChatSessions"), ["1"]);
  const [saved] = await system.send("value", "SELECT Transcript FROM ChatSessions");
  for (const part of ["has joined the conversation", "Hello from the agent", "Hello agent"]) {
    assert.ok(saved.includes(part), part);
  }
  await visitor.context.close();
});

test("a blocked visitor and a site with nobody online get the offline survey", async () => {
  // 127.0.0.1 as a BlockedIPs bound: its bytes in network order read as a little-endian number.
  const loopback = 127 + 1 * 2 ** 24;
  const cases = [
    {
      name: "blocked address",
      setup: () =>
        system.send(
          "sql",
          `INSERT INTO BlockedIPs (IPStart, IPEnd, SiteID, BlockType) SELECT ${loopback}, ${loopback}, ID, 1 FROM Sites`,
        ),
      teardown: () => system.send("sql", "DELETE FROM BlockedIPs"),
    },
    { name: "nobody online", setup: () => system.send("signout"), teardown: async () => {} },
  ];
  for (const c of cases) {
    await c.setup();
    const missed = "SELECT COUNT(*) FROM EventLog WHERE EventType = 10 AND EventData = '127.0.0.1'";
    const [before] = await system.send("value", missed);
    const visitor = await newVisitor();
    await openHome(visitor.page);
    const chat = await openChat(visitor);
    const survey = await chat.$eval("#qmTranscriptFrm", (f) => f.getAttribute("src"));
    assert.equal(survey, `${base}?t=oflsvy&gid=${site}`, c.name);
    assert.equal(await chat.$("#qmmsgctrl"), null, `${c.name}: no chat input`);
    const [afterwards] = await system.send("value", missed);
    assert.equal(Number(afterwards), Number(before) + 1, `${c.name}: one missed chat recorded`);
    if (c.name === "blocked address") await chat.screenshot({ path: path.join(OUTPUT, "offline-survey.png") });
    await visitor.context.close();
    await c.teardown();
  }
});
