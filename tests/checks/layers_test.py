#!/usr/bin/env python3
"""The layering check run on small source trees: each fault it must catch, and includes and links
it must let through.

usage: layers_test.py PATH_TO_CHECK_LAYERS_PY
"""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None

# A tree that keeps every rule, with one include of each allowed kind.
SOUND = {
    "util/result.h": "#pragma once\n#include <string>\n",
    "platform/process.h": '#include "util/result.h"\n',
    "platform/linux/secret_file_linux.cpp": '#include "platform/env.h"\nint f() { return ::rename(a, b); }\n',
    "platform/linux/systemd_scope_linux.cpp": "#include <gio/gio.h>\n",
    "runtime/pools.h": "#include <asio/io_context.hpp>\n",
    "runtime/runtime.cpp": '#include <asio.hpp>\n#include "runtime/pools.h"\n',
    "base/data_root.h": '#include "platform/process.h"\n#include "build_config.h"\n',
    "contract/app_state.h": '#include "platform/process.h"\n',
    "deploy/journal.h": '#include "base/data_root.h"\n#include "vault/layout.h"\n',
    # Calls named like file functions that are none, and a file function in a comment.
    "deploy/zip/zip_reader.cpp": (
        '#include "deploy/journal.h"\nauto a = ZipArchive::open(bytes);\nlog.write(x); // not ::unlink(p)\n'
    ),
    "vault/layout.h": '#include "deploy/journal.h"\n#include "api/api_client.h"\n',
    "api/api_client.h": '#include "contract/app_state.h"\n',
    "api/http_transport.h": "#include <curl/curl.h>\n",
    "api/http_client.cpp": '#include "api/http_transport.h"\n',
    "install/install_record.h": '#include "vault/layout.h"\n',
    "play/play_start.cpp": '#include "install/install_record.h"\n',
    "maint/launcher_icon.h": '#include "api/api_client.h"\n',
    "core/app_state.cpp": '#include "play/play_start.h"\n',
    "shell/gtk_impl.h": "#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n",
    "shell/gtk_shell.cpp": '#include "shell/gtk_impl.h"\n#include "maint/launcher_icon.h"\n',
    "shell/placement_gtk.cpp": "#include <gdk/gdkwayland.h>\n",
    "app/main.cpp": '#include "core/app_state.h"\n#include "shell/shell.h"\n#include "util/result.h"\n',
    "util/CMakeLists.txt": "add_library(kestova_util STATIC result.cpp)\n",
    "platform/CMakeLists.txt": (
        "add_library(kestova_platform STATIC process.cpp)\n"
        "target_link_libraries(kestova_platform PUBLIC kestova_util)\n"
    ),
    # A comment that names an upper target is no link.
    "deploy/CMakeLists.txt": (
        '#include "app/main.h"\n'
        "add_library(kestova_deploy STATIC steps.cpp)\n"
        "target_link_libraries(kestova_deploy\n  PUBLIC kestova_platform kestova_util # not kestova_core\n"
        "  PRIVATE PkgConfig::ZSTD)\n"
    ),
    "deploy/zip/CMakeLists.txt": "add_library(kestova_zip STATIC zip_reader.cpp)\n"
                                 "target_link_libraries(kestova_zip PUBLIC kestova_util)\n",
    "core/CMakeLists.txt": "add_library(kestova_core STATIC app_state.cpp)\n"
                           "target_link_libraries(kestova_core PUBLIC kestova_deploy kestova_zip)\n",
    "app/CMakeLists.txt": "add_executable(kestova main.cpp)\n"
                          "target_link_libraries(kestova PRIVATE kestova_core kestova_platform)\n",
}

