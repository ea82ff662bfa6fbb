// The demo of "./qm run" as a new user meets it, with nobody signed in: tools/run-demo.sh starts
// the whole system on a demo folder of its own, the printed pages answer, and a visitor in
// Debian's chromium (headless, through playwright-core) finds the site offline and leaves a
// message, which lands as a file in the demo's mailbox. A second start of the same demo, with its
// demo agent, keeps the agent's password and brings the agent online. Every wait is for a
// condition.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

import { launchChromium, scaledWait } from "./chromium.mjs";

const DEMO_SCRIPT = process.env.QM_DEMO_SCRIPT;
const BUILD = process.env.QM_BUILD_DIR;
const OUTPUT = process.env.QM_BROWSER_OUTPUT || path.resolve("browser-output");
// Generous bounds: a wait ends as soon as its condition holds. The demo's first start makes a
// certificate and hashes the agent's password.
const WAIT = scaledWait(120000);

// A free port for a program started later, from below the system's ephemeral range: a port the
// system picked (listen on 0) is handed out again to the outgoing connections and the listeners
// of the tests running alongside as soon as the demo lets it go, and the second start keeps the
// port of the first. The C++ tests pick theirs from the 10000 ports just below the range; these
// come from the 10000 below those.
function readPortRangeLow() {
  try {
    const low = parseInt(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8"), 10);
    if (Number.isInteger(low)) return low;
  } catch {}
  return 32768;
}

function canListen(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "0.0.0.0", () => server.close(() => resolve(true)));
  });
}

async function freePort(taken = []) {
  const low = readPortRangeLow();
  const first = Math.max(1024, low - 20000);
  const count = Math.max(1, low - 10000 - first);
  for (let attempt = 0; attempt < 100; ++attempt) {
    const port = first + Math.floor(Math.random() * count);
    if (!taken.includes(port) && (await canListen(port))) return port;
  }
  throw new Error("no free port below the ephemeral range");
}

