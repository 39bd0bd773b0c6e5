#!/usr/bin/env python3
"""Makes the back end's command names and table and the page's typed invoke from the one
declaration of every command (src/contract/commands.json).

  generate.py DECLARATION --cpp-header OUT.h --cpp-source OUT.cpp
  generate.py DECLARATION --ts OUT.ts
  generate.py DECLARATION --check-ts FILE.ts   fails when FILE.ts is not what --ts would write
"""
import argparse
import json
import re
import sys

MODULE_KINDS = {"sync": "Sync", "async": "Async"}
# The argument types the dispatcher checks, and what the page sends for each.
ARG_TYPES = {
    "Integer": ("number", True),
    "Text": ("string", True),
    "Boolean": ("boolean", True),
    "OptionalText": ("string | null", False),
    "OptionalBoolean": ("boolean | null", False),
    "OptionalUnsigned": ("number | null", False),
    "AnyJson": ("unknown", False),
}
# Window commands read their own arguments; a size or a zoom factor is any number.
WINDOW_ARG_TYPES = dict(ARG_TYPES, Number=("number", True))
# Reply readers of ui/src/lib/decode.ts by declaration word.
READERS = {
    "text": "text",
    "num": "num",
    "bool": "bool",
    "scalar": "scalar",
    "time": "time",
    "any": "anyValue",
    "bytes": "bytes",
    "nothing": "nothing",
}
WINDOW_NAME = re.compile(r"^plugin:([a-z_]+)\|([a-z_]+)$")
MODULE_NAME = re.compile(r"^[a-z][a-z_]*$")
TS_KEY = re.compile(r"^[A-Za-z_$][A-Za-z0-9_$]*$")
HEADER_NOTE = "Made by tools/commands/generate.py from src/contract/commands.json: edit that file."


class DeclarationError(Exception):
    pass


def check(condition, text):
    if not condition:
        raise DeclarationError(text)


def load(path):
    with open(path, encoding="utf-8") as f:
        declaration = json.load(f)
    shapes = declaration.get("shapes", {})
    commands = declaration["commands"]
    seen = set()
    for command in commands:
        name = command["name"]
        check(name not in seen, f"{name}: declared twice")
        seen.add(name)
        kind = command["kind"]
        if kind == "window":
            check(WINDOW_NAME.match(name), f"{name}: a window command is named plugin:family|name")
            check(command.get("grant", "capability") in ("capability", "always"), f"{name}: bad grant")
            types = WINDOW_ARG_TYPES
        else:
            check(kind in MODULE_KINDS, f"{name}: kind is sync, async or window")
            check(MODULE_NAME.match(name), f"{name}: a command name is lower case with underscores")
            check("grant" not in command, f"{name}: only window commands have a grant")
            types = ARG_TYPES
        for key, arg_type in command["args"].items():
            check(arg_type in types, f"{name}: argument {key} has no type {arg_type}")
        reader(command["reply"], shapes, name)
    for shape_name, shape in shapes.items():
        reader(shape, shapes, shape_name)
    return shapes, commands


def reader(reply, shapes, where):
    """The page's reader expression for a declared reply."""
    if isinstance(reply, str):
        check(reply in READERS, f"{where}: no reply word {reply}")
        return READERS[reply]
    check(isinstance(reply, dict), f"{where}: a reply is a word or an object")
    if "list" in reply:
        return f"list({reader(reply['list'], shapes, where)})"
    if "orNull" in reply:
        return f"orNull({reader(reply['orNull'], shapes, where)})"
    if "server" in reply:
        check(TS_KEY.match(reply["server"]), f"{where}: bad server reply name")
        return f"REPLIES.{reply['server']}"
    if "shape" in reply:
        check(reply["shape"] in shapes, f"{where}: no shape {reply['shape']}")
        return reply["shape"]
    check("object" in reply, f"{where}: unknown reply {reply}")
    fields = reply["object"]
    required = reply.get("required", [])
    for key in required:
        check(key in fields, f"{where}: required field {key} is not a field")
    parts = []
    for key, field in fields.items():
        check(TS_KEY.match(key), f"{where}: bad field name {key}")
        parts.append(f"{key}: {reader(field, shapes, where)}")
    body = "{ " + ", ".join(parts) + " }" if parts else "{}"
    if required:
        return f"object({body}, [{', '.join(json.dumps(k) for k in required)}])"
    return f"object({body})"


def ts_key(name):
    return name if TS_KEY.match(name) else json.dumps(name)


def ts_args(command):
    types = WINDOW_ARG_TYPES if command["kind"] == "window" else ARG_TYPES
    fields = []
    for key, arg_type in command["args"].items():
        ts_type, required = types[arg_type]
        fields.append(f"{key}{'' if required else '?'}: {ts_type}")
    return "{ " + "; ".join(fields) + " }" if fields else "Record<string, never>"


