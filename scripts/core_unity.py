#!/usr/bin/env python3
"""Groups the core's C++ sources into a few larger translation units for
the R and Python packages, whose installs compile them with no build
system: parsing fmt, nlohmann-json and Eigen and instantiating their
templates once per group rather than once per file is most of what makes
an install short.

Sources written to be compiled alone do not always survive being compiled
together: two files may each keep a helper of the same name in an
anonymous namespace, and a name that one file declares, or that a header
it includes declares, may collide with or silently take over a call in
another. So two files are kept apart whenever one would bring into the
other's unit a namespace-scope declaration, a macro or a using-directive
whose name the other declares too in the same namespace, or uses without
qualification; a file with a pragma, an #undef or a macro defined before
an #include is compiled alone. This is a reading of the text, not of the
language, and it errs towards keeping files apart: a shared word is
enough. What remains is checked by compiling: most collisions the reading
missed would be compile errors, and the packages' tests compare their
numbers with the tool's, bit for bit.

    core_unity.py CORE OUT [--cap N] [--explain]

CORE holds host/ and capi/ (and include/, kernel/ and generated/ for the
headers). Each group becomes OUT/unit-NN.cpp, which includes its members
in path order; the files written are printed, one a line, relative to
CORE. --cap bounds a group's size (the sum of its members' costs, see
Core.cost), so that no unit takes much longer or much more memory than
the others; --explain prints to stderr what kept files apart."""

import argparse
import os
import re
import sys
from pathlib import Path

SOURCE_DIRS = ("host", "capi")
MACRO = ("#define", "macro", True)
ANYWHERE = "#"  # a use that any declaration of its name may reach
# The largest units the clashes leave cost about 5,000 (some 13 s to
# compile); the cap keeps any from taking in much more of the core (about
# 40,000) if the clashes go.
DEFAULT_CAP = 8000
# Where the core's own headers are found, as the packages' builds pass -I.
INCLUDE_ROOTS = (".", "include", "generated", "kernel")

KEYWORDS = frozenset("""
alignas alignof and asm auto bool break case catch char char16_t char32_t
char8_t class const const_cast consteval constexpr constinit continue
decltype default delete do double dynamic_cast else enum explicit export
extern false final float for friend goto if inline int long mutable
namespace new noexcept not nullptr operator or override private protected
public register reinterpret_cast return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw
true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while
""".split())
# Keywords after which a name is the declared one, not its type.
TYPE_KEYWORDS = frozenset(
    "auto bool char char16_t char32_t char8_t double float int long short "
    "signed unsigned void wchar_t".split())
