#!/usr/bin/python3
"""Draws the visitor pages' images into qmvc/static (run by hand after a design change; needs
python3-pil and fonts-dejavu-core). The sizes follow the default layout: a chat window of
470 x 420 with the transcript at 24,63 (308 x 218), the input at 24,318, the buttons at y 378,
the agent picture at 367,77 and the banner at 356,178."""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qmvc", "static")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

NAVY = (31, 58, 95)
TEAL = (42, 157, 143)
TEAL_DARK = (30, 120, 110)
PAGE = (236, 241, 246)
WHITE = (255, 255, 255)
LINE = (190, 201, 214)
GREY = (120, 130, 140)
SOFT = (214, 224, 234)


def font(size, bold=False):
    return ImageFont.truetype(BOLD if bold else FONT, size)


def save(image, name):
    path = os.path.join(ROOT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if name.endswith(".gif"):
        image.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=64).save(path)
    else:
        image.convert("RGB").save(path, quality=90)
    print(name, image.size)


def centred(draw, box, text, fnt, fill):
    left, top, right, bottom = box
    w, h = draw.textbbox((0, 0), text, font=fnt)[2:]
    draw.text((left + (right - left - w) / 2, top + (bottom - top - h) / 2 - 1), text, font=fnt, fill=fill)


def bubble(draw, x, y, size, fill):
    draw.rounded_rectangle((x, y, x + size, y + size * 0.75), radius=size // 4, fill=fill)
    draw.polygon([(x + size * 0.2, y + size * 0.7), (x + size * 0.15, y + size), (x + size * 0.45, y + size * 0.7)], fill=fill)


def window_background(name, panel_bottom, title, subtitle, with_input):
    im = Image.new("RGB", (470, 420), PAGE)
    d = ImageDraw.Draw(im)
    d.rectangle((0, 0, 470, 50), fill=NAVY)
    bubble(d, 16, 12, 26, TEAL)
    d.text((52, 9), title, font=font(17, True), fill=WHITE)
    d.text((52, 30), subtitle, font=font(11), fill=SOFT)
    # The transcript (or survey) panel around 24,63.
    d.rounded_rectangle((18, 57, 338, panel_bottom), radius=8, fill=WHITE, outline=LINE)
    if with_input:
        d.rounded_rectangle((18, 312, 340, 364), radius=8, fill=WHITE, outline=LINE)
    # The agent picture's frame around 367,77 (80 x 96).
    d.rounded_rectangle((360, 70, 454, 180), radius=8, fill=WHITE, outline=LINE)
    d.line((18, 370, 452, 370), fill=LINE)
    save(im, name)


def button(name, text, colour):
    im = Image.new("RGB", (96, 26), PAGE)
    d = ImageDraw.Draw(im)
    d.rounded_rectangle((0, 0, 95, 25), radius=12, fill=colour)
    centred(d, (0, 0, 96, 26), text, font(12, True), WHITE)
    save(im, name)


def person(name, shirt, back):
    im = Image.new("RGB", (80, 96), back)
    d = ImageDraw.Draw(im)
    d.ellipse((24, 14, 56, 46), fill=shirt)
    d.pieslice((8, 50, 72, 130), 180, 360, fill=shirt)
    save(im, name)


def chat_button(name, line1, line2, dot):
    im = Image.new("RGB", (170, 50), WHITE)
    d = ImageDraw.Draw(im)
    d.rounded_rectangle((0, 0, 169, 49), radius=10, fill=NAVY)
    bubble(d, 10, 11, 26, TEAL if dot else GREY)
    d.ellipse((30, 8, 40, 18), fill=(80, 200, 120) if dot else (170, 170, 170), outline=NAVY)
    d.text((46, 8), line1, font=font(14, True), fill=WHITE)
    d.text((46, 28), line2, font=font(10), fill=SOFT)
    save(im, name)


def invitation(name, highlight):
    im = Image.new("RGB", (250, 120), WHITE)
    d = ImageDraw.Draw(im)
    d.rounded_rectangle((0, 0, 249, 119), radius=12, fill=NAVY)
    bubble(d, 16, 18, 34, TEAL)
    d.text((62, 16), "Questions?", font=font(18, True), fill=WHITE)
    d.text((62, 42), "Our team is online now.", font=font(11), fill=SOFT)
    d.rounded_rectangle((62, 70, 200, 100), radius=14, fill=TEAL_DARK if highlight else TEAL)
    centred(d, (62, 70, 200, 100), "Chat with us", font(13, True), WHITE)
    save(im, name)


def close_bar(name, highlight):
    im = Image.new("RGB", (250, 24), WHITE)
    d = ImageDraw.Draw(im)
    d.rounded_rectangle((0, 0, 249, 23), radius=8, fill=SOFT if highlight else PAGE)
    d.text((176, 4), "\u00d7 Close", font=font(12, True), fill=NAVY)
    save(im, name)


def main():
    window_background("rounded/rnd_bk.gif", 287, "Live Chat", "We usually answer within a minute", True)
    window_background("rounded/rnd_bk_svy.gif", 363, "Live Chat", "Tell us how we can help", False)

    im = Image.new("RGB", (470, 420), PAGE)
    d = ImageDraw.Draw(im)
    d.rectangle((0, 0, 470, 50), fill=NAVY)
    bubble(d, 16, 12, 26, TEAL)
    d.text((52, 9), "An agent would like to help", font=font(17, True), fill=WHITE)
    d.text((52, 30), "Click anywhere here to start the chat", font=font(11), fill=SOFT)
    d.rounded_rectangle((18, 57, 338, 287), radius=8, fill=WHITE, outline=LINE)
    d.rounded_rectangle((360, 70, 454, 180), radius=8, fill=WHITE, outline=LINE)
    d.rounded_rectangle((32, 376, 180, 404), radius=14, fill=TEAL)
    centred(d, (32, 376, 180, 404), "Start the chat", font(13, True), WHITE)
    save(im, "rounded/livechat_rnd_bk_invite.gif")

    im = Image.new("RGB", (104, 150), PAGE)
    d = ImageDraw.Draw(im)
    d.rounded_rectangle((4, 10, 100, 146), radius=10, fill=WHITE, outline=LINE)
    bubble(d, 36, 22, 32, TEAL)
    for i, text in enumerate(["Real people,", "real answers."]):
        centred(d, (4, 70 + i * 18, 100, 86 + i * 18), text, font(11, True), NAVY)
    centred(d, (4, 112, 100, 128), "Quillmere", font(10), GREY)
    save(im, "rounded/banner.gif")

    button("rounded/rnd_send.gif", "Send", TEAL)
    button("rounded/rnd_print.gif", "Print", NAVY)
    button("rounded/rnd_close.gif", "Close", GREY)
    button("imgs/rounded/rnd_close.gif", "Close", GREY)

    person("imgs/prechat.gif", (150, 170, 190), WHITE)
    person("imgs/agentclient.jpg", TEAL, WHITE)

    chat_button("imgs/agentonline.jpg", "Live Chat", "We are online", True)
    chat_button("imgs/agentoffline.jpg", "Live Chat", "Leave us a message", False)
    invitation("imgs/invite.jpg", False)
    invitation("imgs/invitehover.jpg", True)
    # The script's defaults show inviteclosehover.jpg first and inviteclose.jpg under the mouse.
    close_bar("imgs/inviteclosehover.jpg", False)
    close_bar("imgs/inviteclose.jpg", True)

    im = Image.new("RGB", (12, 12), WHITE)
    d = ImageDraw.Draw(im)
    d.ellipse((1, 1, 10, 10), fill=TEAL)
    d.rectangle((5, 5, 6, 8), fill=WHITE)
    d.point((5, 3), fill=WHITE)
    d.point((6, 3), fill=WHITE)
    save(im, "qmimg/ind.gif")
    # imgs/logo.gif is built into the gateway as well; tools/make-logo.py draws it.


if __name__ == "__main__":
    sys.exit(main())
