#!/usr/bin/python3
"""Cross-reference of the program's globals and record fields, from clang's AST.

Usage: /usr/bin/python3 tools/xref.py BUILD_DIR OUT_DIR [-j N]
  (BUILD_DIR holds compile_commands.json; needs Debian's python3-clang-14)

Every variable at namespace scope (and static data member) and every field of a
record declared in src/ or port/ is tracked through the program's own sources
(src/, port/; tests, benchmarks and tools do not count). Each use is a read, a
write, or both (passed by non-const reference or pointer, address taken). A
default member initializer, a global's initializer and an aggregate initializer
count as writes; a record copied as raw bytes (memcpy, memset, a void* out
parameter) has all its fields written, one read as const bytes all read.
Const globals are tables and are not listed.

Writes OUT_DIR/written_never_read.txt and OUT_DIR/read_never_written.txt:
one line an entry, "KIND NAME  DECL_FILE:LINE  [one half's sites]".
"""
import json
import os
import shlex
import sys
from multiprocessing import Pool

import clang.cindex as ci

K = ci.CursorKind
ROOT = None
PROJECT_DIRS = ()
RAW_CALLS = {"memcpy", "memmove", "memset", "bzero", "bcopy", "fread", "fwrite"}
BYTE_SOURCES = {ci.TypeKind.POINTER, ci.TypeKind.UINT, ci.TypeKind.ULONG, ci.TypeKind.LONG,
                ci.TypeKind.INT, ci.TypeKind.ULONGLONG, ci.TypeKind.LONGLONG}
BYTE_POINTEES = {ci.TypeKind.VOID, ci.TypeKind.UCHAR, ci.TypeKind.CHAR_S, ci.TypeKind.SCHAR,
                 ci.TypeKind.CHAR_U, ci.TypeKind.UINT, ci.TypeKind.INT, ci.TypeKind.USHORT}
ORDERED_OPS = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="}
MUTATORS = {"push_back", "emplace_back", "pop_back", "clear", "resize", "assign",
            "insert", "erase", "fill", "swap", "reset", "emplace", "append", "reserve"}


def in_project(loc):
    f = loc.file
    if f is None:
        return False
    name = os.path.realpath(f.name)
    return any(name.startswith(d) for d in PROJECT_DIRS)


def where(cur):
    loc = cur.location
    if loc.file is None:
        return "?"
    return f"{os.path.relpath(os.path.realpath(loc.file.name), ROOT)}:{loc.line}"


def strip_type(t):
    t = t.get_canonical()
    while t.kind in (ci.TypeKind.CONSTANTARRAY, ci.TypeKind.INCOMPLETEARRAY):
        t = t.element_type.get_canonical()
    return t


def record_fields(t, seen=None):
    """Every field of a record type, nested records' included."""
    seen = seen if seen is not None else set()
    t = strip_type(t)
    if t.kind != ci.TypeKind.RECORD:
        return []
    decl = t.get_declaration()
    usr = decl.get_usr()
    if usr in seen or not in_project(decl.location):
        return []
    seen.add(usr)
    out = []
    for f in t.get_fields():
        out.append(f)
        out.extend(record_fields(f.type, seen))
    return out


def op_token(cur, lhs):
    end = lhs.extent.end.offset
    for tok in cur.get_tokens():
        if tok.extent.start.offset >= end:
            return tok.spelling
    return ""


def param_type(call, index):
    fn = call.referenced
    if fn is None:
        return None
    args = list(fn.get_arguments()) if fn.kind in (K.FUNCTION_DECL, K.CXX_METHOD,
                                                   K.CONSTRUCTOR, K.FUNCTION_TEMPLATE) else []
    if 0 <= index < len(args):
        return args[index].type
    return None


def nonconst_ref_or_ptr(t):
    if t is None:
        return False
    t = t.get_canonical()
    if t.kind in (ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.RVALUEREFERENCE, ci.TypeKind.POINTER):
        return not t.get_pointee().is_const_qualified()
    return False


def call_args(call):
    """The argument cursors of a call, without its callee."""
    kids = list(call.get_children())
    if kids and kids[0].kind in (K.UNEXPOSED_EXPR, K.DECL_REF_EXPR, K.MEMBER_REF_EXPR) and \
            kids[0].spelling == call.spelling and call.spelling:
        ref = kids[0]
        if ref.kind == K.MEMBER_REF_EXPR:
            return kids[1:], True
        return kids[1:], False
    return kids, False


