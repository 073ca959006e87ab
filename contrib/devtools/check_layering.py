#!/usr/bin/env python3
"""Checks that no file of a library includes a header of a later library, and that no library
links a later one.

Usage: check_layering.py BUILD_DIR

The files of each library come from the build's targets (CMake's file API: every library lists
its sources and headers by name); the translation units and include directories come from
compile_commands.json. Every project header a library file includes must belong to a library no
later than its own in LIBRARY_ORDER, and so must every project library it links. Programs and
test, fuzz and benchmark code sit above every library and are not checked, but the project
headers they include must belong to some library.

Exit status 0 when the tree is layered, 1 with one line per offending include or link otherwise,
2 on a usage or set-up error.
"""

import glob
import json
import os
import re
import shlex
import subprocess
import sys

# Lowest first; libraries on one line share a rank and may include each other's headers. A new
# library goes in at its place in the project's library order; the check refuses libraries it does
# not know, so that none is left unchecked.
LIBRARY_ORDER = [
    ["vessaro_crypto"],
    ["vessaro_util", "vessaro_no_translation"],
    ["vessaro_primitives"],
    ["vessaro_common"],
    ["vessaro_consensus"],
    ["vessaro_net"],
    ["vessaro_script"],
    # What the command-line tools use: they never reach storage, the node or the HTTP server.
    ["vessaro_rpc_common", "vessaro_cli_common"],
    ["vessaro_tx_editor", "vessaro_cli"],
    ["vessaro_storage"],
    ["vessaro_validation"],
    ["vessaro_mempool"],
    ["vessaro_index"],
    ["vessaro_p2p"],
    ["vessaro_net_processing"],
    ["vessaro_node"],
    # The wallet: storage and records, then key managers, the wallet object and coin selection. Both
    # reach the running node only through interfaces::Chain, so they include no node header.
    ["vessaro_wallet_db"],
    ["vessaro_wallet"],
    ["vessaro_http"],
    ["vessaro_rpc"],
    ["vessaro_zmq"],
    # The wallet's RPC commands, over the RPC table they fill.
    ["vessaro_wallet_rpc"],
    # The wallet's start-up object: the stand-in, or the wallet inside the node with its loader.
    ["vessaro_wallet_dummy", "vessaro_wallet_init"],
    ["vessaro_init"],
    # The GUI: utilities and units, node views, wallet views, the application.
    ["vessaro_qt_util"],
    ["vessaro_qt_node"],
    ["vessaro_qt_wallet"],
    ["vessaro_qt_app"],
]
RANK = {lib: rank for rank, libs in enumerate(LIBRARY_ORDER) for lib in libs}

# Targets that are not layered libraries: test and benchmark support, and the aggregate of every
# library. Their files sit above all libraries.
UNLAYERED_TARGET = re.compile(r"^(test_|fuzz_|bench_|vessaro_all_libs$|vessaro_flags$|vessaro_test)")

# Tests of one area may live in the area's own test directory (src/wallet/test/, src/qt/test/);
# their headers are test headers like those under src/test/.
AREA_TEST_DIR = re.compile(r"^src/[^/]+/test/")

