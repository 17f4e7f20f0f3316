#!/usr/bin/env python3
"""Writes two split definitions that once cost the bundler far more than their size, for
sdkgen_bundle_probe under /usr/bin/time -v:

  aliases/openapi.yaml  a 0.6 MB part whose YAML aliases name one 64 KiB string tens of thousands
                        of times (gigabytes once expanded): refused, without expanding them
  nested/openapi.yaml   a 6 MB JSON part of 60 schemas nested one in another, each named by a
                        pointer, deepest first: each placed once, the bundle about the part's size

usage: make_bundle_cases.py FOLDER
"""
import json
import os
import sys

out = sys.argv[1]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def root(refs):
    lines = ["openapi: 3.0.0", "info: {title: cases, version: '1'}", "paths:", "  /case:", "    get:", "      responses:"]
    for i, ref in enumerate(refs):
        lines += [f"        '{200 + i}':", "          description: case", "          content:",
                  "            application/json:", f"              schema: {{$ref: '{ref}'}}"]
    return "\n".join(lines) + "\n"


big = "x" * (64 * 1024)
aliases = ["type: object", f'x-big: &big "{big}"', "x-all:"]
aliases += ["  - *big"] * 60000
write(f"{out}/aliases/part.yaml", "\n".join(aliases) + "\n")
write(f"{out}/aliases/openapi.yaml", root(["part.yaml"]))

depth = 60
pad = "y" * (100 * 1024)
node = {"type": "string"}
for level in reversed(range(depth)):
    node = {"type": "object", "description": f"level {level} {pad}", "properties": {"child": node}}
write(f"{out}/nested/part.json", json.dumps({"top": node}))
pointers = ["part.json#/top" + "/properties/child" * level for level in range(depth)]
write(f"{out}/nested/openapi.yaml", root(reversed(pointers)))