async function eventually(what, probe) {
  const deadline = Date.now() + WAIT;
  for (;;) {
    const value = await probe();
    if (value) return value;
    assert.ok(Date.now() < deadline, `${what} did not happen within ${WAIT} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A quoted-printable body as text (soft line breaks joined, =XX bytes decoded as UTF-8).
function decodeQuotedPrintable(text) {
  const bytes = text
    .replace(/=\r?\n/g, "")
    .replace(/=([0-9A-Fa-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  return Buffer.from(bytes, "latin1").toString("utf8");
}

function parseMail(raw) {
  const end = raw.indexOf("\r\n\r\n");
  const headers = {};
  for (const line of raw.slice(0, end).replace(/\r\n[ \t]+/g, " ").split("\r\n")) {
    const colon = line.indexOf(":");
    if (colon > 0) headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  let body = raw.slice(end + 4);
  if (/quoted-printable/i.test(headers["content-transfer-encoding"] || "")) {
    body = decodeQuotedPrintable(body);
  }
  return { headers, body };
}

// A page's text. The demo listens on 127.0.0.1 only; Node's fetch would try ::1 for "localhost"
// first, so it is given the address the name stands for.
async function get(url) {
  return (await fetch(url.replace("//localhost:", "//127.0.0.1:"))).text();
}

let demo;
let demoDir;
let ports;
let pages = {};
let browser;

// Starts the demo on the test's folder and ports; resolves with the pages it prints once
// everything answers.
async function startDemo(extraEnv) {
  const env = { ...process.env, QM_DEMO_DIR: demoDir, ...ports, ...extraEnv };
  delete env.DISPLAY;
  demo = spawn("bash", [DEMO_SCRIPT, BUILD], { env, stdio: ["ignore", "inherit", "pipe"] });
  const lines = readline.createInterface({ input: demo.stderr });
  let stderrText = "";
  const printed = {};
  // The block the demo prints once everything answers: "name: address" per line.
  const ready = new Promise((resolve, reject) => {
    let inBlock = false;
    lines.on("line", (line) => {
      stderrText += line + "\n";
      process.stderr.write(line + "\n");
      if (line.startsWith("qm: the demo is running")) inBlock = true;
      else if (inBlock) {
        const match = /^\s+([^:]+):\s+(\S.*)$/.exec(line);
        if (match) printed[match[1]] = match[2];
        if (printed["sign in to the console with"]) resolve();
      }
    });
    demo.on("exit", (code) => reject(new Error(`the demo ended (${code}) before it was ready`)));
  });
  let timer;
  await Promise.race([
    ready,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`the demo was not ready:\n${stderrText}`)), WAIT);
    }),
  ]);
  clearTimeout(timer);
  return { printed, log: () => stderrText };
}

// Stops the demo as Ctrl-C's neighbour SIGTERM does; it stops everything it started first.
async function stopDemo() {
  if (!demo || demo.exitCode !== null) return null;
  const ended = new Promise((resolve) => demo.on("exit", (code, signal) => resolve(code ?? signal)));
  demo.kill("SIGTERM");
  return ended;
}

before(async () => {
  assert.ok(DEMO_SCRIPT && BUILD, "QM_DEMO_SCRIPT and QM_BUILD_DIR name the demo and its build");
  mkdirSync(OUTPUT, { recursive: true });
  demoDir = mkdtempSync(path.join(os.tmpdir(), "qm-demo-test."));
  const gatewayPort = await freePort();
  const serverPort = await freePort([gatewayPort]);
  ports = { QM_GATEWAY_PORT: String(gatewayPort), QM_SERVER_PORT: String(serverPort) };
  ({ printed: pages } = await startDemo({ QM_DEMO_AGENT: "0" }));
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  const ended = await stopDemo();
  if (ended !== null) assert.equal(ended, 143, "the demo ended on SIGTERM");
  if (demoDir) rmSync(demoDir, { recursive: true, force: true });
});

// What keeps a survey's fields from being seen in the chat window as it opens: a field outside
// the survey frame's view, or one without a visible frame or background. Empty when none.
async function hiddenSurveyFields(survey) {
  return survey.evaluate(() => {
    const problems = [];
    const transparent = (colour) => colour === "transparent" || /rgba\(.*,\s*0\)$/.test(colour);
    for (const field of document.querySelectorAll("input:not([type=hidden]), select, textarea")) {
      const box = field.getBoundingClientRect();
      const style = getComputedStyle(field);
      const name = field.name || field.id;
      if (box.width < 10 || box.height < 10) problems.push(`${name} has no room`);
      if (box.top < 0 || box.bottom > window.innerHeight || box.right > window.innerWidth) {
        problems.push(`${name} lies outside the frame (${box.top}-${box.bottom} of ${window.innerHeight})`);
      }
      if (field.type !== "radio" && field.type !== "checkbox") {
        if (parseFloat(style.borderTopWidth) < 1 || style.borderTopStyle === "none") problems.push(`${name} has no border`);
        if (field.tagName === "TEXTAREA" && transparent(style.backgroundColor)) problems.push(`${name} is transparent`);
      }
    }
    return problems;
  });
}

// The chat button's image as a visitor's browser gets it on the demo page.
async function chatButton(page) {
  const button = page.waitForResponse((r) => /\/imgs\/agent(on|off)line\.jpg$/.test(new URL(r.url()).pathname), {
    timeout: WAIT,
  });
  await page.goto(pages["demo page with the chat button"]);
  return path.basename(new URL((await button).url()).pathname);
}

test("the pages the demo prints answer, with the report token and the mailbox it names", async () => {
  const demoPage = pages["demo page with the chat button"];
  assert.match(demoPage, /^http:\/\/localhost:\d+\/quillmere\/demo\/index\.html$/);
  assert.match(await get(demoPage), /<title>Northwind Kites - Home<\/title>/);

  const diagnostics = await get(pages["diagnostics page"]);
  for (const check of ["SMTP Server Specified", "Connection to Server", "Database Check", "Offline E-mail Address Check"]) {
    assert.ok(diagnostics.includes(`${check} </td><td class="value">Passed`), check);
  }

  // The report page takes the printed token: its chart's data address answers with the chart.
  const report = await get(pages["agents' report page"]);
  const dataUrl = /setDataURL\("([^"]+)"\)/.exec(report);
  assert.ok(dataUrl, `the report page holds its chart:\n${report}`);
  const chart = await get(decodeURIComponent(dataUrl[1]));
  assert.match(chart, /^<graph /);
  const wrongToken = pages["agents' report page"].replace(/h=[0-9A-F]+/, "h=0123456789ABCDEF0123456789ABCDEF");
  assert.doesNotMatch(await get(wrongToken), /setDataURL/);

  assert.equal(pages["offline messages land in"], `${path.join(demoDir, "mail")}/ (one .eml file each)`);
  assert.match(pages["sign in to the console with"], /^agent id demo@DEMO, password [0-9a-f]{12}$/);
});

test("with nobody online a visitor's message lands in the demo's mailbox", async () => {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  assert.equal(await chatButton(page), "agentoffline.jpg");

  const [chat] = await Promise.all([context.waitForEvent("page", { timeout: WAIT }), page.click("#qmChatTag a")]);
  await chat.waitForLoadState("load");
  const survey = chat.frame({ name: "qmTranscriptFrm" });
  await survey.waitForSelector("#qmvEMailAddr", { timeout: WAIT });
  // Every field, the required message box too, is there to see without scrolling.
  await chat.screenshot({ path: path.join(OUTPUT, "demo-offline-survey.png") });
  assert.deepEqual(await hiddenSurveyFields(survey), []);
  const address = "kite.flyer@example.com";
  const text = "Please call me back about the red kite.";
  await survey.fill("#qmvVID", "Kim Flyer");
  await survey.fill("#qmvEMailAddr", address);
  await survey.fill("#qmvMsg", text);
  await chat.screenshot({ path: path.join(OUTPUT, "demo-offline-message.png") });
  // Only the page that says the message went out closes the chat window; the error pages stay.
  const closed = chat.waitForEvent("close", { timeout: WAIT });
  await chat.click("#SendDiv a");
  await closed;

  const mailbox = path.join(demoDir, "mail");
  const files = await eventually("a mail in the mailbox", () => {
    const names = readdirSync(mailbox).filter((name) => name.endsWith(".eml"));
    return names.length ? names : null;
  });
  assert.equal(files.length, 1, files.join(", "));
  const mail = parseMail(readFileSync(path.join(mailbox, files[0]), "latin1"));
  assert.match(mail.headers["x-envelope-to"], /offline@demo\.localhost/);
  assert.ok(
    [mail.headers.from, mail.headers["reply-to"]].some((value) => (value || "").includes(address)),
    `the visitor's address is the mail's sender or its reply address: ${JSON.stringify(mail.headers)}`,
  );
  assert.ok(mail.body.includes(text), mail.body);
  assert.ok(mail.body.includes("Kim Flyer"), mail.body);
  await context.close();
});

test("a second start keeps the demo's agent and salt, and its demo agent comes online", async () => {
  assert.equal(await stopDemo(), 143, "the first demo ended on SIGTERM");
  const first = pages;
  const second = await startDemo({});
  // The same agent and installation: the password and the report token stay.
  assert.equal(second.printed["sign in to the console with"], first["sign in to the console with"]);
  assert.equal(second.printed["agents' report page"], first["agents' report page"]);
  assert.doesNotMatch(second.log(), /did not come online/, second.log());
  pages = second.printed;
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  // The demo agent signed in with the installation's salt: the site is online.
  assert.equal(await chatButton(page), "agentonline.jpg");
  // The chat window opens on the pre-chat survey, every field in view.
  const [chat] = await Promise.all([context.waitForEvent("page", { timeout: WAIT }), page.click("#qmChatTag a")]);
  await chat.waitForLoadState("load");
  const survey = chat.frame({ name: "qmTranscriptFrm" });
  await survey.waitForSelector("#qmvVID", { timeout: WAIT });
  await chat.screenshot({ path: path.join(OUTPUT, "demo-prechat-survey.png") });
  assert.deepEqual(await hiddenSurveyFields(survey), []);
  await context.close();
});