def usage(stack, i):
    """'r', 'w' or 'rw' for the expression stack[i] in its context."""
    node = stack[i]
    if i == 0:
        return "r"
    parent = stack[i - 1]
    kids = list(parent.get_children())
    first = bool(kids) and kids[0] == node
    pk = parent.kind
    ntype = node.type.get_canonical()
    if pk == K.PAREN_EXPR:
        return usage(stack, i - 1)
    if pk == K.UNEXPOSED_EXPR:
        if ntype.kind in (ci.TypeKind.CONSTANTARRAY, ci.TypeKind.INCOMPLETEARRAY):
            # An array decayed to a pointer: indexed, it is the element's use;
            # anywhere else its elements may be written through the pointer.
            if i >= 2 and stack[i - 2].kind == K.ARRAY_SUBSCRIPT_EXPR and \
                    next(iter(stack[i - 2].get_children()), None) == parent:
                return usage(stack, i - 2)
            pt = parent.type.get_canonical()
            if pt.kind == ci.TypeKind.POINTER and pt.get_pointee().is_const_qualified():
                return "r"
            return "rw"
        if parent.type.get_canonical().kind == ci.TypeKind.RECORD:
            inner = usage(stack, i - 1)
            return "r" if parent.type.is_const_qualified() else inner
        if parent.type.get_canonical().kind in (ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.POINTER) \
                and ntype.kind == ci.TypeKind.RECORD:
            return usage(stack, i - 1)
        return "r"
    if pk == K.MEMBER_REF_EXPR and first:
        if ntype.kind == ci.TypeKind.POINTER:
            return "r"
        ref = parent.referenced
        if ref is not None and ref.kind in (K.CXX_METHOD, K.CONVERSION_FUNCTION):
            if ref.is_const_method():
                return "r"
            return "w" if ref.spelling in MUTATORS else "rw"
        return usage(stack, i - 1)
    if pk == K.ARRAY_SUBSCRIPT_EXPR:
        if first:
            if ntype.kind == ci.TypeKind.POINTER:
                return "r"
            return usage(stack, i - 1)
        return "r"
    if pk == K.CALL_EXPR and parent.spelling.startswith("operator"):
        op = parent.spelling[len("operator"):]
        if first:
            if op in ("[]", "*", "->"):
                return usage(stack, i - 1)
            if op in ORDERED_OPS:
                return "w"
            if op in ("++", "--"):
                return "w"
            return "r"
        return "r"
    if pk == K.CALL_EXPR:
        args, _ = call_args(parent)
        if node in args:
            pt = param_type(parent, args.index(node))
            if pt is not None and pt.get_canonical().kind in (ci.TypeKind.LVALUEREFERENCE,
                                                               ci.TypeKind.RVALUEREFERENCE):
                return "rw" if nonconst_ref_or_ptr(pt) else "r"
        return "r"
    if pk == K.BINARY_OPERATOR:
        if first and op_token(parent, node) == "=":
            return "w"
        return "r"
    if pk == K.COMPOUND_ASSIGNMENT_OPERATOR:
        return "w" if first else "r"
    if pk == K.UNARY_OPERATOR:
        toks = [t.spelling for t in parent.get_tokens()]
        if toks and (toks[0] in ("++", "--") or toks[-1] in ("++", "--")):
            # Its value used (a condition, an index) is a read as well.
            outer = stack[i - 2].kind if i >= 2 else None
            return "w" if outer in (K.COMPOUND_STMT, K.FOR_STMT, K.IF_STMT, K.WHILE_STMT, K.DO_STMT,
                                    K.CSTYLE_CAST_EXPR) and outer_is_statement(stack, i - 1) else "rw"
        if toks and toks[0] == "&":
            pt = parent.type.get_canonical()
            if pt.kind == ci.TypeKind.POINTER and pt.get_pointee().is_const_qualified():
                return "r"
            return "rw"
        return "r"
    if pk == K.VAR_DECL:
        vt = parent.type.get_canonical()
        if vt.kind in (ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.RVALUEREFERENCE):
            return "rw" if not vt.get_pointee().is_const_qualified() else "r"
        return "r"
    if pk == K.RETURN_STMT:
        for s in reversed(stack[:i - 1]):
            if s.kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.LAMBDA_EXPR):
                rt = s.result_type.get_canonical() if s.kind != K.LAMBDA_EXPR else None
                if rt is not None and rt.kind in (ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.POINTER) \
                        and not rt.get_pointee().is_const_qualified():
                    return "rw"
                return "r"
        return "r"
    if pk == K.CXX_FOR_RANGE_STMT:
        var = kids[0] if kids else None
        if var is not None and var.kind == K.VAR_DECL:
            vt = var.type.get_canonical()
            if vt.kind == ci.TypeKind.LVALUEREFERENCE and not vt.get_pointee().is_const_qualified():
                return "rw"
        return "r"
    if pk == K.LAMBDA_EXPR:
        return "rw"
    return "r"


