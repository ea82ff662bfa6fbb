#!/usr/bin/python3
"""A real SMTP server on loopback for the mail tests (aiosmtpd).

smtp-sink.py FOLDER  listens on 127.0.0.1 at a free port, prints the port on one line, and writes
every accepted mail into FOLDER/<n>/: mail_from, rcpt_tos (one per line), raw (the message as it
came, after SMTP's dot-unstuffing), and the decoded From, To, Subject, Content-Type,
Content-Transfer-Encoding and body (as Python's e-mail parser reads them). A mail's folder appears
at once, complete. Recipients whose address starts with "refused" are refused with 550.

smtp-sink.py --eml FOLDER  (the demo's mailbox) keeps every mail as one file instead,
FOLDER/<date>-<time>-<n>.eml: the envelope as X-Envelope-From and X-Envelope-To lines, then the
message as it came. Nothing is refused.
"""
import asyncio
import email
import email.policy
import os
import signal
import sys
import time

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refused"):
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = str(self.count)
        work = os.path.join(self.folder, "." + name)
        os.makedirs(work)
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        parts = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": "\n".join(envelope.rcpt_tos),
            "From": str(message.get("From", "")),
            "To": str(message.get("To", "")),
            "Subject": str(message.get("Subject", "")),
            "Content-Type": str(message.get("Content-Type", "")),
            "Content-Transfer-Encoding": str(message.get("Content-Transfer-Encoding", "")),
            "body": message.get_content() if not message.is_multipart() else "",
        }
        for key, value in parts.items():
            with open(os.path.join(work, key), "w", encoding="utf-8", newline="") as f:
                f.write(value)
        with open(os.path.join(work, "raw"), "wb") as f:
            f.write(raw)
        os.rename(work, os.path.join(self.folder, name))
        return "250 Message accepted"


class EmlSink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = time.strftime("%Y%m%d-%H%M%S") + "-" + str(self.count) + ".eml"
        raw = envelope.original_content or envelope.content
        work = os.path.join(self.folder, "." + name)
        with open(work, "wb") as f:
            f.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\r\n")
            f.write(b"X-Envelope-To: " + ", ".join(envelope.rcpt_tos).encode() + b"\r\n")
            f.write(raw)
        # The file appears complete or not at all.
        os.rename(work, os.path.join(self.folder, name))
        return "250 Message accepted"


def main():
    eml = sys.argv[1] == "--eml"
    folder = sys.argv[2] if eml else sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = EmlSink(folder) if eml else Sink(folder)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(handler, hostname="sink.test"), "127.0.0.1", 0))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    # Ctrl-C in the demo's terminal reaches the sink too: it ends quietly, as on SIGTERM.
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
