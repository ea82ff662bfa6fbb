#!/usr/bin/env python3
"""Draws the gateway's built-in logo (184 x 47, GIF89a) into qmvc/static/imgs/logo.gif.

The gateway embeds that file at build time; run this again only to change the picture.
"""
import sys

WIDTH, HEIGHT = 184, 47

# 5 x 7 letters of the product name.
FONT = {
    'Q': ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    'u': ["00000", "00000", "10001", "10001", "10001", "10011", "01101"],
    'i': ["00100", "00000", "01100", "00100", "00100", "00100", "01110"],
    'l': ["01100", "00100", "00100", "00100", "00100", "00100", "01110"],
    'm': ["00000", "00000", "11010", "10101", "10101", "10001", "10001"],
    'e': ["00000", "00000", "01110", "10001", "11111", "10000", "01110"],
    'r': ["00000", "00000", "10110", "11001", "10000", "10000", "10000"],
}
PALETTE = [(0xFF, 0xFF, 0xFF), (0x78, 0x8D, 0x41), (0x44, 0x44, 0x44), (0xE9, 0xE9, 0xE6)]


def draw():
    pixels = [[0] * WIDTH for _ in range(HEIGHT)]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if y >= HEIGHT - 6:
                pixels[y][x] = 1  # the green band at the foot
            elif x < 3 or x >= WIDTH - 3 or y < 3:
                pixels[y][x] = 3
    scale, left, top = 3, 14, 6
    for i, ch in enumerate("Quillmere"):
        for row, bits in enumerate(FONT[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            pixels[top + row * scale + dy][left + i * 18 + col * scale + dx] = 2
    return [p for row in pixels for p in row]


def lzw(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    table = {(i,): i for i in range(clear)}
    size, next_code = min_size + 1, end + 1
    out, acc, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    emit(clear)
    prefix = (indices[0],)
    for p in indices[1:]:
        word = prefix + (p,)
        if word in table:
            prefix = word
            continue
        emit(table[prefix])
        if next_code < 4096:
            table[word] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            size, next_code = min_size + 1, end + 1
        prefix = (p,)
    emit(table[prefix])
    emit(end)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif():
    data = bytearray(b"GIF89a")
    data += WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little")
    data += bytes([0x81, 0, 0])  # global table of 4 entries
    for rgb in PALETTE:
        data += bytes(rgb)
    data += b"\x2c" + (0).to_bytes(2, "little") * 2
    data += WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little") + b"\x00"
    data += b"\x02"
    stream = lzw(draw(), 2)
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        data += bytes([len(chunk)]) + chunk
    data += b"\x00\x3b"
    return bytes(data)


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "qmvc/static/imgs/logo.gif"
    with open(target, "wb") as f:
        f.write(gif())
