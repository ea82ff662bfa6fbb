// What the browser scripts read of the gateway's chat window: its transcript frame's text.

// The transcript's text as the visitor sees it.
export async function transcriptText(chat) {
  return chat.frame({ name: "qmTranscriptFrm" }).evaluate(() => document.body.innerText);
}

// Until the transcript's text holds the text (bounded by the timeout in milliseconds).
export async function waitForTranscript(chat, text, timeout) {
  await chat.waitForFunction(
    (wanted) => {
      const f = window.frames.qmTranscriptFrm;
      return !!(f && f.document.body && f.document.body.innerText.includes(wanted));
    },
    text,
    { timeout },
  );
}
