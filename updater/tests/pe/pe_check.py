"""What the executable checks of this folder share: a check is a function that yields the
problems it finds in one executable, each a line of text, and runs either on the programs
(every problem fails) or as its own test (--expect: exactly the problems named)."""
import sys


def expect(problems, expected, path):
    found = list(problems(path))
    for problem in found:
        print("found:", problem)
    missing = [e for e in expected if not any(p.startswith(e) for p in found)]
    extra = [p for p in found if not any(p.startswith(e) for e in expected)]
    for e in missing:
        print("FAIL: not found:", e)
    for p in extra:
        print("FAIL: not expected:", p)
    return 1 if missing or extra else 0


def check_all(problems, paths, ok):
    failed = False
    for path in paths:
        found = list(problems(path))
        for problem in found:
            print("FAIL: %s: %s" % (path, problem))
        if not found:
            print("ok: %s %s" % (path, ok(path)))
        failed = failed or bool(found)
    return 1 if failed else 0


def run(problems, ok, usage, argv=None):
    """The command line of a check: EXE... or --expect PROBLEM... -- EXE."""
    argv = sys.argv[1:] if argv is None else argv
    if not argv:
        sys.exit(usage)
    if argv[0] == "--expect":
        rest = argv[1:]
        sys.exit(expect(problems, rest[:rest.index("--")], rest[rest.index("--") + 1]))
    sys.exit(check_all(problems, argv, ok))
