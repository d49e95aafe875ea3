#!/usr/bin/env python3
"""gen_transliteration.py - writes scripts/Transliteration.inc, the tables behind the
library's Windows-1252 transliteration, from Unicode's character data and CLDR's
Latin-ASCII transform (Debian: unicode-data and unicode-cldr-core).

    gen_transliteration.py [--unicode-data FILE] [--latin-ascii FILE] [--output FILE | --check FILE]

Without --output the table goes to standard output; --check compares the table it would
write with FILE and exits 1 when they differ, 77 when the data files are not installed.
Python 3 standard library only.

What a character Windows-1252 lacks becomes, tried in this order:
 1. its canonical decomposition, when that begins with a Latin letter or a digit: the
    longest start of it (the letter and its first marks) that Windows-1252 holds as one
    character, the other marks dropped ("U+01D6" u with diaeresis and macron -> "u with
    diaeresis", "O with double acute" -> "O");
 2. its compatibility decomposition, each letter with its marks folded as in 1 and a
    piece Windows-1252 lacks by its CLDR rule (fullwidth letters, ligatures, letters in
    circles; "dz with caron" -> "d" and "z with caron");
 3. CLDR's Latin-ASCII rule for it, when its output is all Windows-1252 ("L with
    stroke" -> "L", arrows -> "->").
A character none of these turns into Windows-1252 text is not listed: the library then
writes "?".

A second table lists the pairs of a Windows-1252 letter and a combining mark that
compose into a Windows-1252 character ("e" and U+0301 -> "e with acute"), so that text in
decomposed form goes in as the same characters.
"""

import argparse
import os
import sys
import tempfile

DEFAULT_UNICODE_DATA = "/usr/share/unicode/UnicodeData.txt"
DEFAULT_LATIN_ASCII = "/usr/share/unicode/cldr/common/transforms/Latin-ASCII.xml"

# The five bytes Windows-1252 leaves undefined stand for the C1 controls of their value.
UNDEFINED_1252 = (0x81, 0x8D, 0x8F, 0x90, 0x9D)


def windows_1252():
    """code point -> byte for all 256 bytes."""
    table = {}
    for b in range(256):
        if b in UNDEFINED_1252:
            table[b] = b
        else:
            table[ord(bytes([b]).decode("cp1252"))] = b
    assert len(table) == 256
    return table


def read_unicode_data(path):
    """code point -> (name, category, decomposition list, compatibility?)"""
    chars = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 6:
                continue
            cp = int(fields[0], 16)
            name, category, decomposition = fields[1], fields[2], fields[5]
            if name.startswith("<"):
                continue  # ranges (CJK, Hangul, private use) and controls
            compat = decomposition.startswith("<")
            parts = decomposition.split()
            if compat:
                parts = parts[1:]
            chars[cp] = (name, category, [int(p, 16) for p in parts], compat)
    return chars


