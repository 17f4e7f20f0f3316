#!/usr/bin/env python3
"""Writes cmake/startup_order.txt: the functions that start-up runs, for the release link.

Every run of the plugin starts the same way (the metadata handshake, a command's help), and the
functions it runs lie scattered over some 2.5 MB of code, so that nearly every 64 KiB stretch of
the executable is faulted in. lld places the functions this file names side by side, and start-up
then touches a few stretches. A function missing from the file still works, only from farther
away: refresh the file when start-up changes, from a release build linked without it or with it.

  tools/startup_order.py build/release/orvane-sdk-gen [cmake/startup_order.txt]

Needs valgrind (apt-get install valgrind).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The runs whose start-up is laid out together: the handshake and each command's help, plain
# and coloured, in the default and the Portuguese catalogue.
RUNS = [
    (["SendMetadata"], {}),
    (["generate", "--help"], {}),
    (["validate", "--help"], {}),
    (["list", "--help"], {}),
    (["list", "--help"], {"NIMBRA_COLOR": "true"}),
    (["help"], {}),
]

ENTRY = re.compile(r"^(c?)(ob|fn)=\((\d+)\)(?: (.*))?$")


def functions_run(profile, executable):
    """Mangled names of the executable's functions in a callgrind profile, in order of appearance."""
    objects, functions = {}, {}
    current = None
    found = []
    with open(profile, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = ENTRY.match(line.rstrip("\n"))
            if not match:
                continue
            called, kind, number, name = match.groups()
            table = objects if kind == "ob" else functions
            if name:
                table[number] = name
            if called:
                continue
            if kind == "ob":
                current = objects.get(number)
            elif current is not None and os.path.realpath(current) == executable:
                function = functions.get(number, "")
                # callgrind marks recursion levels with a quote; addresses have no symbol.
                function = function.split("'")[0]
                if function and not function.startswith("0x"):
                    found.append(function)
    return found


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    executable = os.path.realpath(sys.argv[1])
    output = sys.argv[2] if len(sys.argv) == 3 else os.path.join(os.path.dirname(__file__), "..", "cmake", "startup_order.txt")
    if shutil.which("valgrind") is None:
        sys.exit("startup_order: valgrind is missing; apt-get install valgrind")

    ordered, seen = [], set()
    with tempfile.TemporaryDirectory() as home:
        config = os.path.join(home, ".nimbra", "config.json")
        for locale in ("", "pt_BR"):
            if locale:
                # The first runs wrote the host's default settings file; choose the locale in it.
                with open(config, encoding="utf-8") as existing:
                    settings = json.load(existing)
                settings["Locale"] = locale
                with open(config, "w", encoding="utf-8") as changed:
                    json.dump(settings, changed, indent=2)
            for args, extra in RUNS:
                profile = os.path.join(home, "callgrind.out")
                env = {k: v for k, v in os.environ.items() if k not in ("NIMBRA_HOME", "CF_HOME", "NIMBRA_COLOR")}
                env.update(HOME=home, **extra)
                subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + profile,
                                executable, *args], env=env, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for function in functions_run(profile, executable):
                    if function not in seen:
                        seen.add(function)
                        ordered.append(function)
    with open(output, "w", encoding="utf-8") as out:
        out.write("# The functions that start-up runs (the handshake, each command's help), which the release\n"
                  "# link places side by side. Written by tools/startup_order.py: refresh it when start-up changes.\n")
        out.write("\n".join(ordered) + "\n")
    print("startup_order: %d functions written to %s" % (len(ordered), output))


if __name__ == "__main__":
    main()
