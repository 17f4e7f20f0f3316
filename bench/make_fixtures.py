#!/usr/bin/python3
"""Writes the inputs of scripts/bench: large OpenAPI definitions, a large SDK archive and the
platform of the stand-in service. Each is made from a fixed seed, so every run measures the same
bytes; a file that already exists is kept (remove build/bench/fixtures to remake them).

  make_fixtures.py yaml MIB FILE             an OpenAPI definition in YAML of about MIB MiB
  make_fixtures.py json MIB FILE             the same in JSON
  make_fixtures.py archive MIB COUNT FILE    a ZIP of COUNT files under bench/, about MIB MiB
  make_fixtures.py platform APPS DEFINITION FILE   one space of APPS started apps
"""

import base64
import json
import os
import random
import sys
import zipfile

MIB = 1024 * 1024


def yaml_item(i):
    return (
        f"  /items{i}/{{id}}:\n"
        f"    get:\n"
        f"      operationId: getItem{i}\n"
        f"      summary: Reads one item of collection {i}\n"
        f"      parameters:\n"
        f"        - name: id\n"
        f"          in: path\n"
        f"          required: true\n"
        f"          schema: {{type: string}}\n"
        f"      responses:\n"
        f"        '200':\n"
        f"          description: The item\n"
        f"          content:\n"
        f"            application/json:\n"
        f"              schema:\n"
        f"                $ref: '#/components/schemas/Item{i}'\n"
    )


def yaml_schema(i):
    return (
        f"    Item{i}:\n"
        f"      type: object\n"
        f"      required: [name]\n"
        f"      properties:\n"
        f"        name: {{type: string, description: 'The name of item {i}'}}\n"
        f"        size: {{type: integer, format: int64}}\n"
        f"        tags:\n"
        f"          type: array\n"
        f"          items: {{type: string}}\n"
    )


def json_item(i):
    return json.dumps(
        f"/items{i}/{{id}}"
    ) + ": " + json.dumps(
        {
            "get": {
                "operationId": f"getItem{i}",
                "summary": f"Reads one item of collection {i}",
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}],
                "responses": {
                    "200": {
                        "description": "The item",
                        "content": {"application/json": {"schema": {"$ref": f"#/components/schemas/Item{i}"}}},
                    }
                },
            }
        },
        indent=1,
    )


def json_schema(i):
    return json.dumps(f"Item{i}") + ": " + json.dumps(
        {
            "type": "object",
            "required": ["name"],
            "properties": {
                "name": {"type": "string", "description": f"The name of item {i}"},
                "size": {"type": "integer", "format": "int64"},
                "tags": {"type": "array", "items": {"type": "string"}},
            },
        },
        indent=1,
    )


def definition(kind, mib, path):
    target = mib * MIB
    item, schema = (yaml_item, yaml_schema) if kind == "yaml" else (json_item, json_schema)
    count = max(1, target // (len(item(50000)) + len(schema(50000)) + 2))
    with open(path + ".tmp", "w") as out:
        if kind == "yaml":
            out.write("openapi: 3.0.0\ninfo:\n  title: Bench\n  version: '1'\npaths:\n")
            for i in range(count):
                out.write(item(i))
            out.write("components:\n  schemas:\n")
            for i in range(count):
                out.write(schema(i))
        else:
            out.write('{"openapi": "3.0.0", "info": {"title": "Bench", "version": "1"}, "paths": {\n')
            out.write(",\n".join(item(i) for i in range(count)))
            out.write('},\n"components": {"schemas": {\n')
            out.write(",\n".join(schema(i) for i in range(count)))
            out.write("}}}\n")
    os.replace(path + ".tmp", path)


def archive(mib, count, path):
    """Files of source-like text with a random part, so that inflating them is real work."""
    rng = random.Random(10)
    per_file = mib * MIB // count
    # Base64 of random bytes deflates to about 3/4 of its size; the text part to almost nothing.
    random_part = int(per_file / 0.76)
    text = "".join(f"    val field{i}: String? = null // generated\n" for i in range(400))
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as out:
        folders = set()
        for i in range(count):
            name = f"bench/src/main/kotlin/bench/part{i // 100:02d}/Model{i:04d}.kt"
            folder = name[: name.rfind("/") + 1]
            for end in range(len(folder)):
                if folder[end] == "/" and folder[: end + 1] not in folders:
                    folders.add(folder[: end + 1])
                    info = zipfile.ZipInfo(folder[: end + 1], (2024, 1, 1, 12, 0, 0))
                    info.external_attr = (0o40755 << 16) | 0x10
                    out.writestr(info, b"")
            body = base64.encodebytes(rng.randbytes(random_part * 3 // 4)).decode()
            info = zipfile.ZipInfo(name, (2024, 1, 1, 12, 0, 0))
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(info, f"package bench\n\nclass Model{i} {{\n{text}}}\n/*\n{body}*/\n")
    os.replace(path + ".tmp", path)


def platform(apps, definition_file, path):
    user = "dev@example.com"
    space_apps = [
        {
            "guid": f"00000000-0000-4000-8000-{i:012d}",
            "name": f"bench-app-{i:02d}",
            "state": "STARTED",
            "buildpack": "java_buildpack",
            "route": f"bench-app-{i:02d}",
            "definition": {"path": "/openapi.yaml", "file": definition_file},
            "environment": {"OPENAPI_SPEC": "/openapi.yaml"},
        }
        for i in range(apps)
    ]
    document = {
        "users": [{"guid": "5c7d2b1e-0a4f-4d2e-9a51-6f1c3e8b2d40", "username": user, "email": user, "password": "devpass"}],
        "organizations": [
            {
                "guid": "3f0b9a7c-52e1-4c6d-8b2a-7e4d1c9f0a13",
                "name": "bench-org",
                "members": [user],
                "spaces": [{"guid": "a1d4e8f2-6c3b-4a97-b5e0-2f8c7d1e9b54", "name": "bench", "members": [user], "apps": space_apps}],
            }
        ],
    }
    with open(path, "w") as out:
        json.dump(document, out, indent=1)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    kind, args = argv[1], argv[2:]
    if kind == "platform" and len(args) == 3:
        platform(int(args[0]), args[1], args[2])
        return
    path = args[-1] if args else ""
    if kind in ("yaml", "json") and len(args) == 2:
        if not os.path.exists(path):
            definition(kind, int(args[0]), path)
    elif kind == "archive" and len(args) == 3:
        if not os.path.exists(path):
            archive(int(args[0]), int(args[1]), path)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