def read_latin_ascii(path):
    """code point -> replacement text, from the transform's one-character rules."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    body = text.split("<![CDATA[", 1)[1].split("]]>", 1)[0]
    rules = {}
    for line in body.splitlines():
        rule = strip_comment(line).strip()
        if not rule or "→" not in rule or rule.startswith("::") or "{" in rule:
            continue
        arrow = rule.index("→", 2 if rule.startswith("\\") else 0)  # "\→" is the arrow itself
        left, right = rule[:arrow], rule[arrow + 1:]
        source = parse_literal(left.strip())
        if len(source) != 1:
            continue
        target = parse_literal(right.strip().rstrip(";").strip())
        rules.setdefault(ord(source), target)
    return rules


def strip_comment(line):
    """The rule without its comment: a '#' outside quotes and escapes starts one."""
    quoted = False
    i = 0
    while i < len(line):
        c = line[i]
        if c == "\\" and not quoted:
            i += 2
            continue
        if c == "'":
            quoted = not quoted
        elif c == "#" and not quoted:
            return line[:i]
        i += 1
    return line


def parse_literal(text):
    """A transform rule's text: quoted runs (a backslash in them is itself), backslash
    escapes, blanks between ignored."""
    out = []
    quoted = False
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and not quoted:
            if text[i + 1] == "u":
                out.append(chr(int(text[i + 2:i + 6], 16)))
                i += 6
            else:
                out.append(text[i + 1])
                i += 2
            continue
        if c == "'":
            if i + 1 < len(text) and text[i + 1] == "'":
                out.append("'")
                i += 2
                continue
            quoted = not quoted
        elif c.isspace() and not quoted:
            pass
        else:
            out.append(c)
        i += 1
    return "".join(out)


class Folder:
    def __init__(self, chars, rules):
        self.chars = chars
        self.rules = rules
        self.cp1252 = windows_1252()
        # The full canonical decomposition of each Windows-1252 character -> that character.
        self.composed = {}
        for cp in self.cp1252:
            seq = tuple(self.decompose(cp, False))
            if len(seq) > 1:
                self.composed.setdefault(seq, cp)

    def decompose(self, cp, compat):
        entry = self.chars.get(cp)
        if not entry or not entry[2] or (entry[3] and not compat):
            return [cp]
        out = []
        for part in entry[2]:
            out.extend(self.decompose(part, compat))
        return out

    def is_mark(self, cp):
        entry = self.chars.get(cp)
        return bool(entry) and entry[1].startswith("M")

    def is_latin_or_digit(self, cp):
        entry = self.chars.get(cp)
        return bool(entry) and ("LATIN" in entry[0] or 0x30 <= cp <= 0x39)

    def encodable(self, text):
        return all(ord(c) in self.cp1252 for c in text)

    def rule(self, cp):
        target = self.rules.get(cp)
        if target is not None and target != "" and self.encodable(target):
            return [ord(c) for c in target]
        return None

    def cluster(self, base, marks):
        """A letter and its marks as Windows-1252 code points, or None."""
        if marks and not self.is_latin_or_digit(base):
            return None
        for k in range(len(marks), 0, -1):
            cp = self.composed.get((base,) + tuple(marks[:k]))
            if cp is not None:
                return [cp]
        if base in self.cp1252:
            return [base]
        return self.rule(base)

    def fold_sequence(self, seq):
        if not seq or self.is_mark(seq[0]):
            return None
        out = []
        i = 0
        while i < len(seq):
            j = i + 1
            while j < len(seq) and self.is_mark(seq[j]):
                j += 1
            piece = self.cluster(seq[i], seq[i + 1:j])
            if piece is None:
                return None
            out.extend(piece)
            i = j
        return out

    def replacement(self, cp):
        canonical = self.decompose(cp, False)
        if len(canonical) > 1 and self.is_latin_or_digit(canonical[0]):
            folded = self.fold_sequence(canonical)
            if folded:
                return folded
        compat = self.decompose(cp, True)
        if compat != [cp]:
            folded = self.fold_sequence(compat)
            if folded:
                return folded
        return self.rule(cp)

    def bytes_of(self, cps):
        return bytes(self.cp1252[c] for c in cps)


def c_string(data):
    """A C string literal of these bytes; a hex escape never runs into the next byte."""
    out = []
    for b in data:
        if b == 0x22 or b == 0x5C:
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' would start trigraphs in old compilers
            out.append(chr(b))
        else:
            out.append('\\x%02X""' % b)
    text = "".join(out)
    if text.endswith('""'):
        text = text[:-2]
    return '"' + text + '"'


def generate(unicode_data, latin_ascii):
    chars = read_unicode_data(unicode_data)
    rules = read_latin_ascii(latin_ascii)
    folder = Folder(chars, rules)

    entries = []
    for cp in sorted(chars):
        if cp in folder.cp1252 or 0xD800 <= cp <= 0xDFFF:
            continue
        folded = folder.replacement(cp)
        if folded:
            entries.append((cp, folder.bytes_of(folded)))

    # One pool of texts, each text once; longest first so that shorter ones can be found
    # inside longer ones.
    pool = b""
    where = {}
    for text in sorted({t for _, t in entries}, key=lambda t: (-len(t), t)):
        at = pool.find(text)
        if at < 0:
            at = len(pool)
            pool += text
        where[text] = at
    assert len(pool) < (1 << 12), "the pool outgrew its 12-bit offsets"
    assert max(len(t) for _, t in entries) < 16, "a text outgrew its 4-bit length"

    compositions = []
    for seq, cp in folder.composed.items():
        if len(seq) == 2:
            compositions.append((seq[0], seq[1], folder.cp1252[cp]))
        # A letter with two marks composes in two steps through a character
        # Windows-1252 may lack; those are not needed for its own letters.
    compositions.sort()

    lines = []
    lines.append("// Transliteration.inc - generated by scripts/gen_transliteration.py from")
    lines.append("// UnicodeData.txt and CLDR's Latin-ASCII.xml; do not edit. Regenerate with")
    lines.append("//     python3 scripts/gen_transliteration.py --output scripts/Transliteration.inc")
    lines.append("//")
    lines.append("// kTransliterationCodePoints: the characters Windows-1252 lacks that have a Latin")
    lines.append("// form, ascending for binary search. kTransliterationTexts[i]: where that form is in")
    lines.append("// kTransliterationPool (its Windows-1252 bytes) as offset << 4 | length.")
    lines.append("// kCompositions: a Windows-1252 letter and a combining mark that compose into the")
    lines.append("// Windows-1252 byte given, ascending by letter, then mark.")
    lines.append("")
    lines.append("inline constexpr std::size_t kTransliterationCount = %d;" % len(entries))
    lines.append("")
    lines.append("inline constexpr char32_t kTransliterationCodePoints[kTransliterationCount] = {")
    row = []
    for cp, _ in entries:
        row.append("0x%04X," % cp)
        if len(row) == 10:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    lines.append("")
    lines.append("inline constexpr std::uint16_t kTransliterationTexts[kTransliterationCount] = {")
    row = []
    for _, text in entries:
        row.append("0x%04X," % (where[text] << 4 | len(text)))
        if len(row) == 10:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    lines.append("")
    lines.append("inline constexpr char kTransliterationPool[] =")
    for i in range(0, len(pool), 48):
        lines.append("    " + c_string(pool[i:i + 48]))
    lines[-1] += ";"
    lines.append("")
    lines.append("struct Composition {")
    lines.append("    char32_t letter;")
    lines.append("    char32_t mark;")
    lines.append("    unsigned char composed;")
    lines.append("};")
    lines.append("inline constexpr Composition kCompositions[] = {")
    for letter, mark, byte in compositions:
        lines.append("    {0x%04X, 0x%04X, 0x%02X}," % (letter, mark, byte))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unicode-data", default=DEFAULT_UNICODE_DATA)
    parser.add_argument("--latin-ascii", default=DEFAULT_LATIN_ASCII)
    parser.add_argument("--output")
    parser.add_argument("--check")
    args = parser.parse_args()
    if args.check:
        for data in (args.unicode_data, args.latin_ascii):
            if not os.path.isfile(data):
                print("gen_transliteration: %s is not installed (scripts/deps.sh unicode)" % data)
                return 77
        with open(args.check, encoding="ascii") as f:
            committed = f.read()
        if committed != generate(args.unicode_data, args.latin_ascii):
            print("gen_transliteration: %s differs from what the data gives; regenerate it" % args.check)
            return 1
        return 0
    text = generate(args.unicode_data, args.latin_ascii)
    if args.output:
        # A temporary beside the table, renamed over it when complete.
        folder = os.path.dirname(os.path.abspath(args.output))
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=".Transliteration.", suffix=".tmp")
        try:
            with os.fdopen(fd, "w", encoding="ascii", newline="\n") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temporary, args.output)
        except BaseException:
            os.unlink(temporary)
            raise
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
