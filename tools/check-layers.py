#!/usr/bin/env python3
"""Fails when an include or a link in src/ points up a layer, a toolkit header leaves its module,
or a source outside platform/ works on files itself instead of through the Env.

usage: tools/check-layers.py [SRC_DIR]   (default: the src/ beside this folder)

Layers, highest first; a module may include any module in a lower layer. Includes between
modules of one layer, and the few that point up, are allowed only where listed below: each new
one is a design decision, made here on purpose and not by accident in a source file.
"""

import os
import re
import sys

LAYERS = [
    ["app"],
    ["shell"],
    ["core"],
    ["install", "play", "maint"],
    ["deploy", "vault", "api"],
    ["contract"],
    ["base", "runtime", "platform", "util"],
]

# (from, to) pairs inside one layer.
SIDEWAYS = {
    ("play", "install"),
    ("api", "deploy"),
    ("deploy", "vault"),
    ("vault", "deploy"),
    ("vault", "api"),
    ("base", "platform"),
    ("base", "util"),
    ("platform", "util"),
    ("runtime", "util"),
}

# (from module, header or library target) pairs that point up.
UPWARD = set()

# Toolkit headers (by the start of their include path), the folders whose sources may include
# them, and the private headers that may carry them; a private header is included only by
# sources in those folders.
TOOLKITS = {
    "curl": {
        "prefixes": ("curl/",),
        "homes": ("api/",),
        "private": {"api/http_transport.h"},
    },
    "asio": {
        "prefixes": ("asio.hpp", "asio/", "boost/asio"),
        "homes": ("runtime/",),
        "private": {"runtime/pools.h"},
    },
    "gtk and webkit": {
        "prefixes": ("gtk/", "gdk/", "webkit2/", "webkit/", "jsc/", "JavaScriptCore/", "libsoup/"),
        "homes": ("shell/",),
        "private": {"shell/gtk_impl.h"},
    },
    "glib": {
        "prefixes": ("glib.h", "glib/", "glib-object.h", "gio/", "gobject/"),
        "homes": ("platform/linux/", "shell/"),
        "private": {"shell/gtk_impl.h"},
    },
}

# Every file operation goes through the Env (platform/env.h), whose implementation in platform/
# alone calls these: the POSIX file functions, called as ::name(, and the changes std::filesystem
# makes (under its full name or the usual fs alias). Reads through std::filesystem (exists, status,
# a directory iterator) are looks, left out.
FILE_CALL_HOMES = ("platform/",)
POSIX_FILE_CALLS = (
    "open openat creat read pread write pwrite lseek close_range rename renameat renameat2 unlink "
    "unlinkat mkdir mkdirat rmdir fsync fdatasync syncfs sync_file_range ftruncate truncate chmod "
    "fchmod fchmodat symlink symlinkat link linkat lstat stat fstat fstatat statx statvfs fstatvfs "
    "opendir fdopendir readdir closedir copy_file_range fallocate posix_fallocate readlink "
    "readlinkat utimensat futimens fopen remove"
).split()
FILESYSTEM_CHANGES = (
    "create_directory create_directories create_symlink create_directory_symlink "
    "create_hard_link copy copy_file copy_symlink remove remove_all rename resize_file "
    "permissions last_write_time"
).split()
FILE_CALL = re.compile(
    r"(?<![\w:])(::(?:" + "|".join(POSIX_FILE_CALLS) + r")"
    r"|(?:std::filesystem|fs)::(?:" + "|".join(FILESYSTEM_CHANGES) + r"))\s*\("
)

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
DEFINE_TARGET = re.compile(r"\b(?:add_library|add_executable)\(\s*([\w.+-]+)")
LINK = re.compile(r"\btarget_link_libraries\(\s*([\w.+-]+)([^)]*)\)")


def layer_of(module):
    for rank, layer in enumerate(LAYERS):
        if module in layer:
            return len(LAYERS) - rank
    return None


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1) == "<", match.group(2)