def outer_is_statement(stack, j):
    """stack[j] stands as a statement of its parent (not as a condition or a value)."""
    parent = stack[j - 1]
    kids = list(parent.get_children())
    if parent.kind == K.COMPOUND_STMT or parent.kind == K.CSTYLE_CAST_EXPR:
        return True
    if parent.kind == K.FOR_STMT:
        return len(kids) >= 3 and kids[-2] == stack[j]
    return kids and kids[-1] == stack[j] and parent.kind in (K.IF_STMT, K.WHILE_STMT, K.FOR_STMT)


def raw_effect(stack, i):
    """For a record passed as bytes: 'w' for a void* destination, 'r' for const bytes."""
    node = stack[i]
    j = i - 1
    while j >= 0 and stack[j].kind in (K.UNEXPOSED_EXPR, K.PAREN_EXPR, K.UNARY_OPERATOR,
                                        K.CSTYLE_CAST_EXPR, K.CXX_REINTERPRET_CAST_EXPR,
                                        K.CXX_STATIC_CAST_EXPR):
        if stack[j].kind == K.UNARY_OPERATOR:
            toks = [t.spelling for t in stack[j].get_tokens()]
            if not toks or toks[0] != "&":
                return None
        node = stack[j]
        j -= 1
    if j < 0 or stack[j].kind != K.CALL_EXPR or node is stack[i]:
        if not (j >= 0 and stack[j].kind == K.CALL_EXPR):
            return None
    call = stack[j]
    args, _ = call_args(call)
    if node not in args:
        return None
    pt = param_type(call, args.index(node))
    if pt is None:
        return None
    pt = pt.get_canonical()
    if pt.kind != ci.TypeKind.POINTER:
        return None
    pointee = pt.get_pointee()
    if pointee.kind != ci.TypeKind.VOID and pointee.get_canonical().kind not in (
            ci.TypeKind.UCHAR, ci.TypeKind.CHAR_S, ci.TypeKind.SCHAR, ci.TypeKind.CHAR_U):
        return None
    return "r" if pointee.is_const_qualified() else "w"


def has_initializer(decl):
    """An '=' or '{' after the declared name (an array bound is no initializer)."""
    after = False
    depth = 0
    for tok in decl.get_tokens():
        if not after:
            after = tok.spelling == decl.spelling
            continue
        if tok.spelling == "[":
            depth += 1
        elif tok.spelling == "]":
            depth -= 1
        elif depth == 0 and tok.spelling in ("=", "{"):
            return True
    return False


def tracked_global(d):
    if d is None or d.kind != K.VAR_DECL or not in_project(d.location):
        return False
    sp = d.semantic_parent
    if sp is None or sp.kind not in (K.TRANSLATION_UNIT, K.NAMESPACE, K.STRUCT_DECL, K.CLASS_DECL):
        return False
    return not d.type.is_const_qualified() and not strip_type(d.type).is_const_qualified()


def tracked_field(d):
    return d is not None and d.kind == K.FIELD_DECL and in_project(d.location)


def qual_name(d):
    parts = []
    c = d
    while c is not None and c.kind != K.TRANSLATION_UNIT:
        if c.spelling:
            parts.append(c.spelling)
        c = c.semantic_parent
    return "::".join(reversed(parts))