def typescript(shapes, commands):
    lines = [
        f"// {HEADER_NOTE}",
        "// The reader of each command's reply and the arguments each command takes (bridge.ts: invoke).",
    ]
    body = []
    for shape_name, shape in shapes.items():
        body.append(f"const {shape_name} = {reader(shape, shapes, shape_name)};")
    body.append("")
    body.append("export const COMMAND_REPLIES = {")
    for command in commands:
        body.append(f"  {ts_key(command['name'])}: {reader(command['reply'], shapes, command['name'])},")
    body.append("};")
    body.append("")
    body.append("export interface CommandArgs {")
    for command in commands:
        body.append(f"  {ts_key(command['name'])}: {ts_args(command)};")
    body.append("}")
    text = "\n".join(body)
    used = sorted({word for word in set(READERS.values()) | {"list", "object", "orNull"}
                   if re.search(r"\b" + re.escape(word) + r"\b", text)})
    lines.append(f'import {{ {", ".join(used)} }} from "./decode";')
    if "REPLIES." in text:
        lines.append('import { REPLIES } from "./replies";')
    lines.append("")
    return "\n".join(lines) + "\n" + text + "\n"


def window_parts(name):
    family, command = WINDOW_NAME.match(name).groups()
    return family, command


def cpp_header(commands):
    out = [
        f"// {HEADER_NOTE}",
        "#pragma once",
        "",
        "#include <array>",
        "#include <string_view>",
        "",
        '#include "contract/window_command.h"',
        "",
        "// The name of every command, for the bodies that answer it.",
        "namespace kestova::commands {",
        "",
    ]
    for command in commands:
        if command["kind"] != "window":
            out.append(f'inline constexpr std::string_view {command["name"]} = "{command["name"]}";')
    families = {}
    for command in commands:
        if command["kind"] == "window":
            family, name = window_parts(command["name"])
            families.setdefault(family, []).append((name, command["name"]))
    for family, names in families.items():
        out.append("")
        out.append(f"namespace {family} {{")
        for name, full in names:
            out.append(f'inline constexpr std::string_view {name} = "{full}";')
        out.append(f"}}  // namespace {family}")
    window = [c for c in commands if c["kind"] == "window"]
    out += [
        "",
        "}  // namespace kestova::commands",
        "",
        "namespace kestova {",
        "",
        "// The commands the window shell answers itself, in declaration order.",
        f"inline constexpr std::array<WindowCommandSpec, {len(window)}> kWindowCommands = {{{{",
    ]
    for command in window:
        family, name = window_parts(command["name"])
        grant = "Always" if command.get("grant") == "always" else "Capability"
        out.append(f"    {{commands::{family}::{name}, WindowGrant::{grant}}},")
    out += ["}};", "", "}  // namespace kestova", ""]
    return "\n".join(out)


def cpp_source(commands):
    out = [
        f"// {HEADER_NOTE}",
        '#include "contract/command_table.h"',
        "",
        "namespace kestova {",
        "",
        "const std::vector<CommandSpec>& command_specs() {",
        "    using enum ArgType;",
        "    static const std::vector<CommandSpec> specs = {",
    ]
    for command in commands:
        if command["kind"] == "window":
            continue
        if "note" in command:
            out.append(f"        // {command['note']}")
        args = ", ".join(f'{{"{key}", {arg_type}}}' for key, arg_type in command["args"].items())
        kind = MODULE_KINDS[command["kind"]]
        out.append(f"        {{commands::{command['name']}, CommandKind::{kind}, {{{args}}}}},")
    out += ["    };", "    return specs;", "}", "", "}  // namespace kestova", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("declaration")
    parser.add_argument("--cpp-header")
    parser.add_argument("--cpp-source")
    parser.add_argument("--ts")
    parser.add_argument("--check-ts")
    options = parser.parse_args()
    try:
        shapes, commands = load(options.declaration)
    except (DeclarationError, KeyError) as e:
        print(f"{options.declaration}: {e}", file=sys.stderr)
        return 1
    if options.cpp_header:
        write_if_changed(options.cpp_header, cpp_header(commands))
    if options.cpp_source:
        write_if_changed(options.cpp_source, cpp_source(commands))
    if options.ts:
        write_if_changed(options.ts, typescript(shapes, commands))
    if options.check_ts:
        with open(options.check_ts, encoding="utf-8") as f:
            if f.read() != typescript(shapes, commands):
                print(f"{options.check_ts} is stale: run tools/commands/generate.py "
                      f"{options.declaration} --ts {options.check_ts}", file=sys.stderr)
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