def check_module_include(module, target, header):
    """Answers why `module` may not include `header` of `target`, or None."""
    if target == module:
        return None
    if layer_of(target) is None:
        return f"{target}/ is in no layer"
    if layer_of(target) < layer_of(module):
        return None
    if layer_of(target) == layer_of(module):
        if (module, target) in SIDEWAYS:
            return None
        return f"{module} -> {target} is not allowed inside one layer"
    if (module, header) in UPWARD:
        return None
    return f"{module} -> {target} points up a layer"


def check_toolkit_include(relative, header):
    for name, toolkit in TOOLKITS.items():
        if not header.startswith(toolkit["prefixes"]):
            continue
        if not relative.startswith(toolkit["homes"]):
            return f"{name} headers belong in {', '.join(toolkit['homes'])}"
        if relative.endswith((".h", ".hpp")) and relative not in toolkit["private"]:
            return f"{name} headers only in a source or a private header ({', '.join(sorted(toolkit['private']))})"
    return None


def check_private_include(relative, header):
    for name, toolkit in TOOLKITS.items():
        if header not in toolkit["private"]:
            continue
        if not relative.startswith(toolkit["homes"]):
            return f"{header} carries {name} headers; include it only in {', '.join(toolkit['homes'])}"
        if relative.endswith((".h", ".hpp")) and relative not in toolkit["private"]:
            return f"{header} carries {name} headers; include it only in a source"
    return None


def file_calls(path):
    """The file functions a source calls, with their line numbers; comments are passed over."""
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            for match in FILE_CALL.finditer(line.split("//", 1)[0]):
                yield number, match.group(1)


def cmake_files(src):
    for directory, subdirectories, files in os.walk(src):
        subdirectories.sort()
        if "CMakeLists.txt" in files:
            path = os.path.join(directory, "CMakeLists.txt")
            with open(path, encoding="utf-8", errors="replace") as text:
                yield os.path.relpath(path, src).replace(os.sep, "/"), text.read()


def without_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.split("\n"))


def check_links(src):
    """The library targets' links follow the same layers as the includes."""
    listed = [(relative, without_comments(text)) for relative, text in cmake_files(src)]
    home = {}
    for relative, text in listed:
        for match in DEFINE_TARGET.finditer(text):
            home[match.group(1)] = relative.split("/")[0]
    faults = []
    for relative, text in listed:
        for match in LINK.finditer(text):
            source, linked = match.group(1), match.group(2).split()
            module = home.get(source)
            if module is None or layer_of(module) is None:
                continue
            line = text.count("\n", 0, match.start()) + 1
            for target in linked:
                if target not in home:
                    continue
                fault = check_module_include(module, home[target], target)
                if fault:
                    faults.append(f"{relative}:{line}: {source} links {target}: {fault}")
    return faults


def check_tree(src):
    faults = []
    modules = set()
    for directory, subdirectories, files in os.walk(src):
        subdirectories.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            module = relative.split("/")[0]
            if "/" not in relative:
                faults.append(f"{relative}: a source outside every module")
                continue
            if layer_of(module) is None:
                if module not in modules:
                    faults.append(f"{module}/: a module in no layer (add it to tools/check-layers.py)")
                modules.add(module)
                continue
            for number, angled, header in includes(path):
                spelled = f"<{header}>" if angled else f'"{header}"'
                where = f"{relative}:{number}: #include {spelled}"
                if angled:
                    fault = check_toolkit_include(relative, header)
                else:
                    target = header.split("/")[0] if "/" in header else None
                    fault = None
                    if target is not None and os.path.isdir(os.path.join(src, target)):
                        fault = check_module_include(module, target, header)
                    fault = fault or check_private_include(relative, header)
                    fault = fault or check_toolkit_include(relative, header)
                if fault:
                    faults.append(f"{where}: {fault}")
            if not relative.startswith(FILE_CALL_HOMES):
                for number, call in file_calls(path):
                    faults.append(f"{relative}:{number}: {call}( is a file operation outside "
                                  "platform/: call it through the Env")
    return faults + check_links(src)


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    if not os.path.isdir(src):
        print(f"no such folder: {src}", file=sys.stderr)
        return 2
    faults = check_tree(src)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s), link(s) or file call(s) break the layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
