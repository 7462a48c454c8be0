#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the pictures and the sound that the program carries (assets/).

Called by scripts/make-assets.sh, which checks the tools and fetches the Twemoji graphics.
Standard library only; draws with rsvg-convert, ImageMagick's convert and gifsicle.

    make_assets.py --twemoji DIR/with/1f60a.svg --out assets

Every output is a pure function of the inputs: running it twice gives the same bytes.
"""

import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

# --------------------------------------------------------------------------------------------
# The 105 built-in emoticons. File n.gif is emoticon number n + 1; the name and the typed code
# are the ones the picker shows in its hint. Each entry: (name, code, twemoji file, animation).
# --------------------------------------------------------------------------------------------
EMOTICONS = [
    ("笑脸", "/xiaolian", "1f60a", None),        # smiling face with smiling eyes
    ("撇嘴", "/piezui", "1f615", None),          # confused face
    ("色", "/se", "1f60d", None),                # heart eyes
    ("发呆", "/fadai", "1f610", None),           # neutral face
    ("得意", "/deyi", "1f60f", None),            # smirk
    ("流泪", "/liulei", "1f622", None),          # crying face
    ("害羞", "/haixiu", "263a", None),           # smiling face, blushing
    ("闭嘴", "/bizui", "1f910", None),           # zipper mouth
    ("睡", "/shui", "1f634", None),              # sleeping face
    ("大哭", "/daku", "1f62d", None),            # loudly crying
    ("尴尬", "/ganga", "1f62c", None),           # grimacing
    ("发怒", "/fanu", "1f621", None),            # pouting (red) face
    ("调皮", "/tiaopi", "1f61c", None),          # winking face with tongue
    ("呲牙", "/ciya", "1f601", None),            # beaming grin
    ("惊讶", "/jingya", "1f632", None),          # astonished
    ("难过", "/nanguo", "1f61e", None),          # disappointed
    ("酷", "/kuku", "1f60e", None),              # sunglasses
    ("冷汗", "/lenhan", "1f630", None),          # anxious face with sweat
    ("抓狂", "/zhuakuang", "1f62b", None),       # tired face
    ("吐", "/tu", "1f92e", None),                # vomiting
    ("偷笑", "/touxiao", "1f92d", None),         # hand over mouth
    ("可爱", "/keai", "1f970", None),            # smiling face with hearts
    ("白眼", "/baiyan", "1f644", None),          # rolling eyes
    ("傲慢", "/aoman", "1f9d0", None),           # monocle
    ("饥饿", "/jie", "1f924", None),             # drooling
    ("困", "/kun", "1f62a", None),               # sleepy face
    ("惊恐", "/jingkong", "1f631", None),        # screaming in fear
    ("流汗", "/liuhan", "1f613", None),          # downcast face with sweat
    ("憨笑", "/hanxiao", "1f604", None),         # grinning, smiling eyes
    ("大兵", "/dabing", "1fae1", None),          # saluting face
    ("奋斗", "/fendou", "1f4aa", None),          # flexed biceps
    ("咒骂", "/zhouma", "1f92c", None),          # symbols on mouth
    ("疑问", "/yiwen", "1f914", None),           # thinking face
    ("嘘", "/xu", "1f92b", None),                # shushing face
    ("晕", "/yun", "1f635-200d-1f4ab", None),    # spiral eyes
    ("折磨", "/zhemo", "1f616", None),           # confounded
    ("衰", "/shuai", "1f614", None),             # pensive
    ("骷髅", "/kulou", "1f480", None),           # skull
    ("敲打", "/qiaoda", "1f528", "knock"),       # hammer
    ("再见", "/zaijian", "1f44b", "wave"),       # waving hand
    ("擦汗", "/chahan", "1f605", None),          # grinning with sweat
    ("抠鼻", "/koubi", "1f925", None),           # long nose
    ("鼓掌", "/guzhang", "1f44f", "clap"),       # clapping hands
    ("糗大了", "/qiu", "1f648", None),           # see-no-evil monkey
    ("坏笑", "/huaixiao", "1f608", None),        # smiling devil
    ("左哼哼", "/zuohengheng", "1f624+1f4a8", "huff-left"),   # steam from nose, a puff to the left
    ("右哼哼", "/youhengheng", "1f624+1f4a8", "huff-right"),  # steam from nose, a puff to the right
    ("哈欠", "/haqian", "1f971", None),          # yawning
    ("鄙视", "/bishi", "1f612", None),           # unamused
    ("委屈", "/weiqu", "1f97a", None),           # pleading
    ("快哭了", "/kuaikule", "1f625", None),      # sad but relieved
    ("阴险", "/yinxian", "1f47f", None),         # angry devil
    ("亲亲", "/qinqin", "1f617", None),          # kissing face
    ("吓人", "/xiaren", "1f47b", None),          # ghost
    ("可怜", "/kelian", "1f979", None),          # holding back tears
    ("菜刀", "/caidao", "1f52a", None),          # kitchen knife
    ("西瓜", "/xigua", "1f349", None),           # watermelon
    ("啤酒", "/pijiu", "1f37a", None),           # beer mug
    ("篮球", "/lanqiu", "1f3c0", None),          # basketball
    ("乒乓", "/pingpang", "1f3d3", None),        # ping pong
    ("咖啡", "/kafei", "2615", None),            # hot beverage
    ("饭", "/rice", "1f35a", None),              # cooked rice
    ("猪头", "/zhutou", "1f437", None),          # pig face
    ("玫瑰", "/meigui", "1f339", None),          # rose
    ("凋谢", "/diaoxie", "1f940", None),         # wilted flower
    ("示爱", "/shiai", "1f48b", None),           # kiss mark
    ("爱心", "/aixin", "2764", "pulse"),         # red heart
    ("心碎", "/xinsui", "1f494", None),          # broken heart
    ("蛋糕", "/dangao", "1f382", None),          # birthday cake
    ("闪电", "/shandian", "26a1", None),         # high voltage
    ("炸弹", "/zhadan", "1f4a3", None),          # bomb
    ("刀", "/dao", "1f5e1", None),               # dagger
    ("足球", "/zuqiu", "26bd", None),            # soccer ball
    ("瓢虫", "/piaochong", "1f41e", None),       # lady beetle
    ("便便", "/bianbian", "1f4a9", None),        # pile of poo
    ("月亮", "/yueliang", "1f319", None),        # crescent moon
    ("太阳", "/taiyang", "2600", None),          # sun
    ("礼物", "/liwu", "1f381", None),            # wrapped gift
    ("拥抱", "/yongbao", "1f917", None),         # hugging face
    ("强", "/qiang", "1f44d", None),             # thumbs up
    ("弱", "/ruo", "1f44e", None),               # thumbs down
    ("握手", "/woshou", "1f91d", None),          # handshake
    ("胜利", "/shengli", "270c", None),          # victory hand
    ("抱拳", "/baoquan", "1f64f", None),         # folded hands
    ("勾引", "/gouyin", "1faf4", None),          # palm up hand
    ("拳头", "/quantou", "1f44a", None),         # oncoming fist
    ("差劲", "/chajing", "1f447", None),         # backhand index pointing down
    ("爱你", "/aini", "1f91f", None),            # love-you gesture
    ("NO", "/NO", "1f645", None),                # person gesturing no
    ("OK", "/OK", "1f44c", None),                # OK hand
    ("爱情", "/aiqing", "1f49e", None),          # revolving hearts
    ("飞吻", "/feiwen", "1f618", None),          # face blowing a kiss
    ("发抖", "/fadou", "1f976", "shake"),        # cold face
    ("跳跳", "/tiaotiao", "1f438", "bounce"),    # frog
    ("怄火", "/ouhuo", "1f620", None),           # angry face
    ("转圈", "/zhuanquan", "1f300", "spin"),     # cyclone
    ("磕头", "/ketou", "1f647", "bow"),          # person bowing
    ("回头", "/huitou", "1f440", "look"),        # eyes
    ("跳绳", "/tiaosheng", "1faa2", None),       # knot (a rope)
    ("挥手", "/huishou", "1f64b", None),         # person raising hand
    ("激动", "/jidong", "1f929", None),          # star-struck
    ("街舞", "/dance", "1f57a", None),           # man dancing
    ("献吻", "/xianwen", "1f61a", None),         # kissing face, closed eyes
    ("左太极", "/zuotaiji", "262f", "spin-left"),  # yin yang
    ("右太极", "/youtaiji", "262f", "spin-right"),  # yin yang
]

# --------------------------------------------------------------------------------------------
# The 73 built-in head pictures: people first, then animals. Head 2 is every new user's head.
# --------------------------------------------------------------------------------------------
HEADS = [
    "1f468", "1f469", "1f9d1", "1f466-1f3fb", "1f467-1f3fd", "1f474", "1f475-1f3fc", "1f471",
    "1f471-200d-2640-fe0f", "1f9d4-1f3fe", "1f468-200d-1f9b0", "1f469-200d-1f9b0",
    "1f468-1f3ff-200d-1f9b1", "1f469-1f3fd-200d-1f9b1", "1f468-1f3fc-200d-1f9b3", "1f469-200d-1f9b3",
    "1f468-200d-1f9b2", "1f468-1f3fb", "1f469-1f3fd", "1f468-1f3fe", "1f469-1f3ff", "1f9d1-1f3fc",
    "1f468-200d-1f4bc", "1f469-1f3fe-200d-1f4bc", "1f468-1f3fd-200d-1f4bb", "1f469-200d-1f4bb",
    "1f468-200d-1f527", "1f469-1f3fb-200d-1f52c", "1f468-1f3fe-200d-1f373", "1f469-200d-1f3a8",
    "1f468-200d-1f3eb", "1f469-200d-2695-fe0f", "1f477-1f3fd", "1f46e-1f3fb", "1f9d1-1f3ff-200d-1f680",
    "1f575", "1f9d9", "1f977", "1f934", "1f478",
    "1f436", "1f431", "1f42d", "1f439", "1f430", "1f98a", "1f43b", "1f43c", "1f428", "1f42f",
    "1f981", "1f42e", "1f437", "1f438", "1f435", "1f414", "1f427", "1f426", "1f424", "1f989",
    "1f43a", "1f417", "1f434", "1f984", "1f41d", "1f422", "1f419", "1f42c", "1f433", "1f98b",
    "1f432", "1f994", "1f43b-200d-2744-fe0f",
]

# Backgrounds of the heads: soft colours that keep yellow faces and brown fur readable.
HEAD_COLOURS = [
    ("#8EC5FC", "#5B9DF0"), ("#F9B7C8", "#EE7E9C"), ("#A8DDA0", "#6CC26B"), ("#C9B6F2", "#9C7FE6"),
    ("#9FE2DC", "#4FC1B7"), ("#F7C59F", "#EE9A62"), ("#B6D4F2", "#7BA7DA"), ("#E3C7F0", "#C28BDC"),
    ("#C4E8A0", "#95CE5A"), ("#F5B5B5", "#E57373"), ("#A7D8F0", "#5DB4DE"), ("#D7CCC8", "#A1887F"),
]

# Icons from Twemoji: name -> (file, what it stands for).
ICONS = {
    "group": ("1f465", "a group in the group tree (tree picture 73)"),
    "department": ("1f4c1", "a department node in the contact tree"),
    "department-open": ("1f4c2", "an expanded department node"),
    "page-friends": ("1f464", "page button 我的好友"),
    "page-recent": ("1f552", "page button 最近联系的好友"),
    "page-groups": ("1f465", "page button 我的群"),
    "page-desktop": ("1f5a5", "page button 我的桌面"),
    "page-extensions": ("260e", "page button 分机列表"),
    "page-phonebook": ("1f4d2", "page button 我的电话簿"),
    "font": ("1f524", "chat toolbar: font"),
    "emoticon": ("1f60a", "chat toolbar: emoticon picker"),
    "shake": ("1f4f3", "chat toolbar: shake the partner's window"),
    "picture": ("1f5bc", "chat toolbar: send a picture"),
    "capture": ("2702", "chat toolbar: screen capture"),
    "send-file": ("1f4c4", "chat toolbar: send a file"),
    "send-folder": ("1f4c2", "chat toolbar: send a folder"),
    "history": ("1f4dc", "chat toolbar: message history"),
    "remote-assist": ("1f6df", "chat toolbar: remote assistance"),
    "remote-control": ("1f5b1", "chat toolbar: remote control"),
    "discussion": ("1f5e3", "chat toolbar: discussion group"),
    "warning": ("26a0", "balloon hint and message box: warning"),
    "information": ("2139", "message box: information"),
    "question": ("2753", "message box: question"),
}
ICON_SIZES = (16, 20, 32)
APP_ICON_SIZES = (16, 20, 32, 48, 64, 128)

GRID_RGB = "rgb(223,230,246)"
EMOTICON_SIZE = 24


# --------------------------------------------------------------------------------------------
# Drawing helpers
# --------------------------------------------------------------------------------------------
class Painter:
    def __init__(self, twemoji_dir, work):
        self.twemoji_dir = twemoji_dir
        self.work = work
        self.count = 0

    def glyph(self, code):
        """The inner drawing of a Twemoji file (its viewBox is 0 0 36 36)."""
        path = os.path.join(self.twemoji_dir, code + ".svg")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        start = text.index(">", text.index("<svg")) + 1
        end = text.rindex("</svg>")
        inner = text[start:end]
        # Twemoji files rarely carry ids; keep them unique when several glyphs share a drawing.
        if 'id="' in inner:
            self.count += 1
            prefix = "g%d-" % self.count
            inner = inner.replace('id="', 'id="' + prefix).replace("url(#", "url(#" + prefix)
            inner = inner.replace('href="#', 'href="#' + prefix)
        return inner

    # Pictures made of two glyphs: the code "a+b" names the glyphs, LAYOUTS where each goes.
    LAYOUTS = {
        "huff-left": ["translate(36 0) scale(-1 1) translate(1 4) scale(0.84)",
                      "translate(14 17) scale(-1 1) scale(0.4)"],
        "huff-right": ["translate(1 4) scale(0.84)",
                       "translate(22 17) scale(0.4)"],
    }

    def layers(self, code, layout=None):
        if "+" not in code:
            return self.glyph(code)
        parts = code.split("+")
        return "".join('<g transform="%s">%s</g>' % (t, self.glyph(c)) for c, t in zip(parts, self.LAYOUTS[layout]))

    def place(self, code, x, y, size, transform=None, still_backdrop=False, layout=None):
        """A glyph drawn into the square (x, y, size); transform acts in the glyph's 36-unit space.

        With still_backdrop the glyph's first shape (the tile behind a symbol) is left out of the
        transform, so that only the symbol moves.
        """
        inner = self.layers(code, layout)
        backdrop = ""
        if still_backdrop:
            cut = inner.index("/>") + 2
            backdrop, inner = inner[:cut], inner[cut:]
        if transform:
            inner = '<g transform="%s">%s</g>' % (transform, inner)
        inner = backdrop + inner
        return ('<svg x="%g" y="%g" width="%g" height="%g" viewBox="0 0 36 36" overflow="visible">%s</svg>'
                % (x, y, size, size, inner))

    def render(self, svg_body, width, height, out_png):
        """Renders an SVG body of the given pixel size to a PNG with an alpha channel."""
        self.count += 1
        src = os.path.join(self.work, "r%05d.svg" % self.count)
        with open(src, "w", encoding="utf-8") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                    'width="%d" height="%d" viewBox="0 0 %d %d">%s</svg>' % (width, height, width, height, svg_body))
        run(["rsvg-convert", "-w", str(width), "-h", str(height), "-f", "png", "-o", out_png, src])


def run(cmd):
    subprocess.run(cmd, check=True)


def png_clean(path):
    """Strips time stamps and other chunks that would make the bytes differ between runs."""
    run(["convert", path, "-strip", "-define", "png:exclude-chunks=date,time", "PNG32:" + path])


def gif_frame(png, out_png):
    """A GIF frame of a rendered picture: soft edges blended on white, half-transparent pixels cut.

    GIF has 1-bit transparency. The chat view, the compose box and the picker page are white, so
    edges mixed with white look smooth there, with no dark fringe.
    """
    run(["convert", png,
         "(", "-clone", "0", "-background", "white", "-alpha", "remove", "-alpha", "off", ")",
         "(", "-clone", "0", "-alpha", "extract", "-threshold", "45%", ")",
         "-delete", "0", "-alpha", "off", "-compose", "CopyOpacity", "-composite",
         "-strip", "PNG32:" + out_png])


# --------------------------------------------------------------------------------------------
# Emoticons
# --------------------------------------------------------------------------------------------
def animation_frames(kind):
    """(transform in the 36-unit glyph space, delay in 1/100 s) per frame."""
    c = "18 18"
    if kind == "wave":
        return [("rotate(%g 26 30)" % a, 10) for a in (0, -14, -22, -14, 0, 10)]
    if kind == "pulse":
        # a heartbeat: rest, then two quick beats
        return [("translate(18 18) scale(%g) translate(-18 -18)" % sc, d)
                for sc, d in ((1.0, 50), (0.86, 8), (1.0, 10), (0.86, 8))]
    if kind == "clap":
        return [("translate(18 18) scale(%g) translate(-18 -18)" % s, d)
                for s, d in ((1.0, 12), (0.84, 8), (1.0, 12), (0.84, 8))]
    if kind == "shake":
        return [("translate(%g 0)" % dx, 5) for dx in (0, -1.6, 1.6, -1.6, 1.6, 0)]
    if kind == "bounce":
        out = []
        for dy, sx, sy in ((0, 1.0, 1.0), (0, 1.08, 0.9), (-3, 0.96, 1.02), (-6, 0.94, 1.04), (-7, 0.94, 1.04),
                           (-6, 0.96, 1.02), (-3, 1.0, 1.0)):
            # squash against the bottom edge, shrunk to leave room for the jump
            out.append(("translate(18 36) translate(0 %g) scale(%g %g) scale(0.8) translate(-18 -36)"
                        % (dy, sx, sy), 7))
        return out
    if kind == "spin":
        return [("rotate(%d %s)" % (a, c), 8) for a in range(0, 360, 30)]
    if kind == "spin-left":
        return [("rotate(%d %s)" % (-a, c), 8) for a in range(0, 360, 30)]
    if kind == "spin-right":
        return [("rotate(%d %s) translate(36 0) scale(-1 1)" % (a, c), 8) for a in range(0, 360, 30)]
    if kind == "bow":
        return [("rotate(%g 18 34)" % a, d) for a, d in ((0, 60), (8, 10), (14, 40), (8, 10))]
    if kind == "look":
        return [("", 80), ("translate(36 0) scale(-1 1)", 80)]
    if kind == "knock":
        return [("rotate(%g 30 32)" % a, d) for a, d in ((0, 40), (-20, 8), (-30, 8), (-20, 6), (10, 30))]
    raise ValueError(kind)


def make_emoticons(p, out, work):
    face = os.path.join(out, "face")
    os.makedirs(face, exist_ok=True)
    sz = EMOTICON_SIZE
    for n, (name, code, glyph, anim) in enumerate(EMOTICONS):
        layout = anim if anim in Painter.LAYOUTS else None
        frames = animation_frames(anim) if anim and not layout else [("", 0)]
        gifs = []
        for k, (transform, delay) in enumerate(frames):
            png = os.path.join(work, "e%d_%d.png" % (n, k))
            still = anim in ("spin-left", "spin-right")
            p.render(p.place(glyph, 0, 0, sz, transform or None, still, layout), sz, sz, png)
            g = os.path.join(work, "e%d_%d.f.png" % (n, k))
            gif_frame(png, g)
            gifs.append((g, delay))
        target = os.path.join(face, "%d.gif" % n)
        assemble_gif(gifs, target, work)


def assemble_gif(frames, target, work):
    """Writes a GIF (animated when there are several frames) from matted PNG frames."""
    tmp = os.path.join(work, "assembled.gif")
    cmd = ["convert", "-dispose", "Background", "-loop", "0"]
    if len(frames) == 1:
        cmd = ["convert", frames[0][0]]
    else:
        for png, delay in frames:
            cmd += ["-delay", str(delay), png]
    cmd += ["-strip", tmp]
    run(cmd)
    run(["gifsicle", "-O2", "--no-comments", "--no-names", "--no-extensions", tmp, "-o", target])


def make_wait(p, out, work):
    """The small picture shown while a picture is on its way: an arc turning on a pale ring."""
    size = 20
    frames = []
    for k in range(12):
        start = math.radians(k * 30 - 90)
        end = start + math.radians(100)
        r = 6.8
        body = ('<circle cx="10" cy="10" r="%g" fill="none" stroke="#D6E0F2" stroke-width="2.8"/>'
                '<path d="M%.3f %.3fA%g %g 0 0 1 %.3f %.3f" fill="none" stroke="#2F6FD0" stroke-width="2.8" '
                'stroke-linecap="round"/>'
                % (r, 10 + r * math.cos(start), 10 + r * math.sin(start), r, r,
                   10 + r * math.cos(end), 10 + r * math.sin(end)))
        png = os.path.join(work, "wait%d.png" % k)
        p.render(body, size, size, png)
        g = os.path.join(work, "wait%d.f.png" % k)
        gif_frame(png, g)
        frames.append((g, 8))
    assemble_gif(frames, os.path.join(out, "face", "wait.gif"), work)


def make_picker(out, work):
    """Page 1 of the emoticon picker: 15 x 7 cells of 30 x 29 pixels in number order."""
    face = os.path.join(out, "face")
    cmd = ["convert", "-size", "450x203", "xc:white", "-fill", GRID_RGB, "-stroke", "none"]
    # Lines at every multiple of 30 across and 29 down (those at 450 and 203 fall outside).
    draws = []
    for c in range(1, 15):
        draws.append("rectangle %d,0 %d,202" % (c * 30, c * 30))
    for r in range(1, 7):
        draws.append("rectangle 0,%d 449,%d" % (r * 29, r * 29))
    cmd += ["-draw", " ".join(draws)]
    off_x = (30 - EMOTICON_SIZE + 1) // 2
    off_y = (29 - EMOTICON_SIZE + 1) // 2
    for n in range(len(EMOTICONS)):
        c, r = n % 15, n // 15
        cmd += ["(", os.path.join(face, "%d.gif[0]" % n), ")", "-geometry",
                "+%d+%d" % (c * 30 + off_x, r * 29 + off_y), "-compose", "Over", "-composite"]
    target = os.path.join(face, "picker.png")
    cmd += ["-strip", "-define", "png:exclude-chunks=date,time", "PNG24:" + target]
    run(cmd)


# --------------------------------------------------------------------------------------------
# Heads, status pictures, icons
# --------------------------------------------------------------------------------------------
def head_svg(p, n, size):
    top, bottom = HEAD_COLOURS[(n * 5) % len(HEAD_COLOURS)]
    radius = size * 0.22
    inset = size * 0.1
    gid = "bg%d_%d" % (n, size)
    return ('<defs><linearGradient id="%s" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient></defs>'
            '<rect x="0" y="0" width="%d" height="%d" rx="%g" fill="url(#%s)"/>%s'
            % (gid, top, bottom, size, size, radius, gid, p.place(HEADS[n], inset, inset * 1.1, size - 2 * inset)))


def make_heads(p, out):
    heads = os.path.join(out, "heads")
    small = os.path.join(heads, "small")
    os.makedirs(small, exist_ok=True)
    for n in range(len(HEADS)):
        for size, folder in ((40, heads), (20, small)):
            target = os.path.join(folder, "%d.png" % n)
            p.render(head_svg(p, n, size), size, size, target)
            png_clean(target)


STATUS = [
    # index 0: away "离开" - amber with clock hands
    ('<circle cx="6" cy="6" r="5.4" fill="#F5A623" stroke="#FFFFFF" stroke-width="1.1"/>'
     '<path d="M6 3.2V6.2H8.4" fill="none" stroke="#FFFFFF" stroke-width="1.3" stroke-linecap="round" '
     'stroke-linejoin="round"/>', "away (status 2, 离开)"),
    # index 1: busy "忙碌" - red with a bar
    ('<circle cx="6" cy="6" r="5.4" fill="#E5484D" stroke="#FFFFFF" stroke-width="1.1"/>'
     '<rect x="3" y="5.1" width="6" height="1.8" rx="0.6" fill="#FFFFFF"/>', "busy (status 3, 忙碌)"),
    # index 2: working "工作" - blue with a pencil
    ('<circle cx="6" cy="6" r="5.4" fill="#2F80ED" stroke="#FFFFFF" stroke-width="1.1"/>'
     '<path d="M3.3 8.7 3.7 7 7.4 3.3 8.7 4.6 5 8.3Z" fill="#FFFFFF"/>', "working (status 4, 工作)"),
    # index 3: invisible "隐身" - grey ring
    ('<circle cx="6" cy="6" r="5.4" fill="#FFFFFF" stroke="#FFFFFF" stroke-width="1.1"/>'
     '<circle cx="6" cy="6" r="3.9" fill="#F1F3F4" stroke="#8A9096" stroke-width="1.7"/>',
     "invisible (status 5, 隐身)"),
]


def make_status(p, out):
    folder = os.path.join(out, "status")
    os.makedirs(folder, exist_ok=True)
    for i, (body, _) in enumerate(STATUS):
        target = os.path.join(folder, "%d.png" % i)
        p.render(body, 12, 12, target)
        png_clean(target)


def app_icon_svg(size):
    """The program's own mark: a white speech bubble on a blue rounded square."""
    s = size / 256.0
    return ('<defs><linearGradient id="qb" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#4FA8F8"/><stop offset="1" stop-color="#1F6FD6"/></linearGradient></defs>'
            '<g transform="scale(%g)">'
            '<rect x="8" y="8" width="240" height="240" rx="56" fill="url(#qb)"/>'
            '<path d="M128 52c-50.8 0-92 32.2-92 72 0 22.6 13.3 42.8 34.2 56l-8.2 30.5c-1 3.8 3.1 6.8 6.4 4.7'
            'l36.5-23.3c7.4 1.4 15.1 2.1 23.1 2.1 50.8 0 92-32.2 92-72s-41.2-70-92-70z" fill="#FFFFFF"/>'
            '<circle cx="88" cy="124" r="13" fill="#2A7DE1"/><circle cx="128" cy="124" r="13" fill="#2A7DE1"/>'
            '<circle cx="168" cy="124" r="13" fill="#2A7DE1"/></g>' % s)