def scan(entry):
    file, args = entry
    idx = ci.Index.create()
    try:
        tu = idx.parse(file, args=args, options=ci.TranslationUnit.PARSE_SKIP_FUNCTION_BODIES * 0)
    except ci.TranslationUnitLoadError as e:
        return {"error": f"{file}: {e}"}
    decls = {}
    uses = []

    def declare(d, kind):
        usr = d.get_usr()
        if usr not in decls:
            decls[usr] = (kind, qual_name(d), where(d))
        return usr

    def mark(d, kind, how, site):
        usr = declare(d, kind)
        uses.append((usr, how, site))

    def mark_record(t, how, site):
        for f in record_fields(t):
            mark(f, "field", how, site)

    stack = []

    def walk(c):
        if c.location.file is not None and not in_project(c.location):
            return
        stack.append(c)
        k = c.kind
        if k == K.FIELD_DECL and tracked_field(c):
            declare(c, "field")
            if has_initializer(c):
                mark(c, "field", "init", where(c))
        elif k == K.VAR_DECL and tracked_global(c):
            declare(c, "global")
            if c.is_definition() and has_initializer(c):
                mark(c, "global", "init", where(c))
        elif k in (K.DECL_REF_EXPR, K.MEMBER_REF_EXPR):
            d = c.referenced
            kind = "global" if tracked_global(d) else "field" if tracked_field(d) else None
            if kind:
                how = usage(stack, len(stack) - 1)
                mark(d, kind, how, where(c))
            if d is not None and strip_type(c.type).kind == ci.TypeKind.RECORD:
                raw = raw_effect(stack, len(stack) - 1)
                if raw:
                    mark_record(c.type, raw, where(c))
        elif k in (K.CSTYLE_CAST_EXPR, K.CXX_REINTERPRET_CAST_EXPR, K.CXX_STATIC_CAST_EXPR):
            # Bytes taken as a record (loaded data read in place): its fields are set.
            t = c.type.get_canonical()
            src = [ch for ch in c.get_children() if ch.kind != K.TYPE_REF]
            if t.kind == ci.TypeKind.POINTER and strip_type(t.get_pointee()).kind == ci.TypeKind.RECORD \
                    and src and src[-1].type.get_canonical().kind in BYTE_SOURCES:
                st = src[-1].type.get_canonical()
                if st.kind != ci.TypeKind.POINTER or st.get_pointee().get_canonical().kind in BYTE_POINTEES:
                    mark_record(t.get_pointee(), "w", where(c))
        elif k == K.MEMBER_REF and tracked_field(c.referenced):
            # A designated initializer, or a constructor's member initializer.
            mark(c.referenced, "field", "w", where(c))
        elif k == K.INIT_LIST_EXPR:
            t = c.type.get_canonical()
            kids = [ch for ch in c.get_children()]
            if t.kind == ci.TypeKind.RECORD and kids and not any(
                    ch.kind == K.UNEXPOSED_EXPR and any(g.kind == K.MEMBER_REF for g in ch.get_children())
                    for ch in kids):
                fields = list(t.get_fields())
                for f, _ in zip(fields, kids):
                    if tracked_field(f):
                        mark(f, "field", "w", where(c))
        for ch in c.get_children():
            walk(ch)
        stack.pop()

    for top in tu.cursor.get_children():
        walk(top)
    return {"decls": decls, "uses": uses}


def main():
    global ROOT, PROJECT_DIRS
    argv = sys.argv[1:]
    jobs = 3
    if "-j" in argv:
        k = argv.index("-j")
        jobs = int(argv[k + 1])
        del argv[k:k + 2]
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    build, out = argv
    ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    PROJECT_DIRS = (os.path.join(ROOT, "src") + os.sep, os.path.join(ROOT, "port") + os.sep)
    with open(os.path.join(build, "compile_commands.json")) as f:
        db = json.load(f)
    entries = []
    seen = set()
    for e in db:
        file = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if not file.startswith(PROJECT_DIRS) or file in seen:
            continue
        seen.add(file)
        words = shlex.split(e["command"]) if "command" in e else e["arguments"]
        args = []
        skip = False
        for w in words[1:]:
            if skip:
                skip = False
                continue
            if w in ("-o", "-c"):
                skip = w == "-o"
                continue
            if w == file or w.startswith("-W") or w.startswith("-f") or w.startswith("-O"):
                continue
            args.append(w)
        args += ["-isystem", "/usr/lib/llvm-14/lib/clang/14.0.6/include", "-w"]
        entries.append((file, args))
    with Pool(jobs, initializer=_init, initargs=(ROOT, PROJECT_DIRS)) as pool:
        results = pool.map(scan, entries, chunksize=1)
    decls = {}
    reads, writes, inits = {}, {}, {}
    for r in results:
        if "error" in r:
            print(r["error"], file=sys.stderr)
            return 1
        decls.update(r["decls"])
        for usr, how, site in r["uses"]:
            if how == "init":
                inits.setdefault(usr, set()).add(site)
                continue
            if "r" in how:
                reads.setdefault(usr, set()).add(site)
            if "w" in how:
                writes.setdefault(usr, set()).add(site)
    os.makedirs(out, exist_ok=True)
    wnr, rnw = [], []
    for usr, (kind, name, decl) in decls.items():
        r, w, i = reads.get(usr, set()), writes.get(usr, set()), inits.get(usr, set())
        if not r and w:
            wnr.append((decl, kind, name, sorted(w)))
        elif r and not w:
            rnw.append((decl, kind, name, sorted(r), "initial value only" if i else "never set"))
    with open(os.path.join(out, "written_never_read.txt"), "w") as f:
        for decl, kind, name, sites in sorted(wnr):
            f.write(f"{kind} {name}  {decl}  written at {' '.join(sites[:6])}\n")
    with open(os.path.join(out, "read_never_written.txt"), "w") as f:
        for decl, kind, name, sites, note in sorted(rnw):
            f.write(f"{kind} {name}  {decl}  ({note}) read at {' '.join(sites[:6])}\n")
    print(f"{len(decls)} globals and fields; {len(wnr)} written and never read, "
          f"{len(rnw)} read and never written: {out}")
    return 0


def _init(root, dirs):
    global ROOT, PROJECT_DIRS
    ROOT, PROJECT_DIRS = root, dirs


if __name__ == "__main__":
    sys.exit(main())
