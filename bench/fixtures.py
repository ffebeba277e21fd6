"""The pages and documents the benchmarks measure, built in one place.

Every builder is deterministic: a page is a function of its seed, so a
bench's figures compare across runs and builds. Pillow is imported only by
the builders that draw, so that a bench without it (kill_edits.py under a
python3 that has none) can still take its pages from here.

Pages:
  typed_page(seed, hand)        A4 fax page (1728 x 2292) of typed text in a
                                bitmap font, in one of two hands: MEMO or REPORT
  letter_marks(seed)            1728 x 2200, lines of word-like marks widely
                                spaced, as in a short letter
  dense_marks(width, height, seed)  marks in lines as close as on a full page
  runs_pbm(path, ...)           a P4 of random black and white runs
  palette_ppm(path, ...)        a P6 of a few dozen colours
  picture(width, height)        RGB with smooth areas and busy ones
  photo_gray(side, seed)        8-bit gray, gradients and noise
Documents:
  fax_dcx(...)                  a DCX of pages written by qorpcx import
  report_dcx(...)               the DCX of REPORT pages several benches share
  write_dcx, coded_pages        a DCX put together from coded pages, and back
  beyond_dcx, small_pages_dcx   long directories, past the end or of small pages
"""
import collections
import io
import os
import random
import struct
import subprocess

DCX_MAGIC = 0x3ADE68B1
# A4 in fine fax resolution, 204 x 196 dpi.
WIDTH, HEIGHT = 1728, 2292
# What qorpcx import takes to write such pages as fax pages.
FAX_OPTIONS = ("--kind", "binary", "--dpi", "204x196")

# How a typed page is laid out, in the half-size page it is drawn on before
# it is scaled up: where the first line starts, each line's indent and
# right end, its words, the line spacing, the bottom margin and the specks
# of scanner noise. Each takes the page's random generator.
Hand = collections.namedtuple("Hand", "top indent end word leading bottom specks")


def _weighted_word(rnd):
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [26 - i for i in range(len(letters))]
    word = "".join(rnd.choices(letters, weights, k=rnd.randrange(1, 10)))
    return word.capitalize() if rnd.random() < 0.1 else word


# Letters as frequent as in English, a word in ten capitalised, a line in
# seven ended short.
MEMO = Hand(top=lambda rnd: 60,
            indent=lambda rnd: 50 + rnd.randrange(0, 10),
            end=lambda rnd, width: width - 50 - (rnd.randrange(0, 300) if rnd.random() < 0.15 else 0),
            word=_weighted_word,
            leading=lambda rnd: 18 if rnd.random() > 0.1 else 36,
            bottom=70, specks=400)

# A short alphabet heavy in vowels, paragraphs, a ragged right margin.
REPORT = Hand(top=lambda rnd: 55 + rnd.randrange(0, 20),
              indent=lambda rnd: 45 + rnd.randrange(0, 8),
              end=lambda rnd, width: width - 45 - (rnd.randrange(100, 400) if rnd.random() < 0.12 else 0),
              word=lambda rnd: "".join(rnd.choice("eeettaaoinshrdlcumwfgypbvk") for _ in range(rnd.randrange(1, 11))),
              leading=lambda rnd: 17 if rnd.random() > 0.12 else 34,
              bottom=60, specks=300)