def make_icons(p, out):
    folder = os.path.join(out, "icons")
    for size in ICON_SIZES:
        os.makedirs(os.path.join(folder, str(size)), exist_ok=True)
        for name, (code, _) in ICONS.items():
            target = os.path.join(folder, str(size), name + ".png")
            p.render(p.place(code, 0, 0, size), size, size, target)
            png_clean(target)
        target = os.path.join(folder, str(size), "tray.png")
        p.render(app_icon_svg(size), size, size, target)
        png_clean(target)
    target = os.path.join(folder, "qem.png")
    p.render(app_icon_svg(256), 256, 256, target)
    png_clean(target)
    for size in APP_ICON_SIZES:
        target = os.path.join(folder, "qem-%d.png" % size)
        p.render(app_icon_svg(size), size, size, target)
        png_clean(target)


# --------------------------------------------------------------------------------------------
# Sound
# --------------------------------------------------------------------------------------------
def make_sound(out):
    """A two-note chime (G5 then C6), soft bell timbre, 0.6 s, 22050 Hz 16-bit mono."""
    rate = 22050
    total = int(rate * 0.6)
    notes = [(0.0, 783.99, 0.55), (0.13, 1046.50, 0.6)]   # start (s), frequency (Hz), level
    samples = [0.0] * total
    for start, freq, level in notes:
        first = int(start * rate)
        for i in range(first, total):
            t = (i - first) / rate
            attack = 0.5 - 0.5 * math.cos(math.pi * t / 0.012) if t < 0.012 else 1.0
            env = attack * math.exp(-t * 7.0)
            v = (math.sin(2 * math.pi * freq * t)
                 + 0.28 * math.sin(2 * math.pi * 2 * freq * t) * math.exp(-t * 9.0)
                 + 0.08 * math.sin(2 * math.pi * 3 * freq * t) * math.exp(-t * 14.0))
            samples[i] += level * env * v
    # fade the last 40 ms to silence
    fade = int(rate * 0.04)
    for i in range(fade):
        samples[total - fade + i] *= (fade - i) / fade
    peak = max(abs(s) for s in samples)
    scale = 0.7 * 32767 / peak
    folder = os.path.join(out, "sound")
    os.makedirs(folder, exist_ok=True)
    with wave.open(os.path.join(folder, "notify.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(round(s * scale))) for s in samples))


# --------------------------------------------------------------------------------------------
# The list of sources
# --------------------------------------------------------------------------------------------
def write_sources(out, version):
    lines = [
        "Built-in emoticons: file n.gif is emoticon number n + 1 (resource :/face/n.gif).",
        "Source: Twemoji graphics (npm @twemoji/svg %s), CC-BY 4.0; see ../LICENSES.md." % version,
        "Columns: file, number, name, typed code, Twemoji file(s) (code points), animation.",
        "",
    ]
    for n, (name, code, glyph, anim) in enumerate(EMOTICONS):
        files = " + ".join(g + ".svg" for g in glyph.split("+"))
        if anim in Painter.LAYOUTS:
            anim = "- (composed: %s)" % anim
        lines.append("%-7s %3d  %-4s %-14s %-22s %s" % ("%d.gif" % n, n + 1, name, code, files, anim or "-"))
    lines += ["", "wait.gif    drawn by scripts/assets/make_assets.py (an arc turning on a ring, 20 x 20)",
              "picker.png  page 1 of the picker, composed from 0.gif .. 104.gif (first frames)", ""]
    with open(os.path.join(out, "face", "SOURCES.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))

    lines = ["Built-in head pictures: n.png (40 x 40) and small/n.png (20 x 20), n = 0 .. 72.",
             "Source: Twemoji graphics (npm @twemoji/svg %s), CC-BY 4.0, on a coloured rounded square." % version,
             ""]
    for n, code in enumerate(HEADS):
        lines.append("%-7s %s.svg" % ("%d.png" % n, code))
    lines.append("")
    with open(os.path.join(out, "heads", "SOURCES.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))

    lines = ["Icons: %s/<name>.png for each size, from Twemoji graphics (npm @twemoji/svg %s), CC-BY 4.0."
             % ("{" + ",".join(str(s) for s in ICON_SIZES) + "}", version), ""]
    for name, (code, what) in ICONS.items():
        lines.append("%-16s %-10s %s" % (name, code + ".svg", what))
    lines += ["%-16s %-10s %s" % ("tray", "-", "tray icon base picture (the program's own mark; drawn here)"),
              "", "qem.png (256 x 256) and qem-N.png (N = %s): the program's icon, drawn by"
              " scripts/assets/make_assets.py." % ", ".join(str(s) for s in APP_ICON_SIZES), ""]
    with open(os.path.join(out, "icons", "SOURCES.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))

    lines = ["Status pictures, 12 x 12, index = status - 2; drawn by scripts/assets/make_assets.py.", ""]
    for i, (_, what) in enumerate(STATUS):
        lines.append("%d.png  %s" % (i, what))
    lines.append("")
    with open(os.path.join(out, "status", "SOURCES.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--twemoji", required=True, help="folder holding the Twemoji SVG files")
    ap.add_argument("--twemoji-version", default="15.0.0")
    ap.add_argument("--out", required=True, help="the assets folder")
    ap.add_argument("--only", choices=["face", "heads", "status", "icons", "sound"], action="append")
    args = ap.parse_args()
    assert len(EMOTICONS) == 105 and len(HEADS) == 73
    assert len(set(HEADS)) == len(HEADS), "head pictures must differ"
    only = set(args.only or ["face", "heads", "status", "icons", "sound"])
    work = tempfile.mkdtemp(prefix="qem-assets-")
    try:
        p = Painter(args.twemoji, work)
        if "face" in only:
            make_emoticons(p, args.out, work)
            make_wait(p, args.out, work)
            make_picker(args.out, work)
        if "heads" in only:
            make_heads(p, args.out)
        if "status" in only:
            make_status(p, args.out)
        if "icons" in only:
            make_icons(p, args.out)
        if "sound" in only:
            make_sound(args.out)
        if only == {"face", "heads", "status", "icons", "sound"}:
            write_sources(args.out, args.twemoji_version)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
