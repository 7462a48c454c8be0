#!/usr/bin/env python3
"""Makes text literals in tests, benchmarks and fuzz targets explicit for the strict build.

The strict build (QEM_STRICT, on in the default and fuzz presets) defines
QT_NO_CAST_FROM_ASCII and friends, so `QString s = "abc"`, `EXPECT_EQ(str, "abc")`,
`QJsonObject{{"op", "send"}}` or `QChar('x')` no longer compile. This script builds
with `ninja -k 0`, reads the compiler's errors (GCC or clang), and rewrites each
literal the error points at:

    "abc"        -> QStringLiteral("abc")
    QString("a") -> QStringLiteral("a")
    "\\xd6\\xd0"   -> QString::fromUtf8("\\xd6\\xd0")  (escaped bytes keep their meaning)
    QChar('x')   -> QLatin1Char('x'),   'x' -> QLatin1Char('x')

then builds again, until nothing is left that it knows how to mend. What it cannot
decide (a conversion from a variable, or a call with several literals of which only
some are text) is listed at the end with its place, to be mended by hand (usually
`QString::fromUtf8(x)`, `QLatin1String(x)` or `.constData()`).

Use, from the top of the tree, after `cmake --preset default` (or `--preset fuzz`):

    scripts/strict-literals.py                    # build/, every target
    scripts/strict-literals.py -C build-fuzz      # the clang fuzz build
    scripts/strict-literals.py -C build qem_unit_store qem_gui_chatwin
    scripts/strict-literals.py --dry-run          # list the edits, change nothing

GCC reports a template (EXPECT_EQ(str, "2")) once per pair of types, so such places
are mended one per round; the script builds again until nothing changes (--rounds).
Only files under tests/, bench/ and fuzz/ are edited (--paths to change that). The
script is safe to run again at any time: literals already explicit are left alone.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# file:line:col: error: message   (GCC and clang)
DIAG = re.compile(r'^(?P<file>[^\s:][^:]*):(?P<line>\d+):(?P<col>\d+): (?P<kind>error|fatal error): (?P<msg>.*)$')
# file:line:col:   required from here   (GCC template instantiation back-trace)
REQUIRED = re.compile(r'^(?P<file>[^\s:][^:]*):(?P<line>\d+):(?P<col>\d+):\s+required from here')
# clang: "note: in instantiation of ... requested here"
REQUESTED = re.compile(r'^(?P<file>[^\s:][^:]*):(?P<line>\d+):(?P<col>\d+): note: in instantiation of .* requested here')
CHAR_ARRAY = re.compile(r'char\s*(?:\(&\)|&)?\s*\[(\d+)\]')

# An error is about a text conversion when its message names one of these.
TEXT_ERROR = re.compile(
    r"QString::QString\(const char\*\)|QString::QString\(const QByteArray&\)"
    r"|QString::operator=\(const char\*\)|QString& QString::operator=\(const char\*\)"
    r"|QJsonValue\(const void ?\*\)|QVariant::QVariant\(const char ?\*\)"
    r"|private constructor of class 'QString'|'operator=' is a private member of 'QString'"
    r"|from 'const char ?\[\d+\]' to '(?:const )?Q|to 'QString'|to 'const QString ?&'"
    r"|QString|QStringList|QJsonValue|QJsonObject|QJsonArray|QVariant|brace-enclosed")
CHAR_ERROR = re.compile(r"QChar::QChar\(char\)|QChar\(char\)|'QChar'.*char|calling a private constructor of class 'QChar'")

# Calls whose argument is already explicit.
WRAPPERS = {'QStringLiteral', 'QLatin1String', 'QLatin1StringView', 'QByteArrayLiteral', 'QByteArray',
            'QByteArrayView', 'fromUtf8', 'fromLatin1', 'fromLocal8Bit', 'U', 'QLatin1Char', 'qPrintable',
            'qUtf8Printable', 'QT_TR_NOOP', 'tr', 'QUtf8StringView', 'QAnyStringView', 'strcmp', 'strlen'}


class Source:
    """One file's text with its literals, comments and brackets found."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding='utf-8') as f:
            self.text = f.read()
        self.line_starts = [0]
        for i, c in enumerate(self.text):
            if c == '\n':
                self.line_starts.append(i + 1)
        self.strings = []      # (start, end, prefix) of each string literal token
        self.chars = []        # (start, end) of each char literal
        self.match = {}        # bracket offset -> matching bracket offset
        self.code = []         # True where the character is code (not comment or literal)
        self._scan()
        self.string_at = {s: (s, e, p) for s, e, p in self.strings}

    def offset(self, line, col, display=False):
        """Character offset of a diagnostic's place. clang counts columns in bytes; GCC
        in display columns (a CJK character is two, a tab goes to the next multiple of 8)."""
        start = self.line_starts[line - 1]
        end = self.text.find('\n', start)
        text = self.text[start:end if end >= 0 else len(self.text)]
        if not display:
            raw = text.encode('utf-8')
            return start + len(raw[:col - 1].decode('utf-8', errors='ignore'))
        width = 0
        for i, ch in enumerate(text):
            if width >= col - 1:
                return start + i
            if ch == '\t':
                width = (width // 8 + 1) * 8
            elif unicodedata.combining(ch):
                pass
            else:
                width += 2 if unicodedata.east_asian_width(ch) in 'WF' else 1
        return start + len(text)

    def _scan(self):
        t, n, i = self.text, len(self.text), 0
        code = [True] * n
        stack = []
        while i < n:
            c = t[i]
            if t.startswith('//', i):
                j = t.find('\n', i)
                j = n if j < 0 else j
                code[i:j] = [False] * (j - i)
                i = j
                continue
            if t.startswith('/*', i):
                j = t.find('*/', i + 2)
                j = n if j < 0 else j + 2
                code[i:j] = [False] * (j - i)
                i = j
                continue
            m = re.match(r'(u8|u|U|L)?R"([^(\s]*)\(', t[i:i + 40]) if c in 'uULR' or c == '"' else None
            if m and (i == 0 or not (t[i - 1].isalnum() or t[i - 1] == '_')):
                close = ')' + m.group(2) + '"'
                j = t.find(close, i + m.end())
                j = n if j < 0 else j + len(close)
                self.strings.append((i, j, (m.group(1) or '') + 'R'))
                code[i:j] = [False] * (j - i)
                i = j
                continue
            m = re.match(r'(u8|u|U|L)?"', t[i:i + 3]) if c in 'uUL"' else None
            if m and (c == '"' or i == 0 or not (t[i - 1].isalnum() or t[i - 1] == '_')):
                j = i + m.end()
                while j < n and t[j] != '"':
                    j += 2 if t[j] == '\\' else 1
                j += 1
                self.strings.append((i, j, m.group(1) or ''))
                code[i:j] = [False] * (j - i)
                i = j
                continue
            if c == "'" and not (i > 0 and (t[i - 1].isalnum())):
                j = i + 1
                while j < n and t[j] != "'":
                    j += 2 if t[j] == '\\' else 1
                j += 1
                self.chars.append((i, j))
                code[i:j] = [False] * (j - i)
                i = j
                continue
            if c in '([{':
                stack.append(i)
            elif c in ')]}' and stack:
                o = stack.pop()
                self.match[o] = i
                self.match[i] = o
            i += 1
        self.code = code

    def literal_group(self, start):
        """The run of adjacent literals ("a" "b") that begins at or contains start."""
        idx = [k for k, (s, e, p) in enumerate(self.strings) if s <= start < e]
        if not idx:
            return None
        k = idx[0]
        while k > 0 and self._only_space(self.strings[k - 1][1], self.strings[k][0]):
            k -= 1
        first = k
        while k + 1 < len(self.strings) and self._only_space(self.strings[k][1], self.strings[k + 1][0]):
            k += 1
        return self.strings[first][0], self.strings[k][1], self.strings[first:k + 1]

    def _only_space(self, a, b):
        seg = self.text[a:b]
        return seg.strip() == '' or re.fullmatch(r'(\s|//[^\n]*\n|/\*.*?\*/)*', seg, re.S) is not None

    def word_before(self, pos):
        """The identifier just before pos (skipping blanks), and where it starts."""
        j = pos
        while j > 0 and self.text[j - 1] in ' \t\n':
            j -= 1
        k = j
        while k > 0 and (self.text[k - 1].isalnum() or self.text[k - 1] in '_:'):
            k -= 1
        return self.text[k:j], k

    def prev_code_char(self, pos):
        j = pos - 1
        while j >= 0 and (self.text[j] in ' \t\n' or not self.code[j]):
            j -= 1
        return j


def literal_bytes(body, prefix):
    """Bytes of a plain literal's text (its content without quotes), as the compiler stores it."""
    if 'R' in prefix:
        return len(body.encode('utf-8'))
    out, i = 0, 0
    while i < len(body):
        if body[i] == '\\':
            m = re.match(r'\\(x[0-9a-fA-F]+|[0-7]{1,3}|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|.)', body[i:])
            esc = m.group(1)
            if esc[0] == 'u' or esc[0] == 'U':
                out += len(chr(int(esc[1:], 16)).encode('utf-8'))
            else:
                out += 1
            i += m.end()
        else:
            out += len(body[i].encode('utf-8'))
            i += 1
    return out


def group_bytes(src, group):
    total = 0
    for s, e, p in group:
        q = src.text.index('"', s)
        if 'R' in p:
            body_start = src.text.index('(', q) + 1
            body = src.text[body_start:src.text.rindex(')', s, e)]
        else:
            body = src.text[q + 1:e - 1]
        total += literal_bytes(body, p)
    return total


def has_byte_escape(src, group):
    for s, e, p in group:
        if 'R' not in p and re.search(r'\\(x[0-9a-fA-F]|[0-7])', src.text[s:e]):
            return True
    return False


class Fixer:
    def __init__(self, build, paths, verbose):
        self.build = build
        self.paths = [os.path.join(ROOT, p) for p in paths]
        self.verbose = verbose
        self.sources = {}
        self.edits = collections.defaultdict(dict)   # path -> {(start, end): replacement}
        self.manual = []
        self.display_columns = True

    def editable(self, path):
        return any(path.startswith(p + os.sep) for p in self.paths)

    def source(self, path):
        if path not in self.sources:
            self.sources[path] = Source(path)
        return self.sources[path]

    def resolve(self, name):
        return os.path.normpath(name if os.path.isabs(name) else os.path.join(self.build, name))

    # -- reading the build log ---------------------------------------------------------

    def diagnostics(self, log):
        """(path, line, col, message, char_array_sizes, in_header) for each error in an editable file."""
        out = []
        self.display_columns = 'clang++' not in log and 'clang: ' not in log
        context = []   # "required from here" places seen since the last error
        inst_sizes = []  # char array sizes the instantiation names ([with T2 = char [10]])
        for raw in log.splitlines():
            raw = raw.replace('\u2018', "'").replace('\u2019', "'")
            m = REQUIRED.match(raw) or REQUESTED.match(raw)
            if m:
                context.append((self.resolve(m['file']), int(m['line']), int(m['col']), raw))
                continue
            m = DIAG.match(raw)
            if not m:
                if raw.startswith('FAILED:') or ': In ' in raw:
                    context = []
                    inst_sizes = [int(x) - 1 for x in CHAR_ARRAY.findall(raw)] if 'instantiation' in raw else []
                continue
            path = self.resolve(m['file'])
            msg = m['msg']
            sizes = [int(x) - 1 for x in CHAR_ARRAY.findall(msg)]
            if not self.editable(path):
                # Inside a header (gtest, Qt, the standard library): the place in our
                # file is the last "required from here" before it.
                places = [c for c in context if self.editable(c[0])]
                if places:
                    p = places[-1]
                    sizes += inst_sizes
                    out.append((p[0], p[1], p[2], msg, sizes, True))
                continue
            out.append((path, int(m['line']), int(m['col']), msg, sizes, False))
        return out

    # -- deciding what to rewrite --------------------------------------------------------

    def candidates(self, src, lo, hi, through_parens=False):
        """Literal groups between lo and hi that are not already inside a wrapper call."""
        found = []
        seen = set()
        for s, e, p in src.strings:
            if s < lo or e > hi or s in seen:
                continue
            g = src.literal_group(s)
            for x in g[2]:
                seen.add(x[0])
            if not self._bare(src, g[0], lo, through_parens):
                continue
            found.append(g)
        return found

    def _bare(self, src, start, lo, through_parens):
        """True when the literal is not an argument of a wrapper and, between lo and it,
        only braces enclose it (through_parens also lets calls enclose it)."""
        j = src.prev_code_char(start)
        if j >= 0 and src.text[j] == '(':
            word, _ = src.word_before(j)
            if word.split('::')[-1] in WRAPPERS:
                return False
        k = start - 1
        while k >= lo:
            c = src.text[k]
            if src.code[k]:
                if c in ')]}' and k in src.match:
                    k = src.match[k] - 1
                    continue
                if c == '[' or (c == '(' and not through_parens):
                    return False
                if c == '(':
                    word, _ = src.word_before(k)
                    if word.split('::')[-1] in WRAPPERS:
                        return False
            k -= 1
        return True

    def in_braces(self, src, start, lo):
        """True when a brace opened after lo encloses start."""
        k = start - 1
        while k >= lo:
            if src.code[k]:
                if src.text[k] in ')]}' and k in src.match:
                    k = src.match[k] - 1
                    continue
                if src.text[k] == '{':
                    return True
            k -= 1
        return False

    def next_literal(self, src, pos):
        """The literal group right after an operator at pos, or right before it."""
        t = src.text
        k = pos
        while k < len(t) and t[k] in '=!<>+-|&^*/%':
            k += 1
        while k < len(t) and t[k] in ' \t\n':
            k += 1
        if k in src.string_at:
            return src.literal_group(k)
        j = src.prev_code_char(pos)
        if j >= 0 and t[j] == '"':
            return src.literal_group(j)
        return None

    def left_literal(self, src, pos):
        """For `"text" + expr` GCC points at expr: the literal left of the `+` (or `==`,
        `!=`, `<`, `>`) before the expression that holds pos, if it is a bare literal."""
        t = src.text
        k = pos
        while k > 0:
            j = k - 1
            while j >= 0 and t[j] in ' \t\n':
                j -= 1
            if j < 0:
                break
            if t[j] in ')]' and j in src.match and src.code[j]:
                k = src.match[j]
            elif t[j].isalnum() or t[j] in '_:.':
                k = j
            elif t[j] == '>' and j > 0 and t[j - 1] == '-':
                k = j - 1
            else:
                break
        j = src.prev_code_char(k)
        if j < 1 or t[j] not in '+=<>':
            return None
        while j > 0 and t[j - 1] in '+=!<>':
            j -= 1
        jj = j - 1
        while jj >= 0 and t[jj] in ' \t\n':
            jj -= 1
        if jj >= 0 and t[jj] == '"' and not src.code[jj]:
            return src.literal_group(jj)
        return None

    def declared_as_bytes(self, src, name):
        """True when the file declares name as a char pointer or array, or as QByteArray."""
        n = re.escape(name)
        return re.search(r'\bchar\s*(?:const\s*)?\*\s*(?:const\s+)?' + n + r'\b'
                         r'|\bchar\s+' + n + r'\s*\['
                         r'|\bQByteArray\s*&?\s*' + n + r'\b', src.text) is not None

    def region(self, src, pos):
        """What the error at pos points at: (lo, hi, kind)."""
        t = src.text
        if pos >= len(t):
            return None
        if pos in src.string_at or any(s <= pos < e for s, e, _ in src.strings):
            g = src.literal_group(pos)
            return g[0], g[1], 'literal'
        for s, e in src.chars:
            if s <= pos < e:
                return s, e, 'char'
        c = t[pos]
        if c.isalpha() or c == '_':
            k = pos
            while k < len(t) and (t[k].isalnum() or t[k] in '_:'):
                k += 1
            while k < len(t) and t[k] in ' \t':
                k += 1
            if k < len(t) and t[k] == '(' and k in src.match:
                return k + 1, src.match[k], 'call'
            return pos, k, 'name'
        if c in '([{' and pos in src.match:
            return pos + 1, src.match[pos], 'brace' if c == '{' else 'call'
        if c in ')]}' and pos in src.match:
            return src.match[pos] + 1, pos, 'brace' if c == '}' else 'call'
        return pos, pos + 1, 'other'

    def wrap(self, src, group):
        s, e, parts = group
        if any(p and p != 'R' for _, _, p in parts):
            return None    # u"", L"", u8"": not a narrow literal
        body = src.text[s:e]
        # QString("abc") -> QStringLiteral("abc")
        j = src.prev_code_char(s)
        after = e
        while after < len(src.text) and src.text[after] in ' \t\n':
            after += 1
        if j >= 0 and src.text[j] == '(' and after < len(src.text) and src.text[after] == ')':
            word, w0 = src.word_before(j)
            if word in ('QString', 'QString::QString') and not has_byte_escape(src, parts):
                return (w0, after + 1), 'QStringLiteral(' + body + ')'
            if word in ('QString', 'QString::QString'):
                return (w0, after + 1), 'QString::fromUtf8(' + body + ')'
        if has_byte_escape(src, parts):
            return (s, e), 'QString::fromUtf8(' + body + ')'
        return (s, e), 'QStringLiteral(' + body + ')'

    def wrap_char(self, src, lo, hi):
        out = []
        for s, e in src.chars:
            if s < lo or e > hi:
                continue
            j = src.prev_code_char(s)
            word, w0 = src.word_before(j) if j >= 0 and src.text[j] == '(' else ('', 0)
            if word in ('QLatin1Char', 'QChar::fromLatin1'):
                continue
            if word == 'QChar' and src.text[e:].lstrip().startswith(')'):
                out.append(((w0, j + 1), 'QLatin1Char('))
            else:
                out.append(((s, e), 'QLatin1Char(' + src.text[s:e] + ')'))
        return out

    def plan(self, diags):
        """Edits for one build's errors; returns how many were added."""
        added = 0
        by_place = collections.defaultdict(list)
        for d in diags:
            by_place[(d[0], d[1], d[2])].append(d)
        for (path, line, col), ds in sorted(by_place.items()):
            src = self.source(path)
            msgs = [d[3] for d in ds]
            sizes = sorted({x for d in ds for x in d[4]})
            pos = src.offset(line, col, self.display_columns)
            where = f'{os.path.relpath(path, ROOT)}:{line}:{col}'
            reg = self.region(src, pos)
            if reg is None:
                continue
            lo, hi, kind = reg
            if any(CHAR_ERROR.search(m) for m in msgs):
                edits = self.wrap_char(src, lo, hi)
                if not edits:
                    self.manual.append((where, msgs[0]))
                for span, text in edits:
                    added += self._add(path, span, text)
                continue
            if not any(TEXT_ERROR.search(m) for m in msgs):
                self.manual.append((where, msgs[0]))
                continue
            left = self.left_literal(src, pos) if kind in ('name', 'call', 'other') else None
            if kind == 'literal':
                groups = [src.literal_group(pos)]
            elif left and (kind != 'call' or not self.candidates(src, lo, hi)):
                groups = [left]
            elif kind == 'other':
                g = self.next_literal(src, pos)
                groups = [g] if g else []
            else:
                groups = self.candidates(src, lo, hi)
                if sizes:
                    sized = [g for g in groups if group_bytes(src, g[2]) in sizes]
                    groups = sized or groups
                count = len(ds)
                if (kind == 'call' and len(groups) > max(1, count) and not sizes
                        and not all(self.in_braces(src, g[0], lo) for g in groups)):
                    self.manual.append((where, 'several literals, which are text? ' + msgs[0]))
                    continue
            if not groups:
                if any("QString(const char*)" in m or "QString(const QByteArray&)" in m for m in msgs):
                    # A variable holding UTF-8 bytes: the conversion the compiler used to make.
                    inner = src.text[lo:hi]
                    name = inner.strip()
                    if re.fullmatch(r'[A-Za-z_]\w*', name) and self.declared_as_bytes(src, name):
                        n0 = lo + inner.index(name)
                        j = src.prev_code_char(n0)
                        word, w0 = src.word_before(j) if j >= 0 and src.text[j] == '(' else ('', 0)
                        if word.split('::')[-1] in WRAPPERS:
                            self.manual.append((where, msgs[0]))
                            continue
                        if word == 'QString' and src.text[n0 + len(name):].lstrip().startswith(')'):
                            added += self._add(path, (w0, j + 1), 'QString::fromUtf8(')
                        else:
                            added += self._add(path, (n0, n0 + len(name)), f'QString::fromUtf8({name})')
                        print(f'  {where}: QString::fromUtf8({name}) (not a literal: check it)')
                        continue
                self.manual.append((where, msgs[0]))
                continue
            for g in groups:
                w = self.wrap(src, g)
                if w is None:
                    self.manual.append((where, 'prefixed literal: ' + msgs[0]))
                    continue
                added += self._add(path, *w)
        return added

    def _add(self, path, span, text):
        edits = self.edits[path]
        for (s, e) in edits:
            if s < span[1] and span[0] < e:
                return 0   # overlaps an edit already planned
        edits[span] = text
        return 1

    def apply(self, dry_run):
        changed = 0
        for path, edits in self.edits.items():
            src = self.sources[path]
            text = src.text
            for (s, e), rep in sorted(edits.items(), reverse=True):
                if self.verbose or dry_run:
                    line = text.count('\n', 0, s) + 1
                    print(f'  {os.path.relpath(path, ROOT)}:{line}: {text[s:e]!r} -> {rep!r}')
                text = text[:s] + rep + text[e:]
                changed += 1
            if not dry_run:
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(text)
        self.edits.clear()
        self.sources.clear()
        return changed


def build(build_dir, targets, jobs):
    env = dict(os.environ, LC_ALL='C', LANG='C')
    cmd = ['ninja', '-C', build_dir, '-k', '0'] + (['-j', str(jobs)] if jobs else []) + targets
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                       errors='replace')
    return p.returncode, p.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('-C', dest='build', default='build', help='build directory (default: build)')
    ap.add_argument('-j', dest='jobs', type=int, default=0, help='parallel compile jobs (ninja -j)')
    ap.add_argument('--paths', nargs='*', default=['tests', 'bench', 'fuzz'],
                    help='folders whose files may be edited (default: tests bench fuzz)')
    ap.add_argument('--rounds', type=int, default=8, help='build-and-mend rounds at most')
    ap.add_argument('--dry-run', action='store_true', help='list the edits of the first round only')
    ap.add_argument('--log', help='read the first round\'s errors from this build log instead of building')
    ap.add_argument('-v', dest='verbose', action='store_true', help='print every edit')
    ap.add_argument('targets', nargs='*', help='ninja targets (default: all)')
    a = ap.parse_args()
    build_dir = os.path.join(ROOT, a.build) if not os.path.isabs(a.build) else a.build
    if not os.path.isfile(os.path.join(build_dir, 'build.ninja')):
        sys.exit(f'{build_dir} is not configured: run cmake --preset first')
    fixer = Fixer(build_dir, a.paths, a.verbose)
    for round_no in range(1, a.rounds + 1):
        if round_no == 1 and a.log:
            with open(a.log, encoding='utf-8', errors='replace') as f:
                rc, log = 1, f.read()
        else:
            rc, log = build(build_dir, a.targets, a.jobs)
        if rc == 0:
            print(f'round {round_no}: the build is clean')
            return 0
        fixer.manual = []
        diags = fixer.diagnostics(log)
        fixer.plan(diags)
        changed = fixer.apply(a.dry_run)
        print(f'round {round_no}: {len(diags)} errors in editable files, {changed} literals rewritten', flush=True)
        if a.dry_run or changed == 0:
            break
    if fixer.manual:
        print('\nLeft for a hand (place: first error there):')
        for where, msg in fixer.manual:
            print(f'  {where}: {msg}')
    errors = [l for l in log.splitlines() if DIAG.match(l)]
    if errors:
        print(f'\n{len(errors)} errors remain; the first ones:')
        for l in errors[:20]:
            print('  ' + l)
    return 1


if __name__ == '__main__':
    sys.exit(main())
