// The chat window and the survey frame. The chat script polls the chat's status every second,
// reloads the hidden control frame when there is news and copies its text into the transcript.
#include "qmvc/PageTemplates.h"

namespace qmvc {

// Loading order matters. The control frame loads with the page; Init then gives the transcript
// frame its address, which opens the chat, and that frame's load starts the polling. An earlier
// load of the blank frame is ignored while m_bRunning is false. The status code is the width of
// the polled image. QMCheckMsgs adds one to m_qmConnErr per request and a handled status resets
// it, so the 21st request in a row without an answer ends the chat. Activate, ProcessDataHandler,
// QMNotDelivered and the first form's qmmsgctrl are used by the framed pages, so their names have
// to stay.
const char* const kChatWindowTemplate = R"QMHTML(<!DOCTYPE html>
<html><head><title>Live Chat</title>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<link rel="stylesheet" href="%CSS_TAG%">
<style type="text/css">body { margin: 0; overflow: hidden; } .qmBox { position: absolute; } .qmBox img { border: 0; }</style>
<script type="text/javascript">
var m_qmbInChat = false;
var m_qmbChatEnded = false;
var m_qmbIsTyping = false;
var m_qmImg = null;
var m_qmbNewAgent = false;
var m_qmIsLoading = false;
var m_qmAtmpt = 0;
var m_qmConnErr = 0;
var m_nState = 2;
var m_bRunning = false;
var m_nMsgTxID = 10000;
var m_sMsgID = "";
var m_bStopPoll = false;
var m_qmPollTimer = null;
var m_qmDataTimer = null;
var m_qmbPolling = false;
var m_qmbExitSent = false;

// The window's settings, from the body's attributes (already decoded by the browser).
function QMCfg(name) { return document.body ? (document.body.getAttribute("data-" + name) || "") : ""; }
function QMTime() { return encodeURIComponent(new Date().getTime()); }
function QMIsValid(v) { return v !== undefined && v !== null && v !== "" && v !== "undefined"; }
function QMHtml(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}
function QMArg(name, key) { return name + "=" + encodeURIComponent(QMCfg(key)); }
function QMFrameDoc(name) {
  var f = window.frames[name];
  try { return f ? f.document : null; } catch (e) { return null; }
}

function Init() {
  m_bRunning = true;
  // The transcript frame opens the chat; it loads only now, after the control frame's first
  // page has come back, so that the window's polls begin on its own open chat.
  var tx = document.getElementById("qmTranscriptFrm");
  if (tx && !tx.getAttribute("src")) { tx.src = tx.getAttribute("data-src"); }
}

// Polling starts once the chat is open.
function QMTranscriptLoaded() {
  if (m_qmbPolling || !m_bRunning) { return; }
  m_qmbPolling = true;
  setTimeout(function () { ProcessData(); m_qmDataTimer = setInterval(ProcessData, 500); }, 1000);
  QMCheckMsgs();
  m_qmPollTimer = setInterval(QMCheckMsgs, 1000);
}

function QMAppend(html) {
  var doc = QMFrameDoc("qmTranscriptFrm");
  if (!doc || !doc.body) { return; }
  doc.body.insertAdjacentHTML("beforeend", html);
  var f = window.frames["qmTranscriptFrm"];
  if (f) { f.scrollTo(0, 75000); }
}
function QMSystemLine(text) {
  return "<img src=\"qmimg/ind.gif\"/>&nbsp;<font class='SystemMsg'>" + text + "</font><br>";
}
function QMShowTyping(on) {
  var t = document.getElementById("qmTyping");
  if (t) { t.style.visibility = on ? "visible" : "hidden"; }
}
function QMStopPolling() {
  m_bStopPoll = true;
  if (m_qmPollTimer) { clearInterval(m_qmPollTimer); m_qmPollTimer = null; }
}
function QMEndChat(line) {
  m_nState = 5;
  m_qmbInChat = false;
  m_qmbChatEnded = true;
  QMAppend(line);
  QMShowTyping(false);
}

function QMGetURL(flag) {
  return QMCfg("server") + "?" + (flag ? "t=ac" : "t=vcc") + "&" + QMArg("gid", "gid") + "&" +
    QMArg("qmsuid", "suid") + "&" + QMArg("sid", "sid") + "&dt=" + QMTime() + "&s=" + m_nState + "&c=" + m_qmbInChat + "&txid=" + m_nMsgTxID;
}

function QMCheckMsgs() {
  if (m_qmbChatEnded || m_bStopPoll) { QMStopPolling(); return; }
  m_qmAtmpt++;
  if (!m_qmIsLoading || m_qmAtmpt > 10) {
    m_qmImg = new Image();
    m_qmImg.onload = QMHandleMsg;
    // A failed request counts as unanswered; the next second asks again.
    m_qmImg.onerror = function () { m_qmIsLoading = false; };
    m_qmIsLoading = true;
    m_qmImg.src = QMGetURL(false);
    m_qmAtmpt = 0;
    m_qmConnErr++;
  }
  if (m_qmConnErr > 20) {
    QMEndChat("<img src=\"qmimg/ind.gif\"/>&nbsp;<font class='SystemMsg'>A connection error occurred. " +
      QMCfg("chatended") + "</font><br><!-- Chat Ended -->");
    QMStopPolling();
    return;
  }
  QMHandleMsg();
}

function QMHandleMsg() {
  if (!m_qmIsLoading || !m_qmImg) { return; }
  var width = m_qmImg.naturalWidth || m_qmImg.width;
  if (width > 0) {
    m_qmIsLoading = false;
    jsProcessMsg(width);
  }
}

function QMEndedLine() {
  return "<img src=\"qmimg/ind.gif\"/>&nbsp;<font class='SystemMsg'>" + QMCfg("chatended") +
    "</font><br><!-- Chat Ended -->";
}

function jsProcessMsg(code) {
  switch (code) {
    case 1:
      QMShowTyping(false); m_qmbInChat = true; m_nState = 1; RefreshHFrame(); m_qmConnErr = 0;
      break;
    case 2:
      m_qmConnErr = 0;
      break;
    case 3:
      QMShowTyping(false); RefreshHFrame(); m_qmbInChat = true; m_qmbNewAgent = true; m_nState = 3;
      LoadAgentImg(); m_qmConnErr = 0;
      break;
    case 4:
      if (!m_qmbInChat) { m_qmbNewAgent = true; }
      m_qmbInChat = true; m_nState = 4; QMShowTyping(true); m_qmConnErr = 0;
      break;
    case 5:
      if (!m_qmbChatEnded) { RefreshHFrame(); QMEndChat(QMEndedLine()); }
      m_qmConnErr = 0;
      break;
    case 6:
      m_qmConnErr = 0;
      break;
    case 7:
    case 8:
      if (!m_qmbChatEnded) {
        RefreshHFrame(); m_qmbInChat = false; m_qmbNewAgent = true; m_nState = 5; QMShowTyping(false);
        LoadAgentImg(); m_qmbChatEnded = true; m_qmConnErr = 0;
        QMAppend(QMEndedLine());
      }
      break;
  }
}

function RefreshHFrame() {
  var f = window.frames["qmCtrlFrm"];
  if (f) {
    f.location.replace(QMCfg("server") + "?" + QMArg("qmsuid", "suid") + "&" + QMArg("gid", "gid") +
      "&t=vcctl&" + QMArg("sid", "sid") + "&dt=" + QMTime());
  }
}

// The control frame calls this once it has loaded.
function ProcessDataHandler() { if (m_bRunning) { ProcessData(); } }

function ProcessData() {
  var f = window.frames["qmCtrlFrm"];
  var doc = QMFrameDoc("qmCtrlFrm");
  if (!f || !doc || !doc.body) { return; }
  var eid = f.sEID;
  var html = doc.body.innerHTML;
  if (!QMIsValid(eid) || eid == m_sMsgID) { return; }
  m_sMsgID = eid;
  if (QMIsValid(html)) { QMAppend(html); }
  if (QMIsValid(f.sJS)) { QMOpenPushed(f.sJS); f.sJS = ""; }
  if (QMIsValid(html)) { Activate(); }
}

// A page the agent pushed: only web addresses, and a link when the browser blocks the window.
function QMOpenPushed(url) {
  if (!/^https?:\/\//i.test(url)) { return; }
  var w = null;
  try { w = window.open(url); } catch (e) { w = null; }
  if (!w) {
    QMAppend(QMSystemLine("<a href=\"" + QMHtml(url) + "\" target=\"_blank\" rel=\"noopener\">" + QMHtml(url) + "</a>"));
  }
}

function Activate() {
  try {
    window.focus();
    document.forms["frmMessage"].qmmsgctrl.focus();
  } catch (e) {}
}

function QMAgentImgFailed(img) { img.onerror = null; img.src = QMCfg("prechat"); }
function LoadAgentImg() {
  var img = document.getElementById("qmAgentImg");
  if (!img) { return; }
  img.onerror = function () { QMAgentImgFailed(img); };
  img.src = QMCfg("server") + "?t=ai&" + QMArg("gid", "gid") + "&" + QMArg("qmsuid", "suid") + "&" +
    QMArg("sid", "sid") + "&dt=" + QMTime();
}

function OnKeyDown(e) {
  e = e || window.event;
  var key = e.keyCode || e.which;
  if (key == 13 && !e.shiftKey) {
    CallSubmit();
    return false;
  }
  if (m_qmbInChat && !m_qmbIsTyping) {
    m_qmbIsTyping = true;
    new Image().src = QMCfg("server") + "?" + QMArg("qmsuid", "suid") + "&" + QMArg("gid", "gid") +
      "&t=vt&" + QMArg("sid", "sid") + "&dt=" + QMTime();
  }
  return true;
}

function OnSubmit() {
  if (!m_qmbInChat || m_qmbChatEnded) { return false; }
  var form = document.forms["frmMessage"];
  var text = form.qmmsgctrl.value;
  if (!/\S/.test(text)) { return false; }
  m_qmbIsTyping = false;
  form.qmmsg.value = text;
  form.qmmsgctrl.value = "";
  setTimeout(function () { form.qmmsgctrl.focus(); }, 10);
  QMAppend("<font class='Visitor'>" + QMHtml(QMCfg("displayname")) + ": </font><font class='VisitorMsg'>" +
    QMHtml(text) + "</font><br>");
  return true;
}

function CallSubmit() {
  if (OnSubmit()) { document.forms["frmMessage"].submit(); }
}

// The submit frame's answer when a message did not reach the server.
function QMNotDelivered() {
  QMAppend(QMSystemLine("Your message could not be delivered."));
}

// A request made while the window unloads may be cancelled; a keep-alive fetch outlives it.
function OnExit() {
  if (m_qmbExitSent) { return; }
  m_qmbExitSent = true;
  var url = QMCfg("server") + "?" + QMArg("qmsuid", "suid") + "&" + QMArg("sid", "sid") + "&" +
    QMArg("gid", "gid") + "&t=ce&dt=" + QMTime();
  try {
    if (window.fetch) { fetch(url, { keepalive: true, credentials: "same-origin" }); return; }
  } catch (e) {}
  new Image().src = url;
}
window.addEventListener("pagehide", OnExit);

function PrintTx() {
  var f = window.frames["qmTranscriptFrm"];
  if (f) { f.focus(); f.print(); }
}
</script>
</head>
<body onload="Init();" onbeforeunload="OnExit()" oncontextmenu="return false;" data-server="%SERVER%" data-gid="%GID%" data-suid="%SUID%" data-sid="%SID%" data-displayname="%DISPLAYNAME%" data-chatended="%CHATENDED%" data-prechat="%PRE_CHAT_IMG%">
<noscript><p>The live chat needs JavaScript. Please switch it on and open the chat again.</p></noscript>
<div id="Div1" class="qmBox" style="left: %TX_X%px; top: %TX_Y%px; visibility: hidden;"><iframe name="qmCtrlFrm" id="qmCtrlFrm" src="%SERVER%?qmsuid=%SUID%&amp;gid=%GID%&amp;t=vcctl&amp;sid=%SID%&amp;r=1" width="%TX_WIDTH%" height="%TX_HEIGHT%" frameborder="0"></iframe></div>
<div id="qmBrandDiv" class="qmBox" style="left: %BANNER_X%px; top: %BANNER_Y%px; z-index: 10;"><img src="%BANNER_IMG%" alt=""></div>
<div id="MainFrm" class="qmBox" style="left: %MAIN_FRM_X%px; top: %MAIN_FRM_Y%px; z-index: 1;"><img src="%BACKGROUND_IMG%" alt=""></div>
<div id="qmAgentDiv" class="qmBox" style="left: %AGENT_X%px; top: %AGENT_Y%px; z-index: 11;"><img id="qmAgentImg" name="qmAgentImg" src="%PRE_CHAT_IMG%" alt=""></div>
<div id="qmTranscriptDiv" class="qmBox" style="left: %TX_X%px; top: %TX_Y%px; z-index: 5;"><iframe name="qmTranscriptFrm" id="qmTranscriptFrm" data-src="%SERVER%?qmsuid=%SUID%&amp;gid=%GID%&amp;t=trp&amp;sid=%SID%&amp;page=%PAGE%%CUSTOM_VARS%%DEPARTMENT%" onload="QMTranscriptLoaded()" width="%TX_WIDTH%" height="%TX_HEIGHT%" frameborder="0"></iframe></div>
<div id="qmTyping" class="qmBox TypingMsg" style="left: %TYPING_X%px; top: %TYPING_Y%px; visibility: hidden; z-index: 50;">The agent is typing</div>
<div id="SubmitDiv" class="qmBox" style="left: 0px; top: 0px; visibility: hidden;"><iframe name="qmSubmitFrm" id="qmSubmitFrm" src="%SERVER%?qmsuid=%SUID%&amp;gid=%GID%&amp;t=bnk&amp;sid=%SID%" width="100" height="100"></iframe></div>
<div id="qmInputDiv" class="qmBox" style="left: %INPUT_X%px; top: %INPUT_Y%px; z-index: 20;"><form name="frmMessage" id="frmMessage" method="post" action="%SERVER%" target="qmSubmitFrm" onsubmit="return OnSubmit()"><input type="hidden" name="gid" value="%GID%"><input type="hidden" name="t" value="vmx"><input type="hidden" name="qmmsg" value=""><input type="hidden" name="qmsuid" value="%SUID%"><input type="hidden" name="qmsid" value="%SID%"><textarea name="qmmsgctrl" id="qmmsgctrl" class="qmtextarea" cols="31" rows="2" style="width: %INPUT_WIDTH%px; height: %INPUT_HEIGHT%px;" onkeypress="return OnKeyDown(event)"></textarea></form></div>
<div id="SendDiv" class="qmBox" style="left: %SEND_X%px; top: %SEND_Y%px; z-index: 20;"><a href="#" title="Send" onclick="CallSubmit(); return false;"><img src="%SUBMIT_IMG%" alt="Send"></a></div>
<div id="PrintDiv1" class="qmBox" style="left: %PRINT_X%px; top: %PRINT_Y%px; visibility: %PRINT_VISIBLE%; z-index: 20;"><a href="#" title="Print" onclick="PrintTx(); return false;"><img src="%PRINT_IMG%" alt="Print"></a></div>
<div id="CloseDiv" class="qmBox" style="left: %CLOSE_X%px; top: %CLOSE_Y%px; z-index: 20;"><a href="#" title="Close" onclick="OnExit(); window.close(); return false;"><img src="%CLOSE_IMG%" alt="Close"></a></div>
%GOOGLE_ANALYTICS%
</body></html>
)QMHTML";

// The survey page sits in a frame with the same name as the chat window's transcript, here with
// its address set at once because no chat has to open first. There is no polling and no exit
// request. Send works only when the framed page defines SubmitForm; the type check and the catch
// make the button do nothing when it does not, or when the browser denies access to a page of
// another origin. The layout placeholders are the chat window's, apart from those for the typing
// line, the input field and the ended text, which have no counterpart here.
const char* const kSurveyFrameTemplate = R"QMHTML(<!DOCTYPE html>
<html><head><title>Live Chat</title>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<link rel="stylesheet" href="%CSS_TAG%">
<style type="text/css">body { margin: 0; overflow: hidden; } .qmBox { position: absolute; } .qmBox img { border: 0; }</style>
<script type="text/javascript">
function PrintTx() {
  var f = window.frames["qmTranscriptFrm"];
  if (f) { f.focus(); f.print(); }
}
function CallSubmit() {
  var f = window.frames["qmTranscriptFrm"];
  try { if (f && typeof f.SubmitForm == "function") { f.SubmitForm(); } } catch (e) {}
}
</script>
</head>
<body oncontextmenu="return false;" data-server="%SERVER%" data-gid="%GID%">
<div id="qmBrandDiv" class="qmBox" style="left: %BANNER_X%px; top: %BANNER_Y%px; z-index: 10;"><img src="%BANNER_IMG%" alt=""></div>
<div id="MainFrm" class="qmBox" style="left: %MAIN_FRM_X%px; top: %MAIN_FRM_Y%px; z-index: 1;"><img src="%BACKGROUND_IMG%" alt=""></div>
<div id="qmAgentDiv" class="qmBox" style="left: %AGENT_X%px; top: %AGENT_Y%px; z-index: 11;"><img id="qmAgentImg" name="qmAgentImg" src="%PRE_CHAT_IMG%" alt=""></div>
<div id="qmTranscriptDiv" class="qmBox" style="left: %TX_X%px; top: %TX_Y%px; z-index: 5;"><iframe name="qmTranscriptFrm" id="qmTranscriptFrm" src="%URL%" width="%TX_WIDTH%" height="%TX_HEIGHT%" frameborder="0"></iframe></div>
<div id="SendDiv" class="qmBox" style="left: %SEND_X%px; top: %SEND_Y%px; z-index: 20;"><a href="#" title="Send" onclick="CallSubmit(); return false;"><img src="%SUBMIT_IMG%" alt="Send"></a></div>
<div id="PrintDiv1" class="qmBox" style="left: %PRINT_X%px; top: %PRINT_Y%px; visibility: %PRINT_VISIBLE%; z-index: 20;"><a href="#" title="Print" onclick="PrintTx(); return false;"><img src="%PRINT_IMG%" alt="Print"></a></div>
<div id="CloseDiv" class="qmBox" style="left: %CLOSE_X%px; top: %CLOSE_Y%px; z-index: 20;"><a href="#" title="Close" onclick="window.close(); return false;"><img src="%CLOSE_IMG%" alt="Close"></a></div>
</body></html>
)QMHTML";

}  // namespace qmvc