def typed_page(seed, hand):
    """Lines of words in a bitmap font, scaled to the size of 10-point type
    at 196 dpi, with a little scanner noise."""
    from PIL import Image, ImageDraw, ImageFont

    rnd = random.Random(seed)
    font = ImageFont.load_default()
    half = Image.new("1", (WIDTH // 2, HEIGHT // 2), 1)
    draw = ImageDraw.Draw(half)
    y = hand.top(rnd)
    while y < half.height - hand.bottom:
        x = hand.indent(rnd)
        end = hand.end(rnd, half.width)
        while True:
            word = hand.word(rnd)
            w = draw.textlength(word, font=font)
            if x + w > end:
                break
            draw.text((x, y), word, font=font, fill=0)
            x += w + 6
        y += hand.leading(rnd)
    page = half.resize((WIDTH, HEIGHT), Image.NEAREST)
    pixels = page.load()
    for _ in range(hand.specks):
        pixels[rnd.randrange(WIDTH), rnd.randrange(HEIGHT)] = 0
    return page


def marks_page(width, height, seed, line, top, gap, margin, words, per, step, mark, low):
    """Lines of word-like dark marks on white: a line every `gap` rows from
    `top`, `margin` pixels in from each side; a word is randrange(*words) *
    line // per pixels of marks `mark` wide every `step`, low..line tall,
    and words `line` apart."""
    from PIL import Image, ImageDraw

    r = random.Random(seed)
    im = Image.new("1", (width, height), 1)
    draw = ImageDraw.Draw(im)
    for y in range(top, height - top, gap):
        x = margin
        while x < width - margin - line * 4:
            word = r.randrange(*words) * line // per
            for gx in range(x, min(x + word, width - margin), step):
                draw.rectangle([gx, y, gx + mark, y + r.randrange(low, line)], fill=0)
            x += word + line
    return im


def letter_marks(seed):
    """Lines of word-like dark marks on white, widely spaced as in a short
    letter: 1728 x 2200, about 50 KB a page coded."""
    return marks_page(1728, 2200, seed, line=14, top=200, gap=150, margin=150, words=(2, 9), per=1, step=14, mark=5,
                      low=14 * 2 // 3)


def dense_marks(width, height, seed):
    """Text-like lines of dark marks at any size, two line heights apart."""
    line = max(12, width // 60)
    return marks_page(width, height, seed, line=line, top=line * 4, gap=line * 2, margin=line * 4, words=(3, 12),
                      per=2, step=line // 2 + 1, mark=line // 3, low=line // 2)


def runs_pbm(path, width, height, seed):
    """Black and white runs, as on a fax page: a 1-bit page, written as a
    PBM without Pillow."""
    rnd = random.Random(seed)
    stride = (width + 7) // 8
    rows = bytearray()
    for y in range(height):
        row = bytearray(stride)
        x = 0
        while x < width:
            run = rnd.randrange(1, 60)
            if rnd.random() < 0.3:
                for i in range(x, min(width, x + run)):
                    row[i // 8] |= 0x80 >> (i % 8)
            x += run
        rows += row
    with open(path, "wb") as f:
        f.write(b"P4 %d %d\n" % (width, height) + bytes(rows))


def palette_ppm(path, width, height, seed):
    """An image of a few dozen colours (an 8-bit palette page), written as a
    PPM without Pillow."""
    rnd = random.Random(seed)
    colours = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(40)]
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            c = colours[(x // 6 + y // 4 + rnd.randrange(3)) % len(colours)]
            rows += bytes(c)
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height) + bytes(rows))


def picture(width, height):
    """A picture with smooth areas and busy ones, as a photo or a drawing."""
    from PIL import Image

    r = Image.linear_gradient("L").resize((width, height))
    g = Image.radial_gradient("L").resize((width, height))
    noise = Image.effect_noise((width, height), 40)
    b = Image.blend(r.rotate(90).resize((width, height)), noise, 0.5)
    rgb = Image.merge("RGB", (r, g, b))
    # A band of fine detail across the middle.
    band = Image.effect_mandelbrot((width, height // 3), (-2.0, -1.2, 1.0, 1.2), 100).convert("RGB")
    rgb.paste(band, (0, height // 3))
    return rgb


def photo_gray(side, seed):
    """A square of gray as a photo has it: gradients under noise."""
    from PIL import Image

    g = Image.linear_gradient("L").resize((side, side))
    r = Image.radial_gradient("L").resize((side, side))
    n = Image.effect_noise((side, side), 24 + seed)
    return Image.blend(Image.blend(g, r, 0.5), n, 0.35)


def fax_dcx(qorpcx, dcx, count, page, name, options=(), one_pcx_each=False):
    """`dcx`, made only when missing: `count` pages, page(n) for n from 0,
    saved beside it as Netpbm files called `name` % n and written by
    `qorpcx import` with `options`. With `one_pcx_each` every page is also
    imported into a PCX of its own beside it (the Netpbm name, .pcx), which
    stays; the Netpbm files do not."""
    if os.path.exists(dcx):
        return dcx
    directory = os.path.dirname(dcx)
    sources = []
    for n in range(count):
        path = os.path.join(directory, name % n)
        page(n).save(path)
        sources.append(path)
    if one_pcx_each:
        for path in sources:
            subprocess.run([qorpcx, "import", path, "-o", path[:-4] + ".pcx", *options], check=True)
    subprocess.run([qorpcx, "import", *sources, "-o", dcx, *options], check=True)
    for path in sources:
        os.remove(path)
    return dcx


def report_dcx(qorpcx, directory, pages):
    """fax.dcx in `directory`, made only when missing: `pages` fax pages of
    typed text in the REPORT hand at 204 x 196 dpi (the fixture of the TIFF
    and PDF, PDF/A and verify benches)."""
    return fax_dcx(qorpcx, os.path.join(directory, "fax.dcx"), pages, lambda n: typed_page(n, REPORT),
                   "page%03d.pbm", FAX_OPTIONS)


def coded_pages(path):
    """The coded pages of a DCX, each from its offset to the next one."""
    data = open(path, "rb").read()
    assert struct.unpack_from("<I", data, 0)[0] == DCX_MAGIC
    offsets = []
    at = 4
    while True:
        (word,) = struct.unpack_from("<I", data, at)
        if word == 0 or (offsets and at >= min(offsets)):
            break
        offsets.append(word)
        at += 4
    ends = sorted(offsets)[1:] + [len(data)]
    by_start = dict(zip(sorted(offsets), ends))
    return [data[o:by_start[o]] for o in offsets]


def write_dcx(path, pages, count, limit=1024):
    """A DCX of `count` pages, `pages` in turn, its directory as large as
    qorpcx import makes one for that many pages (a multiple of `limit`
    entries, the driver's default)."""
    limit = (count // limit + 1) * limit
    block = (limit + 1) * 4
    offsets = []
    at = block
    for i in range(count):
        offsets.append(at)
        at += len(pages[i % len(pages)])
    head = struct.pack("<I", DCX_MAGIC) + b"".join(struct.pack("<I", o) for o in offsets)
    head += b"\0" * (block - len(head))
    with open(path + ".part", "wb") as f:
        f.write(head)
        for i in range(count):
            f.write(pages[i % len(pages)])
    os.rename(path + ".part", path)


def beyond_dcx(path, entries=32000, size=128 * 1024):
    """A DCX of `size` bytes whose directory fills it with `entries`
    entries, all pointing past the file's end."""
    words = [DCX_MAGIC] + [size + 1000 + 4 * i for i in range(entries)]
    data = b"".join(struct.pack("<I", w) for w in words)
    data = data[:size] + b"\0" * max(0, size - len(data))
    with open(path, "wb") as f:
        f.write(data)


def small_page():
    """A real PCX page of 16 x 4 at 1 bit (136 bytes)."""
    from PIL import Image

    out = io.BytesIO()
    Image.new("1", (16, 4), 1).save(out, "PCX")
    return out.getvalue()


def small_pages_dcx(path, pages):
    """A DCX of `pages` small real pages behind a directory of pages + 1
    slots."""
    page = small_page()
    block = 4 * (pages + 2)
    directory = [block + i * len(page) for i in range(pages)]
    with open(path, "wb") as f:
        f.write(struct.pack("<I", DCX_MAGIC))
        f.write(b"".join(struct.pack("<I", o) for o in directory))
        f.write(b"\0\0\0\0")
        f.write(page * pages)