CLASS_KEYS = ("struct", "class", "union", "enum")

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|[uUL])?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|[uUL])?'(?:\\.|[^'\\\n])+')
  | (?P<number>\.?[0-9](?:[eEpP][+-]|'[0-9a-zA-Z]|[0-9a-zA-Z_.])*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>::|->|&&|\.\.\.|.)
""", re.S | re.X)
DIRECTIVE = re.compile(r"^[ \t]*#[ \t]*(\w+)[ \t]*(.*)$")
STRING = '""'


def tokens(text):
    """The code's tokens: identifiers, numbers, punctuators, and "" for
    each string or character literal; no comments."""
    out = []
    for m in TOKEN.finditer(text):
        if m.lastgroup in ("space", "comment"):
            continue
        out.append(STRING if m.lastgroup in ("string", "char") else m.group())
    return out


def preprocess(text):
    """The text with its preprocessor lines blanked (continuations
    joined), and those lines as (directive, argument) pairs."""
    out, directives = [], []
    lines = iter(text.split("\n"))
    for line in lines:
        if not DIRECTIVE.match(line):
            out.append(line)
            continue
        while line.endswith("\\"):
            line = line[:-1] + next(lines, "")
        m = DIRECTIVE.match(line)
        argument = re.sub(r"//.*$|/\*.*?\*/", "", m.group(2)).strip()
        directives.append((m.group(1), argument))
        out.append("")
    return "\n".join(out), directives


def is_ident(t):
    return isinstance(t, str) and (t[0].isalpha() or t[0] == "_") and \
        t not in KEYWORDS


class Reading:
    """What one file's text declares and uses.

    declared: each name declared at namespace scope, with a set of
        (namespace, kind, internal): the namespace as written, "{}" for an
        anonymous one; kind "function" or "other"; internal True when the
        declaration is the file's own (in an anonymous namespace or
        static), "const" for a const variable (the file's own unless a
        header declares it extern);
    macros: the macros it defines;
    directives: its namespace-scope using-directives, as text;
    used: the identifiers it uses without qualification, whose meaning a
        declaration elsewhere could change, each with the namespaces it is
        used in: every identifier except after ::, . or ->, where a
        declaration names what it declares (a variable, member, parameter
        or function), and where it names something a block, class or
        parameter list around it declared before (see _uses);
    includes: its #include arguments;
    alone: whether a source must be compiled on its own (see below);
    unsure: whether the reading is in doubt (see below)."""

    def __init__(self, text):
        code, pre = preprocess(text)
        self.includes = [arg for d, arg in pre if d == "include"]
        # What would change how the sources after it in a unit compile,
        # beyond the names it declares: a pragma, an #undef, or a macro
        # defined before an #include (which may change what the header
        # declares, if it comes first).
        kinds = [d for d, _ in pre]
        last = max((i for i, d in enumerate(kinds) if d == "include"),
                   default=-1)
        self.alone = any(d in ("pragma", "undef") for d in kinds) or \
            "define" in kinds[:max(last, 0)]
        self.macros = {re.match(r"\w*", arg).group()
                       for d, arg in pre if d == "define"} - {""}
        self.toks = tokens(code)
        # Braces that do not balance (say, across #if branches) defeat the
        # reading: such a file is read as unsure.
        self.unsure = self.toks.count("{") != self.toks.count("}")
        self.declared, self.directives = {}, set()
        self._named = set()  # indices of names being declared
        self._namespace_scope()
        self.used = self._uses()
        # Macros are used in directives too (#if NAME, #ifdef NAME), in
        # no namespace: ANYWHERE.
        for d, arg in pre:
            if d != "include":
                for t in tokens(arg):
                    if is_ident(t):
                        self.used.setdefault(t, set()).add(ANYWHERE)
        del self.toks, self._named

    def _declares(self, i):
        """Whether the identifier at i is a name being declared: found so
        by the parser, or right after a type (cell4 row, int n, auto &r)."""
        toks = self.toks
        if i in self._named:
            return True
        if i == 0:
            return False
        p = toks[i - 1]
        return is_ident(p) or p in TYPE_KEYWORDS or (
            p in ("*", "&", "&&") and i >= 2 and toks[i - 2] in TYPE_KEYWORDS)

    def _namespace_at(self, i):
        """The namespace the { at i opens ("{}" for an anonymous one, ""
        for a linkage block), or None when it opens no namespace."""
        j = i
        while j > 0 and self.toks[j - 1] not in (";", "{", "}"):
            j -= 1
        head = self.toks[j:i]
        if head == ["extern", STRING]:
            return ""
        if "namespace" not in head[:2]:
            return None
        name = head[head.index("namespace") + 1:]
        return "".join(t for t in name if t != "inline") or "{}"

    def _uses(self):
        """The identifiers used, each with the namespaces it is used in;
        see the class's description. A name declared in a block hides the
        namespace's to the block's end; one declared in parentheses
        (parameters, a for's or an if's start) within them and to the end
        of the block or statement after them; a class's members within the
        class."""
        toks, used = self.toks, {}
        # For each open block or parenthesis, the set of names it declares;
        # for a namespace, its name (whose declarations are the ones
        # another file may collide with).
        scopes, carry = [""], set()
        for i, t in enumerate(toks):
            if t == "{":
                ns = self._namespace_at(i)
                scopes.append(carry if ns is None else ns)
                carry = set()
            elif t == "(":
                scopes.append(set())
            elif t in ("}", ")"):
                inner = scopes.pop() if len(scopes) > 1 else ""
                if t == ")" and isinstance(inner, set):
                    carry = carry | inner
                else:
                    carry = set()
            elif t == ";":
                carry = set()
            elif not is_ident(t) or (i and toks[i - 1] in ("::", ".", "->")):
                continue
            elif self._declares(i):
                if isinstance(scopes[-1], set):
                    scopes[-1].add(t)
            elif t not in carry and \
                    not any(t in s for s in scopes if isinstance(s, set)):
                here = "::".join(s for s in scopes if isinstance(s, str) and s)
                used.setdefault(t, set()).add(here)
        return used

    # Statements are lists of token indices, with each braced body as a
    # tuple (index of {, index of }).

    def _text(self, stmt):
        return [("{}" if isinstance(t, tuple) else self.toks[t]) for t in stmt]

    def _statements(self, lo, hi, namespace):
        """The statements between lo and hi; at namespace scope, also
        follows namespace blocks, calling self._enter and self._leave."""
        toks, stmt, i = self.toks, [], lo
        while i < hi:
            t = toks[i]
            if namespace and not stmt and t == "inline" and i + 1 < hi and \
                    toks[i + 1] == "namespace":
                i += 1
                continue
            if namespace and not stmt and t == "namespace":
                j = i + 1
                while j < hi and toks[j] not in ("{", "=", ";"):
                    j += 1
                if j < hi and toks[j] == "{":
                    name = "".join(x for x in toks[i + 1:j] if x != "inline")
                    self._enter(name or "{}")
                    i = j + 1
                    continue
            if namespace and not stmt and t == "extern" and i + 2 < hi and \
                    toks[i + 1] == STRING and toks[i + 2] == "{":
                self._enter("")  # a linkage block
                i += 3
                continue
            if not stmt and t == "}":
                if namespace:
                    self._leave()
                i += 1
                continue
            if not namespace and not stmt and i + 1 < hi and \
                    t in ("public", "private", "protected") and \
                    toks[i + 1] == ":":
                i += 2
                continue
            if t == "{":
                end = matching(toks, i, hi)
                stmt.append((i, end))
                i = end + 1
                if ends_at_body(self._text(stmt)) and \
                        (i >= hi or toks[i] != ";"):
                    yield stmt
                    stmt = []
                continue
            if t == ";":
                yield stmt
                stmt, i = [], i + 1
                continue
            stmt.append(i)
            i += 1
        if stmt:
            yield stmt

    def _enter(self, name):
        self._scopes.append(name)

    def _leave(self):
        if self._scopes:
            self._scopes.pop()

    def _namespace_scope(self):
        self._scopes = []
        for stmt in self._statements(0, len(self.toks), True):
            ns = "::".join(s for s in self._scopes if s)
            self._declaration(stmt, ns, "{}" in self._scopes)
        del self._scopes

    def _class_scope(self, lo, hi):
        """A class body: only what it names (members, parameters) and its
        nested classes matter."""
        for stmt in self._statements(lo, hi, False):
            self._declaration(stmt, None, False, typed=True)

    def _declare(self, ns, name, kind, internal):
        if ns is not None:  # not a class member
            self.declared.setdefault(name, set()).add((ns, kind, internal))

    def _declaration(self, stmt, ns, anonymous, typed=False):
        """typed: a name may come first (a constructor's, in a class)."""
        text = self._text(stmt)
        k = skip_heads(text)
        stmt, text = stmt[k:], text[k:]
        shared = False  # extern or inline: one entity in every file
        while text and text[0] in ("extern", STRING, "inline", "export",
                                   "friend"):
            shared = shared or text[0] in ("extern", "inline")
            stmt, text = stmt[1:], text[1:]
        if not text or text[0] in ("static_assert", "template"):
            return
        internal = anonymous or "static" in top_level(text)
        if text[0] == "namespace":  # an alias
            if len(text) > 1 and is_ident(text[1]):
                self._declare(ns, text[1], "other", internal)
        elif text[0] == "using":
            if len(text) > 1 and text[1] == "namespace":
                if ns is not None:
                    self.directives.add(" ".join(text[2:]))
            elif "=" in text:
                self._declare(ns, text[text.index("=") - 1], "other", internal)
            else:
                names = [t for t in top_level(text) if is_ident(t)]
                if names:
                    self._declare(ns, names[-1], "other", internal)
        elif text[0] == "typedef":
            names = [t for t in top_level(text) if is_ident(t)]
            if names:
                self._declare(ns, names[-1], "other", internal)
        elif text[0] in CLASS_KEYS:
            self._class(stmt, text, ns, internal)
        else:
            self._declarators(stmt, text, ns, internal, typed, shared)

    def _class(self, stmt, text, ns, internal):
        j = 1
        while j < len(text) and text[j] in ("class", "struct"):
            j += 1
        j += skip_heads(text[j:])
        name = text[j] if j < len(text) and is_ident(text[j]) else None
        qualified = j + 1 < len(text) and text[j + 1] in ("::", "<")
        if name and not qualified:
            self._declare(ns, name, "other", internal)
        body = next((t for t in stmt if isinstance(t, tuple)), None)
        if not body:
            return
        if text[0] == "enum":
            # An unscoped enumeration's enumerators are the namespace's.
            scoped = len(text) > 1 and text[1] in ("class", "struct")
            inner = list(range(body[0] + 1, body[1]))
            for part in split_top(inner, self._text(inner), ","):
                if part and is_ident(self.toks[part[0]]):
                    self._named.add(part[0])
                    if not scoped:
                        self._declare(ns, self.toks[part[0]], "other",
                                      internal)
        else:
            self._class_scope(body[0] + 1, body[1])
        rest = stmt[stmt.index(body) + 1:]  # struct X {...} x;
        if rest:
            self._declarators(rest, self._text(rest), ns, internal, typed=True)

    def _declarators(self, stmt, text, ns, internal, typed=False,
                     shared=False):
        """A variable's or function's declaration: the names it declares
        and those of its parameters."""
        name, k = declarator(text, typed)
        # A function's commas are its initializers'; a variable's separate
        # its declarators.
        function = k < len(text) and text[k] == "("
        parts = [(stmt, text)] if function else \
            [(p, self._text(p)) for p in split_top(stmt, text, ",")]
        for n, (part, ptext) in enumerate(parts):
            name, k = declarator(ptext, typed or n > 0)
            if name is None:
                continue
            self._named.add(part[k - 1])
            is_function = k < len(ptext) and ptext[k] == "("
            if is_function:
                self._parameters(part, ptext, k)
            # A const variable at namespace scope is the file's own.
            const = not is_function and not shared and \
                "extern" not in ptext[:k] and \
                ("const" in ptext[:k] or "constexpr" in ptext[:k])
            self._declare(ns, name, "function" if is_function else "other",
                          internal or ("const" if const else False))

    def _parameters(self, part, ptext, k):
        end = close_paren(ptext, k)
        inner, itext = part[k + 1:end], ptext[k + 1:end]
        for p in split_top(inner, itext, ","):
            ptoks = self._text(p)
            if "=" in ptoks:  # a default argument
                cut = ptoks.index("=")
                p, ptoks = p[:cut], ptoks[:cut]
            if len(ptoks) >= 2 and is_ident(ptoks[-1]) and (
                    ptoks[-2] in ("*", "&", "&&", ">", "...") or
                    is_ident(ptoks[-2]) or ptoks[-2] in TYPE_KEYWORDS):
                self._named.add(p[-1])


def matching(toks, i, hi):
    """The index of the } that closes the { at i."""
    depth = 0
    for j in range(i, hi):
        if toks[j] == "{":
            depth += 1
        elif toks[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return hi - 1


def close_paren(text, i):
    """The index of the ) or ] that closes the ( or [ at i."""
    depth = 0
    for j in range(i, len(text)):
        if text[j] in ("(", "["):
            depth += 1
        elif text[j] in (")", "]"):
            depth -= 1
            if depth == 0:
                return j
    return len(text) - 1


def skip_heads(text):
    """How many leading tokens are template <...> heads, [[...]]
    attributes and alignas(...)."""
    j = 0
    while j < len(text):
        if text[j] == "template" and j + 1 < len(text) and text[j + 1] == "<":
            depth, j = 0, j + 1
            while j < len(text):
                if text[j] == "<":
                    depth += 1
                elif text[j] == ">":
                    depth -= 1
                    if depth == 0:
                        break
                elif text[j] == "(":
                    j = close_paren(text, j)
                j += 1
            j += 1
        elif text[j] == "[" and j + 1 < len(text) and text[j + 1] == "[":
            j = close_paren(text, j) + 1
        elif text[j] == "alignas" and j + 1 < len(text) and text[j + 1] == "(":
            j = close_paren(text, j + 1) + 1
        else:
            break
    return j


def ends_at_body(text):
    """Whether a braced body just read ends its statement: a function's
    does; a class's, an enumeration's or an initializer's is followed by
    more, up to a ;."""
    text = text[skip_heads(text):]
    if text and text[0] in CLASS_KEYS:
        return False
    return "=" not in top_level(text)


def top_level(text):
    """The tokens outside parentheses and brackets."""
    out, depth = [], 0
    for t in text:
        if t in ("(", "["):
            depth += 1
        elif t in (")", "]"):
            depth -= 1
        elif depth == 0:
            out.append(t)
    return out


def split_top(items, text, sep):
    """items split where text has sep outside parentheses, brackets and
    the angle brackets of a type (those before an =)."""
    parts, part, depth, angle, init = [], [], 0, 0, False
    for item, t in zip(items, text):
        if t in ("(", "["):
            depth += 1
        elif t in (")", "]"):
            depth -= 1
        elif t == "=" and depth == 0 and angle == 0:
            init = True
        elif t == "<" and not init:
            angle += 1
        elif t == ">" and not init and angle > 0:
            angle -= 1
        if t == sep and depth == 0 and angle == 0:
            parts.append(part)
            part, init = [], False
        else:
            part.append(item)
    parts.append(part)
    return parts


def declarator(text, typed=False):
    """The name a variable's or function's declaration declares (the
    identifier before its first (, =, [, :, { or end, outside angle
    brackets) and its index + 1; None when the name is qualified (a
    member's or another namespace's definition), an operator, or missing.
    typed: the text may be the name alone (the type came before)."""
    angle = 0
    for k, t in enumerate(text):
        if t == "<":
            angle += 1
        elif t == ">" and angle > 0:
            angle -= 1
        elif angle == 0 and t in ("(", "=", "[", ":", "{}"):
            return name_before(text, k, typed), k
    return name_before(text, len(text), typed), len(text)


def name_before(text, k, typed):
    if k == 0 or "operator" in text[:k] or not is_ident(text[k - 1]):
        return None
    before = text[k - 3] if k >= 3 and text[k - 2] == "~" else \
        (text[k - 2] if k >= 2 else None)
    if before == "::" or (before is None and not typed):
        return None
    return text[k - 1]


class Core:
    """The core's sources and headers, each read once."""

    def __init__(self, root):
        self.root = Path(root)
        self.sources = sorted(
            p.relative_to(self.root).as_posix()
            for d in SOURCE_DIRS if (self.root / d).is_dir()
            for p in (self.root / d).rglob("*.cpp"))
        self._readings, self._headers = {}, {}

    def reading(self, rel):
        if rel not in self._readings:
            self._readings[rel] = Reading((self.root / rel).read_text())
        return self._readings[rel]

    def resolve(self, including, argument):
        """The core's header an #include names, or None (a library's)."""
        m = re.match(r'["<]([^">]+)[">]', argument)
        if not m:
            return None
        name = m.group(1)
        candidates = [self.root / r / name for r in INCLUDE_ROOTS]
        if argument.startswith('"'):
            candidates.insert(0, (self.root / including).parent / name)
        for c in candidates:
            if c.is_file():
                return os.path.relpath(c.resolve(), self.root.resolve())
        return None

    def headers(self, rel):
        """The core's headers a file includes, directly or not."""
        if rel not in self._headers:
            self._headers[rel] = frozenset()  # a cycle stops here
            found = set()
            for arg in self.reading(rel).includes:
                h = self.resolve(rel, arg)
                if h and h not in found:
                    found |= {h} | self.headers(h)
            self._headers[rel] = frozenset(found)
        return self._headers[rel]

    def used(self, rel):
        """The names a source and its headers use, each with the
        namespaces it is used in."""
        names = {}
        for f in (rel, *self.headers(rel)):
            for name, spaces in self.reading(f).used.items():
                names.setdefault(name, set()).update(spaces)
        return names

    def directives(self, rel):
        """The using-directives of a source and its headers."""
        return set().union(*(self.reading(f).directives
                             for f in (rel, *self.headers(rel))))

    def declared(self, rel):
        """A file's declarations, a const variable taken as its own unless
        a header of a source declares it in the same namespace (extern)."""
        out = {}
        for name, decls in self.reading(rel).declared.items():
            for ns, kind, internal in decls:
                if internal == "const":
                    internal = not (rel.endswith(".cpp") and any(
                        (ns, kind, False) in
                        self.reading(h).declared.get(name, ())
                        for h in self.headers(rel)))
                out.setdefault(name, set()).add((ns, kind, internal))
        return out

    def view(self, rel):
        """The declarations and macros a source sees alone: its own and its
        headers'."""
        seen = {}
        for f in (rel, *self.headers(rel)):
            for name, decls in self.declared(f).items():
                seen.setdefault(name, set()).update(decls)
            for name in self.reading(f).macros:
                seen.setdefault(name, set()).add(MACRO)
        return seen

    def brought(self, rel, other):
        """The declarations a source brings into a unit that another source
        (other) does not see alone: its own helpers (whatever it declares
        that its headers do not, and everything internal), its macros, and
        what the headers it includes, and other does not, declare."""
        r = self.reading(rel)
        in_headers = set()
        for h in self.headers(rel):
            in_headers |= set(self.declared(h))
        out = {}
        for name, decls in self.declared(rel).items():
            for d in decls:
                if d[2] or name not in in_headers:
                    out.setdefault(name, set()).add(d)
        for name in r.macros:
            out.setdefault(name, set()).add(MACRO)
        for h in self.headers(rel) - self.headers(other):
            for name, decls in self.declared(h).items():
                out.setdefault(name, set()).update(decls)
            for name in self.reading(h).macros:
                out.setdefault(name, set()).add(MACRO)
        return out

    def clash(self, a, b):
        """What keeps sources a and b apart: names, or an empty set."""
        names = {f"{x} is compiled alone" for x in (a, b)
                 if self.reading(x).alone}
        names |= {f"{f} is not read for sure" for x in (a, b)
                  for f in (x, *self.headers(x)) if self.reading(f).unsure}
        for x, y in ((a, b), (b, a)):
            used, view = self.used(y), self.view(y)
            # Behind a using-directive, any namespace's name may be found.
            loose = bool(self.directives(y))
            for name, decls in self.brought(x, y).items():
                # Declarations of a name in different namespaces do not
                # collide; only an unqualified use that can reach one may
                # find the wrong one.
                spaces = {ns for ns, _, _ in view.get(name, ())}
                if not any(loose or reaches(d, u) for d in decls
                           for u in used.get(name, ())) and \
                        not spaces & {ns for ns, _, _ in decls}:
                    continue
                # A class declared again where y already sees it declared
                # (a forward declaration and its definition) is the same
                # class; anything else may collide with y's declaration or
                # change what y's use of the name means.
                same = {(ns, kind) for ns, kind, internal in view.get(name, ())
                        if not internal}
                if all(not internal and kind == "other" and (ns, kind) in same
                       for ns, kind, internal in decls):
                    continue
                names.add(name)
        apart = self.directives(a) ^ self.directives(b)
        if apart:
            names.add("using namespace " + ", ".join(sorted(apart)))
        return names

    def cost(self, rel):
        """A rough size of a source's compile: its lines, and a quarter of
        the lines of the core's headers it includes."""
        headers = sum(self.lines(h) for h in self.headers(rel))
        return self.lines(rel) + headers // 4

    def lines(self, rel):
        return (self.root / rel).read_text().count("\n")


def reaches(decl, use):
    """Whether unqualified lookup from namespace use may find decl: a
    declaration in that namespace or one around it (an anonymous
    namespace's as its parent's), a macro anywhere, and a function of a
    named namespace from anywhere, as argument-dependent lookup may."""
    ns, kind, _ = decl
    if kind == "macro" or use == ANYWHERE:
        return True
    parts = ns.split("::")
    if kind == "function" and "{}" not in parts:
        return True
    outer = [p for p in parts if p and p != "{}"]
    inner = [p for p in use.split("::") if p and p != "{}"]
    return inner[:len(outer)] == outer


def groups(core, cap, explain=None):
    """The sources in groups, largest first, each into the smallest group
    it clashes with no member of and that stays within the cap, or into a
    new one; each group's members in path order, the groups in the order
    of their first members."""
    out = []
    for src in sorted(core.sources, key=lambda s: (-core.cost(s), s)):
        cost = core.cost(src)
        fits = []
        for g in out:
            if g["cost"] + cost > cap:
                continue
            clashes = {m: core.clash(src, m) for m in g["members"]}
            clashes = {m: n for m, n in clashes.items() if n}
            if explain:
                for m, n in clashes.items():
                    print(f"core_unity: {src} apart from {m}: "
                          f"{', '.join(sorted(n))}", file=explain)
            if not clashes:
                fits.append(g)
        if fits:
            g = min(fits, key=lambda g: g["cost"])
            g["members"].append(src)
            g["cost"] += cost
        else:
            out.append({"members": [src], "cost": cost})
    return sorted((sorted(g["members"]) for g in out), key=lambda m: m[0])


UNITY_HEAD = [
    "// Written by scripts/core_unity.py: these sources compiled as one unit,",
    "// for a shorter install. GCC warns of a class that uses an anonymous",
    "// namespace's type when it is defined in an included file, as each",
    "// source is here; a source's headers may reset the warning, so it is",
    "// turned off again before each.",
    "#if defined(__GNUC__) && !defined(__clang__)",
    "#define PAIRGIBBS_UNITY_QUIET \\",
    '  _Pragma("GCC diagnostic ignored \\"-Wsubobject-linkage\\"")',
    "#else",
    "#define PAIRGIBBS_UNITY_QUIET",
    "#endif",
]


def write(core, out, cap, explain=None):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    written = []
    for n, members in enumerate(groups(core, cap, explain), 1):
        path = out / f"unit-{n:02d}.cpp"
        lines = [*UNITY_HEAD]
        for m in members:
            lines += ["PAIRGIBBS_UNITY_QUIET", f'#include "{m}"']
        path.write_text("\n".join(lines) + "\n")
        written.append(path)
    return written


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("core")
    p.add_argument("out")
    p.add_argument("--cap", type=int, default=DEFAULT_CAP)
    p.add_argument("--explain", action="store_true")
    a = p.parse_args(argv)
    core = Core(a.core)
    for path in write(core, a.out, a.cap, sys.stderr if a.explain else None):
        print(os.path.relpath(path, core.root))


if __name__ == "__main__":
    main()
