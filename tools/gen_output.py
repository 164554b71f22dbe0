"""What every generator of this folder does with its outputs: write them into
the tree, or with --check compare them with the tree and name those that
differ (exit 1), so that a test finds generated files nobody regenerated."""
import os
import sys


def write_or_check(name, root, outputs, check):
    stale = []
    for path, text in outputs.items():
        full = os.path.join(root, path)
        if check:
            try:
                with open(full, encoding="utf-8", newline="") as f:
                    if f.read() != text:
                        stale.append(path)
            except OSError:
                stale.append(path)
        else:
            with open(full, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
    if stale:
        print("%s: out of date: %s" % (name, ", ".join(stale)), file=sys.stderr)
        return 1
    return 0


def run(name, root, generate, argv, errors):
    """Generates (errors of the given types end it with exit 2), then writes or checks."""
    check = "--check" in argv[1:]
    try:
        outputs = generate()
    except errors as e:
        print("%s: %s" % (name, e), file=sys.stderr)
        return 2
    return write_or_check(name, root, outputs, check)