# Programs that must stay off the node: each with the libraries it may not link, directly or through
# another library.
PROGRAM_FORBIDDEN = {
    "vessaro-wallet": {"vessaro_validation", "vessaro_mempool", "vessaro_index", "vessaro_p2p",
                       "vessaro_net_processing", "vessaro_node", "vessaro_http"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
CLIENT_QUERY = os.path.join(".cmake", "api", "v1", "query", "client-vessaro-layering", "codemodel-v2")


def fail_setup(message):
    print(f"check_layering: {message}", file=sys.stderr)
    sys.exit(2)


def load_codemodel(build):
    """Returns the code model reply, asking CMake for it first when the build has none."""
    reply_dir = os.path.join(build, ".cmake", "api", "v1", "reply")
    query = os.path.join(build, CLIENT_QUERY)
    if not os.path.exists(query) or not glob.glob(os.path.join(reply_dir, "index-*.json")):
        os.makedirs(os.path.dirname(query), exist_ok=True)
        open(query, "w").close()
        subprocess.run(["cmake", build], check=True, stdout=subprocess.DEVNULL)
    indexes = sorted(glob.glob(os.path.join(reply_dir, "index-*.json")))
    if not indexes:
        fail_setup(f"CMake wrote no code model into {reply_dir}")
    with open(indexes[-1]) as f:
        index = json.load(f)
    responses = index["reply"].get("client-vessaro-layering", {}).get("codemodel-v2")
    if responses is None:
        # Another client's query may have produced the newest reply; any code model will do.
        responses = index["reply"].get("codemodel-v2")
    if responses is None or "jsonFile" not in responses:
        fail_setup("the code model reply is missing; re-run cmake on the build directory")
    with open(os.path.join(reply_dir, responses["jsonFile"])) as f:
        return reply_dir, json.load(f)


def library_files(build):
    """Maps each absolute source or header path to the library target that lists it, and each
    library to the project libraries it depends on."""
    reply_dir, model = load_codemodel(build)
    source_dir = model["paths"]["source"]
    owner = {}
    links = {}
    unknown = []
    for config in model["configurations"][:1]:
        for ref in config["targets"]:
            with open(os.path.join(reply_dir, ref["jsonFile"])) as f:
                target = json.load(f)
            name, kind = target["name"], target["type"]
            if kind == "EXECUTABLE" and name in PROGRAM_FORBIDDEN:
                links[name] = sorted({dep["id"].split("::")[0] for dep in target.get("dependencies", [])})
                continue
            if kind not in ("STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"):
                continue
            if UNLAYERED_TARGET.match(name):
                continue
            if name not in RANK:
                unknown.append(name)
                continue
            links[name] = sorted({dep["id"].split("::")[0] for dep in target.get("dependencies", [])})
            for src in target.get("sources", []):
                path = os.path.normpath(os.path.join(source_dir, src["path"]))
                if path in owner and owner[path] != name:
                    print(f"{rel(path, source_dir)}: listed by both {owner[path]} and {name}")
                    unknown.append(name)
                owner[path] = name
    if unknown:
        fail_setup("libraries missing from the order in contrib/devtools/check_layering.py "
                   f"(or listing a file twice): {', '.join(sorted(set(unknown)))}")
    return source_dir, owner, links


def rel(path, source_dir):
    return os.path.relpath(path, source_dir)


def include_dirs_and_units(build):
    """The project include directories and the translation units of compile_commands.json."""
    path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(path):
        fail_setup(f"{path} not found (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)")
    with open(path) as f:
        commands = json.load(f)
    dirs, units = [], set()
    for entry in commands:
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        directory = entry["directory"]
        units.add(os.path.normpath(os.path.join(directory, entry["file"])))
        it = iter(range(len(args)))
        for i in it:
            arg = args[i]
            value = None
            if arg in ("-I", "-isystem", "-iquote") and i + 1 < len(args):
                value = args[i + 1]
                next(it, None)
            elif arg.startswith("-I"):
                value = arg[2:]
            if value is not None:
                d = os.path.normpath(os.path.join(directory, value))
                if d not in dirs:
                    dirs.append(d)
    return dirs, units


def resolve(including_file, quote, name, dirs):
    """The file an include names, when it is one of the project's; None for outside headers."""
    candidates = ([os.path.dirname(including_file)] if quote == '"' else []) + dirs
    for d in candidates:
        path = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(path):
            return path
    return None


def main():
    # An option such as --help is no build directory: the check writes a query file into the one it gets.
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    # A source tree is no build tree: configuring it would litter the checkout with generated files.
    if os.path.exists(os.path.join(build, "CMakeLists.txt")):
        print("%s is a source directory; give the build directory" % build, file=sys.stderr)
        return 2
    source_dir, owner, links = library_files(build)
    dirs, units = include_dirs_and_units(build)
    project_src = os.path.join(source_dir, "src")
    # Test sources and their helpers: the common ones, and the wallet's beside the wallet.
    test_src = (os.path.join(project_src, "test") + os.sep, os.path.join(project_src, "wallet", "test") + os.sep)
    # Only directories of the project itself can hold its headers.
    dirs = [d for d in dirs if d.startswith(source_dir + os.sep) or d.startswith(build + os.sep)]

    problems = []
    for program, forbidden in sorted(PROGRAM_FORBIDDEN.items()):
        reached, pending = set(), list(links.get(program, []))
        while pending:
            dep = pending.pop()
            if dep not in reached:
                reached.add(dep)
                pending.extend(links.get(dep, []))
        for dep in sorted(reached & forbidden):
            problems.append(f"{program} links {dep}, a library of the node")
    for lib, deps in sorted(links.items()):
        if lib in PROGRAM_FORBIDDEN:
            continue
        for dep in deps:
            if dep in RANK and RANK[dep] > RANK[lib]:
                problems.append(f"{lib} links {dep}, a later library")
    for path in sorted(set(owner) | units):
        if not os.path.isfile(path):
            continue
        lib = owner.get(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for quote, name in INCLUDE.findall(text):
            target = resolve(path, quote, name, dirs)
            if target is None or target.startswith(build + os.sep):
                continue  # outside headers and generated configuration
            where = f"{rel(path, source_dir)} ({lib or 'not in a library'}) includes {name}"
            target_lib = owner.get(target)
            if target.startswith(test_src) or AREA_TEST_DIR.search(rel(target, source_dir)):
                if lib is not None:
                    problems.append(f"{where}: a test header")
                continue
            if target_lib is None:
                if target.startswith(project_src + os.sep):
                    problems.append(f"{where}: the header belongs to no library (list it in src/CMakeLists.txt)")
                continue
            if lib is not None and RANK[target_lib] > RANK[lib]:
                problems.append(f"{where}: a header of {target_lib}, a later library")

    for line in problems:
        print(line)
    if problems:
        print(f"check_layering: {len(problems)} include(s) or link(s) break the library order")
        return 1
    print(f"check_layering: {len(owner)} library files and {len(units)} translation units follow the library order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
