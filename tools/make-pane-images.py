#!/usr/bin/python3
"""Draws the visitor panes' picture strips into console/ui/pictures (run by hand after a design
change; needs nothing beyond python3). Each strip is a row of equal cells on magenta
(255, 0, 255), the colour the console takes for transparent, so the pixels are drawn without
smoothing: a blended edge would show as a pink fringe.

  visitor-rows.png  14 x 13 cells of the visitor and request lists' rows: 0 visitor, 1 browsing,
                    2 history (chatted before), 3 chat
  list-headers.png  14 x 13 cells of those lists' picture columns' headers: 0 the chat column,
                    1 the history column (drawn in the left 11 pixels: the header puts the
                    picture 8 pixels into a column only 20 wide)
  tasks.png         16 x 16 cells of the task panels: 0 visitor, 1 agent, 2 web site, 3 chat,
                    4 agent chat, 5 clock, 6 arrow, 7 information, 8 page, 9 mail,
                    10 knowledge base, 11 calendar, 12 block
  pane-tabs.png     16 x 16 cells of the panes' tabs: 0 visitors, 1 agents, 2 incoming calls
  shortcuts.png     16 x 16 cells of the shortcut bar's items (140): 0 quick texts, 1 notes,
                    2 calendar
  site-path.png     16 x 16 cells of the site path's rows (130): 0 a page, 1 a page elsewhere
"""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "console", "ui", "pictures")
MAGENTA = (255, 0, 255)

BLUE = (74, 134, 212)
BLUE_DARK = (28, 62, 118)
GREEN = (86, 168, 84)
GREEN_DARK = (32, 92, 34)
SKY = (150, 200, 245)
YELLOW = (255, 204, 64)
YELLOW_DARK = (160, 104, 0)
ORANGE_LIGHT = (255, 236, 196)
ORANGE_DARK = (176, 96, 16)
WHITE = (255, 255, 255)
PAPER = (250, 250, 246)
GREY = (128, 128, 128)
GREY_DARK = (70, 70, 70)
GREY_LIGHT = (200, 200, 200)
RED = (214, 52, 44)
RED_DARK = (130, 20, 16)
BROWN = (168, 104, 48)
BROWN_DARK = (90, 52, 20)
INK = (40, 40, 40)


# --- Shapes: a shape says whether a pixel's centre lies inside it.

def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def box(x0, y0, x1, y1, r=0.0):
    """The rectangle from x0,y0 to x1,y1 (pixel edges), corners rounded by r."""
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r + 1e-9
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, cut):
    return lambda x, y: shape(x, y) and not cut(x, y)


def clip(shape, x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1 and shape(x, y)


class Cell:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[MAGENTA] * width for _ in range(height)]

    def inside(self, shape, px, py):
        return 0 <= px < self.width and 0 <= py < self.height and shape(px + 0.5, py + 0.5)

    def fill(self, shape, colour, outline=None):
        """Fills the shape; with an outline, its pixels next to the outside take that colour."""
        for py in range(self.height):
            for px in range(self.width):
                if not self.inside(shape, px, py):
                    continue
                edge = outline is not None and not all(
                    self.inside(shape, px + dx, py + dy)
                    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                self.pixels[py][px] = outline if edge else colour

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def line(self, x0, y0, x1, y1, colour):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.dot(x0, y0, colour)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy


# --- The pictures, each drawn into a cell of the strip's size.

def person(c, fill, outline):
    """Head and shoulders, filling the cell's height."""
    mid = c.width / 2
    h = c.height
    body = clip(ellipse(mid, h + 0.6, h * 0.42, h * 0.5), 0, 0, c.width, h - 0.6)
    c.fill(body, fill, outline)
    c.fill(ellipse(mid, h * 0.28, h * 0.23, h * 0.23), fill, outline)


def agent(c):
    person(c, GREEN, GREEN_DARK)
    # A headset: the band over the head, the ear pieces and the microphone at the mouth.
    band = minus(ellipse(8, 4.6, 4.8, 4.8), ellipse(8, 4.6, 3.8, 3.8))
    c.fill(clip(band, 0, 0, 16, 4.6), INK)
    c.fill(box(2.5, 3.6, 4.5, 7.4, 0.6), INK)
    c.fill(box(11.5, 3.6, 13.5, 7.4, 0.6), INK)
    c.line(4, 7, 6, 8, INK)


def globe(c, cx, cy, r):
    c.fill(ellipse(cx, cy, r, r), SKY, BLUE_DARK)
    # Land, then a meridian and the equator.
    c.fill(clip(ellipse(cx - r * 0.45, cy - r * 0.3, r * 0.45, r * 0.4), 0, 0, 99, 99), GREEN)
    c.fill(clip(ellipse(cx + r * 0.4, cy + r * 0.45, r * 0.35, r * 0.3), 0, 0, 99, 99), GREEN)
    meridian = minus(ellipse(cx, cy, r * 0.5, r), ellipse(cx, cy, r * 0.5 - 1, r - 1))
    c.fill(meridian, BLUE_DARK)
    c.fill(clip(ellipse(cx, cy, r, r), 0, cy - 0.5, 99, cy + 0.5), BLUE_DARK)


def bubble(c, x0, y0, x1, y1, fill, outline, dots=True, tail_left=True):
    r = min(3.0, (y1 - y0) / 3)
    if tail_left:
        tail = polygon([(x0 + 2.5, y1 - 1), (x0 + 1.5, y1 + 3.2), (x0 + 6.5, y1 - 1)])
    else:
        tail = polygon([(x1 - 2.5, y1 - 1), (x1 - 1.5, y1 + 3.2), (x1 - 6.5, y1 - 1)])
    c.fill(union(box(x0, y0, x1, y1, r), tail), fill, outline)
    if dots:
        y = int((y0 + y1) / 2)
        mid = int((x0 + x1) / 2)
        for x in (mid - 3, mid, mid + 3):
            c.dot(x, y, outline)


def clock(c, cx, cy, r, fill, outline):
    c.fill(ellipse(cx, cy, r, r), fill, outline)
    x, y = int(cx), int(cy)
    c.line(x, y, x, y - int(r) + 2, INK)
    c.line(x, y, x + int(r * 0.6), y + int(r * 0.3), INK)


def history(c):
    clock(c, 7.5, 6.5, 5.6, ORANGE_LIGHT, ORANGE_DARK)
    # An arrow head turning back at the face's left: time gone by.
    c.fill(polygon([(0, 5), (4.2, 5), (2.1, 8.2)]), ORANGE_DARK)


def arrow(c):
    c.fill(polygon([(1.5, 6), (8.5, 6), (8.5, 2.5), (14.5, 8), (8.5, 13.5), (8.5, 10), (1.5, 10)]),
           GREEN, GREEN_DARK)


def information(c):
    c.fill(ellipse(8, 8, 7, 7), BLUE, BLUE_DARK)
    c.fill(box(7, 3, 9, 5), WHITE)
    c.fill(box(7, 6.5, 9, 12.5), WHITE)


def page(c):
    c.fill(polygon([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)]), PAPER, GREY_DARK)
    c.line(10, 1, 10, 4, GREY_DARK)
    c.line(10, 4, 13, 4, GREY_DARK)
    for y in (6, 8, 10, 12):
        c.line(5, y, 11, y, BLUE)


