// The monitoring script: reports the page every 10 seconds, and shows the invitation pop-up or an
// agent's personal invitation when the report's answer says so.
#include "qmvc/PageTemplates.h"

namespace qmvc {

// HandleMonitorScript fills the placeholders; most stand inside double-quoted script strings, so
// their values must be escaped for that. A report is an image request whose answer is the
// picture's width: 1 shows the pop-up, 3 stops reporting, 4 fetches the agent's text as a script
// that calls QMUpdateMsg, and other widths do nothing. Both onload and the timer can reach
// QMHandleMsg, so m_qmBusy is cleared there to act on each answer once. m_qmState goes out as
// qmvS: 0 at first, 2 once an invitation is shown, 1 after it is declined. From the page's top,
// QMSlide steps 35, 70, 105, 120 by default.
const char* const kMonitorScriptTemplate = R"QMJS(var m_qmImg = null;
var m_qmBusy = false;
var m_qmPopupSet = false;
var m_qmPopupShowing = false;
var m_qmInviteSet = false;
var m_qmLayers = false;
var m_qmAll = false;
var m_qmDom = !!document.getElementById;
var m_qmSlideTimer = null;
var m_qmState = 0;
var m_qmSID = "%SESSION_ID%";
var m_qmMonitor = true;
var m_qmCfg = {
  base: "%BASE_URI%", gid: "%GID%", dept: "%DEPARTMENT%", pageId: "%PAGEID%",
  epoch: "%EPOCH%", wnd: "qmWnd%WINDOWTITLE%", width: "%WND_WIDTH%", height: "%WND_HEIGHT%",
  inviteOff: "%INVITE_OFF%", inviteOn: "%INVITE_ON%", closeOn: "%CLOSE_ON%",
  closeOff: "%CLOSE_OFF%", txWidth: "%INV_TX_WIDTH%", txHeight: "%INV_TX_HEIGHT%",
  agentX: "%INV_AGENT_X%", agentY: "%INV_AGENT_Y%", txX: "%INV_TX_X%", txY: "%INV_TX_Y%",
  closeX: "%INV_CLOSE_X%", closeY: "%INV_CLOSE_Y%", background: "%INV_BACKGROUND_IMG%",
  closeImg: "%INV_CLOSE_IMG%", preChat: "%PRE_CHAT_IMG%"
};

function QMEnc(v) { return encodeURIComponent(v === undefined || v === null ? "" : String(v)); }
function QMCap(v, n) { v = v === undefined || v === null ? "" : String(v); return v.length > n ? v.substring(0, n) : v; }
function QMPageVar(name, fallback) { return typeof window[name] === "undefined" ? fallback : window[name]; }

function QMFindObject(name) {
  var o = document.getElementById(name);
  if (!o && document.getElementsByName) { o = document.getElementsByName(name)[0]; }
  if (!o && document.images) { o = document.images[name]; }
  return o || null;
}
function QMSwitchImg(name, src) { var o = QMFindObject(name); if (o) { o.src = src; } }
function QMGetXmlHttpReq() { return window.XMLHttpRequest ? new XMLHttpRequest() : null; }
function QMIsValid(v) { return v !== undefined && v !== null && v !== "" && v !== "undefined"; }
function QMGetTop() {
  return window.pageYOffset || (document.documentElement && document.documentElement.scrollTop) || (document.body && document.body.scrollTop) || 0;
}
function QMShow(id, on) {
  var o = QMFindObject(id);
  if (o) { o.style.visibility = on ? "visible" : "hidden"; o.style.display = on ? "block" : "none"; }
}
function QMBox(id, x, y, z) {
  var d = document.createElement("div");
  d.id = id;
  d.style.position = "absolute";
  d.style.left = x + "px";
  d.style.top = y + "px";
  if (z) { d.style.zIndex = z; }
  return d;
}
function QMImage(id, src) {
  var i = document.createElement("img");
  i.id = id; i.name = id; i.src = src; i.alt = ""; i.border = 0;
  i.style.border = "0";
  return i;
}
function QMLink(title, img, action, over, out) {
  var a = document.createElement("a");
  a.href = "#"; a.title = title;
  a.style.display = "block";
  a.onclick = function () { action(); return false; };
  if (over) {
    a.onmouseover = function () { img.src = over; };
    a.onmouseout = function () { img.src = out; };
  }
  a.appendChild(img);
  return a;
}

function QMSetupPopup() {
  if (m_qmPopupSet || !document.body) { return; }
  var p = QMBox("qmPopup", QMPageVar("qmPopupX", 250), QMPageVar("qmPopupY", 0), 99);
  p.style.visibility = "hidden";
  p.style.display = "none";
  var close = QMLink("Close Invitation", QMImage("imgCloseInvite", m_qmCfg.closeOff),
    function () { QMClosePopup("qmPopup"); }, m_qmCfg.closeOn, m_qmCfg.closeOff);
  var chat = QMLink("Chat", QMImage("imgInvite", m_qmCfg.inviteOff),
    function () { QMOpenChat(); }, m_qmCfg.inviteOn, m_qmCfg.inviteOff);
  if (QMPageVar("qmPopupCloseOnTop", true) === false) {
    p.appendChild(chat); p.appendChild(close);
  } else {
    p.appendChild(close); p.appendChild(chat);
  }
  document.body.appendChild(p);
  m_qmPopupSet = true;
}

function QMSetupInvite() {
  if (m_qmInviteSet || !document.body) { return; }
  var v = QMBox("qmInviteEng", QMPageVar("qmPopupX", 250), QMPageVar("qmPopupY", 0), 99);
  v.style.width = "100%";
  v.style.visibility = "hidden";
  v.style.display = "none";
  v.appendChild(QMLink("Chat", QMImage("imgOpenChat", m_qmCfg.background), function () { QMOpenChat(); }));
  var tx = QMBox("qmTranscriptDiv", m_qmCfg.txX, m_qmCfg.txY, 2);
  tx.style.width = m_qmCfg.txWidth + "px";
  tx.style.height = m_qmCfg.txHeight + "px";
  tx.style.overflow = "auto";
  var author = document.createElement("span");
  author.id = "qmMsgAuthor"; author.className = "Agent";
  author.appendChild(document.createTextNode("Agent: "));
  var data = document.createElement("span");
  data.id = "qmMsgData"; data.className = "AgentMsg";
  data.appendChild(document.createTextNode("Hello, how can I help you?"));
  tx.appendChild(author); tx.appendChild(data);
  v.appendChild(tx);
  var closeBox = QMBox("QMCloseDiv", m_qmCfg.closeX, m_qmCfg.closeY, 3);
  closeBox.appendChild(QMLink("Close", QMImage("imgCloseOpenChat", m_qmCfg.closeImg), function () { OnCloseInvite(); }));
  v.appendChild(closeBox);
  var agent = QMBox("qmAgentDiv", m_qmCfg.agentX, m_qmCfg.agentY, 3);
  var agentImg = QMImage("qmAgentImg", m_qmCfg.preChat);
  // Until the agent's own picture loads (or when there is none), the default one.
  agentImg.onerror = function () { this.onerror = null; this.src = m_qmCfg.preChat; };
  agent.appendChild(agentImg);
  v.appendChild(agent);
  document.body.appendChild(v);
  m_qmInviteSet = true;
}

function QMGetURL() {
  var url = m_qmCfg.base + "?t=qmvt&scver=5" + "&gid=" + QMEnc(m_qmCfg.gid) +
    "&title=" + QMEnc(QMCap(document.title, 500)) + "&qmvDT=" + m_qmCfg.epoch +
    "&qmvPID=" + m_qmCfg.pageId + "&qmDept=" + m_qmCfg.dept +
    "&url=" + QMEnc(QMCap(document.location.href, 2000)) + "&qmdate=" + QMEnc(new Date()) +
    "&qmvS=" + m_qmState + "&appname=" + QMEnc(navigator.appName) +
    "&userAgent=" + QMEnc(navigator.userAgent) + "&referrer=" + QMEnc(QMCap(document.referrer, 2000)) +
    "&appversion=" + QMEnc(navigator.appVersion) +
    "&userLanguage=" + QMEnc(navigator.language || navigator.userLanguage) +
    "&platform=" + QMEnc(navigator.platform);
  if (QMIsValid(m_qmSID)) { url += "&sid=" + QMEnc(m_qmSID); }
  return url;
}

function QMRequest() {
  m_qmImg = new Image();
  m_qmBusy = true;
  m_qmImg.onload = QMHandleMsg;
  m_qmImg.onerror = function () { m_qmBusy = false; };
  m_qmImg.src = QMGetURL();
}

function QMCheckMsgs() {
  if (!m_qmMonitor) { return; }
  if (m_qmBusy && m_qmImg && m_qmImg.complete && (m_qmImg.naturalWidth || m_qmImg.width) > 0) {
    QMHandleMsg();
    return;
  }
  QMRequest();
}

function QMHandleMsg() {
  if (!m_qmBusy || !m_qmImg) { return; }
  var width = m_qmImg.naturalWidth || m_qmImg.width;
  if (!width) { return; }
  m_qmBusy = false;
  if (width == 1) { QMShowPopup(); }
  else if (width == 3) { NoMonitor(); }
  else if (width == 4) { GetInviteText(); }
}

function NoMonitor() { m_qmMonitor = false; }

function QMSlide(id) {
  var o = QMFindObject(id);
  if (!o) { return; }
  if (m_qmSlideTimer) { clearInterval(m_qmSlideTimer); m_qmSlideTimer = null; }
  var top = QMGetTop();
  if (QMPageVar("qmNoSlide", false) === true) {
    o.style.top = (top + Number(QMPageVar("qmPopupY", 0))) + "px";
    return;
  }
  var bottom = Number(QMPageVar("qmPopupBottom", 120)) + top;
  var y = top;
  o.style.top = y + "px";
  m_qmSlideTimer = setInterval(function () {
    if (y >= bottom) { clearInterval(m_qmSlideTimer); m_qmSlideTimer = null; return; }
    y = Math.min(y + 35, bottom);
    o.style.top = y + "px";
  }, 50);
}

function QMShowPopup() { StartInvitation(); }

function StartInvitation() {
  if (m_qmPopupShowing) { return; }
  QMSetupPopup();
  QMShow("qmInviteEng", false);
  QMSwitchImg("imgInvite", m_qmCfg.inviteOff);
  QMSwitchImg("imgCloseInvite", m_qmCfg.closeOff);
  m_qmState = 2;
  m_qmPopupShowing = true;
  QMShow("qmPopup", true);
  QMSlide("qmPopup");
}

function GetInviteText() {
  var s = document.createElement("script");
  s.type = "text/javascript";
  s.src = m_qmCfg.base + "?gid=" + QMEnc(m_qmCfg.gid) + "&t=ateng&sid=" + QMEnc(m_qmSID);
  (document.getElementsByTagName("head")[0] || document.body).appendChild(s);
}

function QMUpdateMsg(obj) {
  if (!obj || obj.qmmsg == "<QM_BLANK>") { return; }
  QMSetupInvite();
  if (QMIsValid(obj.auth)) { QMFindObject("qmMsgAuthor").innerHTML = obj.auth; }
  if (QMIsValid(obj.qmmsg)) { QMFindObject("qmMsgData").innerHTML = obj.qmmsg; }
  QMSwitchImg("qmAgentImg", m_qmCfg.base + "?gid=" + QMEnc(m_qmCfg.gid) + "&t=AIE&sid=" + QMEnc(m_qmSID) + "&dt=" + QMEnc(new Date()));
  QMShowInvite();
}

function QMShowInvite() {
  QMSetupInvite();
  m_qmState = 2;
  QMSwitchImg("imgOpenChat", m_qmCfg.background);
  QMSwitchImg("imgCloseOpenChat", m_qmCfg.closeImg);
  QMShow("qmPopup", false);
  m_qmPopupShowing = false;
  QMShow("qmInviteEng", true);
  QMSlide("qmInviteEng");
}

// The visitor declined: the server hears it at once.
function QMDeclined() {
  m_qmState = 1;
  m_qmPopupShowing = false;
  if (m_qmMonitor) { QMRequest(); }
}
function QMClosePopup(id) { QMShow(id, false); QMDeclined(); }
function OnCloseInvite() { QMShow("qmInviteEng", false); QMDeclined(); }

function QMOpenChat() {
  QMShow("qmPopup", false);
  m_qmPopupShowing = false;
  window.open(m_qmCfg.base + "?gid=" + QMEnc(m_qmCfg.gid) + "&page=" + QMEnc(QMCap(document.location.href, 2000)) +
    "&sid=" + QMEnc(m_qmSID) + "&dt=" + QMEnc(new Date()), m_qmCfg.wnd,
    "toolbar=0,location=no,status=0,scrollbars=no,resizable=0,width=" + m_qmCfg.width +
    ",height=" + m_qmCfg.height + ",top=50,left=50");
  QMShow("qmInviteEng", false);
}

function QMStart() {
  QMSetupPopup();
  QMSetupInvite();
  QMCheckMsgs();
  setInterval(QMCheckMsgs, 10000);
}

// The tag may sit in the head or be put into the page later; the pop-ups need the body.
if (document.body) { QMStart(); }
else { document.addEventListener("DOMContentLoaded", QMStart); }
)QMJS";

}  // namespace qmvc