# (what the case shows, file added or replaced, its text, words the report must hold)
FAULTS = [
    ("a module includes one a layer up", "core/lifecycle.cpp", '#include "shell/shell.h"\n',
     "core/lifecycle.cpp:1: #include \"shell/shell.h\": core -> shell points up a layer"),
    ("a bottom module includes the top one", "util/clock.h", '#pragma once\n\n#include "app/main.h"\n',
     "util/clock.h:3:"),
    ("an include up several layers from a sub-folder", "platform/linux/job_linux.cpp",
     '#include "install/install_record.h"\n', "platform -> install points up a layer"),
    ("the platform layer includes the deployment", "platform/linux/owner_only.cpp",
     '#include "deploy/steps.h"\n', "platform -> deploy points up a layer"),
    ("an include inside one layer that closes a circle", "install/game_guard.cpp",
     '#include "play/play_start.h"\n', "install -> play is not allowed inside one layer"),
    ("a new include inside one layer", "maint/update.cpp", '#include "play/play_record.h"\n',
     "maint -> play is not allowed inside one layer"),
    ("the shared contract includes an upper module", "contract/command_table.h",
     '#include "core/dispatcher.h"\n', "contract -> core points up a layer"),
    ("a lower module includes the shared contract", "base/event_sink.h",
     '#include "contract/window_event.h"\n', "base -> contract points up a layer"),
    ("a module folder that no layer names", "extras/thing.cpp", '#include "util/result.h"\n',
     "extras/: a module in no layer"),
    ("a source outside every module", "stray.cpp", "int x;\n", "stray.cpp: a source outside every module"),
    ("curl outside api/", "install/fetch.cpp", "#include <curl/curl.h>\n", "curl headers belong in api/"),
    ("curl in a public header of api/", "api/http_client.h", "#include <curl/curl.h>\n",
     "curl headers only in a source or a private header"),
    ("asio outside runtime/", "deploy/pipeline.cpp", "#include <asio/post.hpp>\n", "asio headers belong in runtime/"),
    ("GTK in a public header of shell/", "shell/shell.h", "#include <gtk/gtk.h>\n",
     "gtk and webkit headers only in a source or a private header"),
    ("WebKit outside shell/", "core/startup.cpp", "  #  include <webkit2/webkit2.h>\n",
     "gtk and webkit headers belong in shell/"),
    ("glib outside the platform layer and the shell", "maint/autostart.cpp", "#include <glib.h>\n",
     "glib headers belong in platform/linux/, shell/"),
    ("a private header included by another module", "app/window.cpp", '#include "shell/gtk_impl.h"\n',
     "shell/gtk_impl.h carries gtk and webkit headers; include it only in shell/"),
    ("a private header passed on by a public header", "runtime/runtime.h", '#include "runtime/pools.h"\n',
     "runtime/pools.h carries asio headers; include it only in a source"),
    ("a library links one a layer up", "core/CMakeLists.txt",
     "add_library(kestova_core STATIC app_state.cpp)\ntarget_link_libraries(kestova_core\n  PUBLIC kestova_deploy kestova)\n",
     "core/CMakeLists.txt:2: kestova_core links kestova: core -> app points up a layer"),
    ("a sub-folder's library links up", "deploy/zip/CMakeLists.txt",
     "add_library(kestova_zip STATIC zip_reader.cpp)\ntarget_link_libraries(kestova_zip PUBLIC kestova_core)\n",
     "kestova_zip links kestova_core: deploy -> core points up a layer"),
    ("a POSIX file call outside the platform layer", "vault/prune.cpp",
     "void f() {\n    if (::unlink(path.c_str()) != 0) {}\n}\n",
     "vault/prune.cpp:2: ::unlink( is a file operation outside platform/: call it through the Env"),
    ("a change through std::filesystem outside the platform layer", "play/play_upload.cpp",
     "void f() { std::filesystem::remove_all(path, ec); }\n",
     "play/play_upload.cpp:1: std::filesystem::remove_all( is a file operation outside platform/"),
    ("the same under a short name for std::filesystem", "maint/shortcuts.cpp", "fs::create_directories(p);\n",
     "maint/shortcuts.cpp:1: fs::create_directories( is a file operation"),
    ("a bottom library links one above", "util/CMakeLists.txt",
     "add_library(kestova_util STATIC result.cpp)\ntarget_link_libraries(kestova_util PUBLIC kestova_deploy)\n",
     "kestova_util links kestova_deploy: util -> deploy points up a layer"),
]


def write_tree(root, files):
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def load_check():
    found = importlib.util.spec_from_file_location("check_layers", CHECK)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class LayersCheck(unittest.TestCase):
    def test_sound_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, SOUND)
            result = run_check(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(result.stdout, "")

    def test_each_fault_is_found_and_named(self):
        check = load_check()
        for what, relative, text, expected in FAULTS:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**SOUND, relative: text})
                faults = check.check_tree(root)
                self.assertEqual(len(faults), 1, f"{what}: {faults}")
                self.assertIn(expected, faults[0])

    def test_every_fault_fails_the_run_not_only_the_first(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**SOUND, **{relative: text for _, relative, text, _ in FAULTS[:3] + FAULTS[-1:]}})
            result = run_check(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("4 include(s), link(s) or file call(s) break the layers", result.stdout)

    def test_missing_folder_is_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory() as root:
            result = run_check(os.path.join(root, "absent"))
            self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