def mail(c):
    c.fill(box(1, 3, 15, 13), PAPER, GREY_DARK)
    c.line(1, 3, 8, 9, GREY_DARK)
    c.line(14, 3, 8, 9, GREY_DARK)


def book(c):
    c.fill(box(2, 1, 14, 15, 1), BROWN, BROWN_DARK)
    c.fill(box(4, 1, 4.9, 15), BROWN_DARK)
    c.fill(box(6.5, 3.5, 12, 6.5), PAPER)


def calendar(c):
    c.fill(box(1, 2, 15, 15), PAPER, GREY_DARK)
    c.fill(box(1, 2, 15, 5.5), RED, RED_DARK)
    for y in (8, 10, 12):
        for x in (4, 7, 10, 13):
            c.dot(x - 1, y, GREY_DARK)
    c.fill(box(4, 0, 5, 3), GREY_DARK)
    c.fill(box(11, 0, 12, 3), GREY_DARK)


def block(c):
    c.fill(ellipse(8, 8, 7, 7), RED, RED_DARK)
    c.fill(box(3.5, 6.5, 12.5, 9.5), WHITE)


def agent_chat(c):
    bubble(c, 5, 1, 15, 8, GREEN, GREEN_DARK, dots=False, tail_left=False)
    bubble(c, 1, 5, 11, 12, YELLOW, YELLOW_DARK)


def incoming_call(c):
    bubble(c, 1, 1, 15, 10, YELLOW, YELLOW_DARK, dots=False)
    # An arrow into the bubble: a request coming in.
    c.fill(polygon([(4, 5), (8, 2), (8, 4), (12, 4), (12, 6), (8, 6), (8, 8)]), RED, RED_DARK)


ROW_PICTURES = [
    lambda c: person(c, BLUE, BLUE_DARK),
    lambda c: globe(c, 7, 6.5, 5.6),
    history,
    lambda c: bubble(c, 0.5, 0.5, 13.5, 8.5, YELLOW, YELLOW_DARK),
]

HEADER_PICTURES = [
    lambda c: bubble(c, 0, 1, 11, 8.5, GREY_LIGHT, GREY_DARK, dots=False),
    lambda c: clock(c, 5.5, 6.5, 5.4, GREY_LIGHT, GREY_DARK),
]

TASK_PICTURES = [
    lambda c: person(c, BLUE, BLUE_DARK),
    agent,
    lambda c: globe(c, 8, 8, 7),
    lambda c: bubble(c, 0.5, 1.5, 15.5, 11, YELLOW, YELLOW_DARK),
    agent_chat,
    lambda c: clock(c, 8, 8, 7, PAPER, GREY_DARK),
    arrow,
    information,
    page,
    mail,
    book,
    calendar,
    block,
]

TAB_PICTURES = [
    lambda c: person(c, BLUE, BLUE_DARK),
    agent,
    incoming_call,
]

SHORTCUT_PICTURES = [
    lambda c: bubble(c, 0.5, 1.5, 15.5, 11, YELLOW, YELLOW_DARK),
    page,
    calendar,
]


def page_elsewhere(c):
    page(c)
    globe(c, 10.5, 10.5, 4.6)


SITE_PATH_PICTURES = [page, page_elsewhere]


def strip(name, width, height, pictures):
    rows = [[] for _ in range(height)]
    for draw in pictures:
        cell = Cell(width, height)
        draw(cell)
        for y in range(height):
            rows[y].extend(cell.pixels[y])
    write_png(os.path.join(ROOT, name), width * len(pictures), height, rows)
    print(name, width * len(pictures), "x", height, len(pictures), "cells")


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    strip("visitor-rows.png", 14, 13, ROW_PICTURES)
    strip("list-headers.png", 14, 13, HEADER_PICTURES)
    strip("tasks.png", 16, 16, TASK_PICTURES)
    strip("pane-tabs.png", 16, 16, TAB_PICTURES)
    strip("shortcuts.png", 16, 16, SHORTCUT_PICTURES)
    strip("site-path.png", 16, 16, SITE_PATH_PICTURES)
