#!/usr/bin/env python3
"""Checks the include graph of the source folders against the allowed arrows.

Every source folder has a row below naming the project folders it may include
from (a trailing "/*" takes the folder and everything under it) and the system
headers it must not include; every folder lies in a subtree, and the subtrees
stand in floors, each including only from the floors its row names. A folder
without a row or a subtree, an include along an arrow that is not listed (of
folders or of subtrees), a forbidden system header, floors that include each
other, or two folders that reach each other through includes fail the check. Tests, benchmarks and tools are not
checked: they may reach into anything they test.

Usage: tools/check_includes.py [REPOSITORY_ROOT]
"""

import os
import re
import sys

SKIP = {".git", "build", "tests", "bench", "tools", "cmake"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inc")

# Headers that reach Win32 (the window system, WinSock, COM, devices).
WIN32 = {
    "windows.h", "winsock2.h", "ws2tcpip.h", "mswsock.h", "iphlpapi.h", "shellapi.h",
    "shlobj.h", "shlwapi.h", "objbase.h", "combaseapi.h", "mmdeviceapi.h", "audioclient.h",
    "functiondiscoverykeys_devpkey.h", "avrt.h", "xinput.h", "hidsdi.h", "hidpi.h",
    "setupapi.h", "commctrl.h", "commdlg.h", "dwmapi.h", "winternl.h", "psapi.h",
    "dbghelp.h", "timeapi.h", "mmsystem.h", "wincodec.h", "knownfolders.h",
}


def vulkan(header):
    return header.startswith("vulkan/")


def win32(header):
    return header.lower() in WIN32


# The shader recompiler in pipeline order: the decoder and the IR at the bottom,
# the per-shader records over the IR, the frontend's translation over both, the
# passes and the backend over those, and the driver at the top.
RECOMPILER = {
    "shader_recompiler/frontend/decoder": [],
    "shader_recompiler/ir": ["shader_recompiler/frontend/decoder"],
    "shader_recompiler/records": ["shader_recompiler/frontend/decoder", "shader_recompiler/ir"],
    "shader_recompiler/frontend": [
        "shader_recompiler/frontend/decoder", "shader_recompiler/ir", "shader_recompiler/records"],
    "shader_recompiler/frontend/translate": [
        "shader_recompiler/frontend/decoder", "shader_recompiler/ir", "shader_recompiler/records",
        "shader_recompiler/frontend"],
    "shader_recompiler/ir/passes": [
        "shader_recompiler/frontend/decoder", "shader_recompiler/ir", "shader_recompiler/records",
        "shader_recompiler/frontend", "common/decoder"],
    "shader_recompiler/spirv_asm": [],
    "shader_recompiler/backend": [],
    "shader_recompiler/backend/spirv": [
        "shader_recompiler/frontend/decoder", "shader_recompiler/ir", "shader_recompiler/records",
        "shader_recompiler/frontend", "shader_recompiler/spirv_asm", "shader_recompiler/backend"],
    "shader_recompiler": ["shader_recompiler/*"],
}

# folder -> (folders and single headers it may include, forbidden system headers)
RULES = {
    # Utilities of the GPU side: nothing of the project above them.
    "common": (["common"], [vulkan]),
    # The x86-64 decoder facade of the walker fault handling and dumps.
    "common/decoder": (["common", "common/decoder"], [win32, vulkan]),
    # The recompiler is a pure function of guest code and records: no host
    # layer, no device. It reads the guest's format enumerations.
    **{folder: (["common", folder, "video_core/amdgpu"] + arrows, [win32, vulkan])
       for folder, arrows in RECOMPILER.items()},
    # File formats both programs share (the NID function, the boot file's
    # records, the save tree's layout): the floor under both, including
    # nothing else of the project.
    "formats": (["formats"], [win32, vulkan]),
    # The guest runtime. It shares the formats with the launcher and meets the
    # GPU library only at its seam.
    "runtime": (["runtime", "formats", "gpu/ogpu.h"], [vulkan]),
    # The GPU library's bridge: the seam, memory views and game window over
    # everything of the GPU side it starts.
    "gpu": (["gpu", "common", "core/*", "video_core/*", "gpu/shim/video_core",
             "shader_recompiler/records/srt_walker_region.h"],
            []),
    # The on-disk cache storage under the bridge: files and its writer thread.
    "gpu/shim/video_core": (["common", "gpu/shim/video_core"], [vulkan]),
    # Services the bridge provides to the guest GPU libraries and the renderer
    # (memory views, fault registry, export registration, the game window).
    "core": (["common"], [win32, vulkan]),
    "core/loader": (["common"], [win32, vulkan]),
    "core/frontend": (["common"], [win32, vulkan]),
    # The GPU model's top: the rasterizer interface and the capture hand-over.
    "video_core": (["common", "core"], [win32, vulkan]),
    # The launcher links nothing of the runtime or the GPU side. Its shared
    # utilities (text and file helpers, the log) stand at the top of launcher/
    # with nothing of it above them; the preparation and the saves with the
    # online set-up stand on them, and the shell, which drives both, on all.
    "launcher": (["launcher"], [vulkan]),
    "launcher/prep": (["launcher", "launcher/prep", "formats"], [vulkan]),
    "launcher/saves": (["launcher", "launcher/saves", "formats"], [vulkan]),
    "launcher/shell": (["launcher", "launcher/prep", "launcher/saves", "launcher/shell"], [vulkan]),
    # The Vulkan back end. It loads the
    # Vulkan loader and makes Win32 surfaces itself; of the guest side it
    # knows only the console GPU model, never the guest libraries or the
    # GPU library's host layer (the game window reaches it through a function).
    # The pipeline cache runs the shader recompiler and keeps its on-disk
    # records in the cache storage (which includes nothing above common, so
    # the arrow stays one-way).
    "video_core/renderer_vulkan": (["common", "video_core/renderer_vulkan", "video_core/amdgpu",
                                    "shader_recompiler/*", "gpu/shim/video_core"], []),
    # The presenter's host passes: the Vulkan back end and their embedded
    # shader words (generated headers); nothing of the caches above them.
    "video_core/renderer_vulkan/host_passes": (["common", "video_core/renderer_vulkan",
                                                "video_core/renderer_vulkan/host_passes",
                                                "video_core/renderer_vulkan/host_shaders"], []),
    # The presenter over the host passes, the caches and the screenshot
    # hand-over; of the guest libraries it knows the presenter interface of
    # the Gnm driver and VideoOut's records, and the process's GPU counters.
    "video_core/renderer_vulkan/presenter": (["common", "core/debug_state.h",
                                              "core/libraries/gnmdriver/gnmdriver.h",
                                              "core/libraries/videoout", "video_core",
                                              "video_core/renderer_vulkan",
                                              "video_core/renderer_vulkan/host_passes",
                                              "video_core/renderer_vulkan/presenter",
                                              "video_core/buffer_cache",
                                              "video_core/texture_cache"], []),
    # The rasterizer over the caches, the pipeline cache and the recompiler's
    # records; of the guest side it knows the GPU model, the memory views and
    # the process's GPU counters.
    "video_core/renderer_vulkan/rasterizer": (["common", "core/debug_state.h", "core/memory.h",
                                               "video_core", "video_core/amdgpu",
                                               "video_core/renderer_vulkan",
                                               "video_core/renderer_vulkan/rasterizer",
                                               "video_core/texture_cache",
                                               "video_core/buffer_cache",
                                               "video_core/page_manager",
                                               "shader_recompiler/*"], []),
    # The console GPU model (formats, tiling, registers, command processor)
    # knows nothing of Vulkan: it reaches the renderer only through the
    # rasterizer interface. Its fences write guest memory through the memory
    # manager's backing hook; clocks and guest reads come from the host's
    # callbacks, never from a guest library.
    "video_core/amdgpu": (["common", "video_core", "video_core/amdgpu", "core/platform",
                           "core/memory.h"], [win32, vulkan]),
    # The image model: guest surfaces described from the GPU model, the shader
    # records and the guest libraries' display-buffer and console-model records,
    # in host formats of the Vulkan back end; the tile manager reads GPU buffers.
    # The texture cache reads and writes guest memory through the memory
    # manager and watches guest pages through the page manager.
    "video_core/texture_cache": (["common", "video_core/texture_cache", "video_core/amdgpu",
                                  "video_core/renderer_vulkan", "video_core/buffer_cache",
                                  "shader_recompiler/records",
                                  "core/libraries/kernel", "core/libraries/videoout",
                                  "core/memory.h", "video_core/page_manager"], [win32]),
    # GPU buffers over the Vulkan back end's device, allocator and scheduler;
    # the cache's page tracking over the page manager, and guest memory read
    # and written through the memory views.
    "video_core/buffer_cache": (["common", "video_core/buffer_cache",
                                 "video_core/renderer_vulkan", "video_core/page_manager",
                                 "core/memory.h"], [win32]),
    # Page tracking: host protection through the address space of the memory
    # views, faults from their registry, the rasterizer through its interface.
    "video_core/page_manager": (["common", "core", "video_core", "video_core/page_manager"],
                                [win32, vulkan]),
    # Guest GPU libraries: kernel services answered through the host's callbacks,
    # and the VideoOut records.
    # They name their exports by NID, through the NID function shared with the
    # runtime, and register them through the bridge's resolver.
    "core/libraries/kernel": (["common", "core/libraries/kernel", "core/loader",
                               "formats/nid.h"], [win32, vulkan]),
    # VideoOut sits over the command processor (host commands, the port it
    # registers, interrupt 8) and the event queues; the presenter and the
    # texture cache reach it only through its own interfaces.
    "core/libraries/videoout": (["common", "core/libraries/videoout", "core/libraries/kernel",
                                 "core/loader", "core/platform", "video_core/amdgpu",
                                 "formats/nid.h"], [win32, vulkan]),
    # The Gnm driver: it drives the command processor, the presenter (through
    # its interface) and the IRQ controller, and registers its exports like
    # the kernel's.
    "core/libraries/gnmdriver": (["common", "core/libraries/gnmdriver", "core/libraries/kernel",
                                  "core/libraries/videoout", "core/loader", "core/frontend",
                                  "core/platform", "core/debug_state.h", "core/memory.h",
                                  "video_core", "video_core/amdgpu", "formats/nid.h"],
                                 [win32, vulkan]),
    # The fuzz targets: a native build of the parsers and the packet
    # interpreters only, so nothing that reaches Win32 or a device.
    "fuzz": (["fuzz", "formats", "launcher/*", "runtime/orvand_boot_reader.h",
              "runtime/orvand_savedata.h",
              "shader_recompiler/*", "video_core/amdgpu", "common"],
             [win32, vulkan]),
    # The IRQ controller between the command processor and the guest libraries.
    "core/platform": (["common"], [win32, vulkan]),
}

# The floors of the tree, bottom to top: each subtree (a folder and everything
# under it, the longest prefix deciding) may include only from the subtrees its
# row names, so that no two subtrees include each other and each floor stands
# on the ones below it. The folder rows above refine these arrows.
SUBTREES = {
    "common": "common",
    "formats": "formats",
    "gpu/shim/video_core": "cache storage",
    "core": "host services",
    "core/libraries": "guest libraries",
    "video_core": "rasterizer interface",
    "video_core/amdgpu": "GPU model",
    "shader_recompiler": "recompiler",
    "video_core/renderer_vulkan": "Vulkan core",
    "video_core/renderer_vulkan/host_passes": "host passes",
    "video_core/renderer_vulkan/host_shaders": "host passes",
    "video_core/texture_cache": "caches",
    "video_core/buffer_cache": "caches",
    "video_core/page_manager": "caches",
    "video_core/renderer_vulkan/rasterizer": "rasterizer and presenter",
    "video_core/renderer_vulkan/presenter": "rasterizer and presenter",
    "gpu": "bridge",
    "runtime": "runtime",
    "launcher": "launcher",
    "fuzz": "fuzz targets",
}
FLOORS = {
    "common": [],
    "formats": [],
    "cache storage": ["common"],
    "host services": ["common"],
    "rasterizer interface": ["common"],
    "GPU model": ["common", "host services", "rasterizer interface"],
    "recompiler": ["common", "GPU model"],
    "Vulkan core": ["common", "cache storage", "GPU model", "recompiler"],
    "host passes": ["common", "Vulkan core"],
    "guest libraries": ["common", "formats", "host services", "GPU model"],
    "caches": ["common", "host services", "rasterizer interface", "GPU model", "recompiler",
               "Vulkan core", "guest libraries"],
    "rasterizer and presenter": ["common", "host services", "rasterizer interface", "GPU model",
                                 "recompiler", "Vulkan core", "host passes", "guest libraries",
                                 "caches"],
    "bridge": ["common", "cache storage", "host services", "rasterizer interface", "GPU model",
               "recompiler", "Vulkan core", "guest libraries", "caches",
               "rasterizer and presenter"],
    "runtime": ["formats", "bridge"],
    "launcher": ["formats"],
    "fuzz targets": ["common", "formats", "GPU model", "recompiler", "runtime", "launcher"],
}


def subtree_of(folder):
    best = None
    for prefix in SUBTREES:
        if (folder == prefix or folder.startswith(prefix + "/")) and (
                best is None or len(prefix) > len(best)):
            best = prefix
    return SUBTREES[best] if best is not None else None


def floor_problems():
    """The floors' own table must be complete and point one way."""
    problems = [f"subtree {name} has no floor row" for name in sorted(set(SUBTREES.values()))
                if name not in FLOORS]
    for name, below in FLOORS.items():
        problems += [f"floor {name}: unknown subtree {b}" for b in below if b not in FLOORS]
    state = {}

    def visit(name, path):
        if state.get(name) == "done":
            return
        if state.get(name) == "open":
            problems.append("floors include each other: " + " -> ".join(path + [name]))
            return
        state[name] = "open"
        for b in FLOORS.get(name, []):
            visit(b, path + [name])
        state[name] = "done"

    for name in FLOORS:
        visit(name, [])
    return problems


# Runtime files that are host layers: the only ones that may talk to Win32.
# Guest services reach Win32 through runtime/orvand_os.h.
RUNTIME_HOST_LAYERS = {
    "runtime/orvand_os.cpp", "runtime/orvand_os_net.cpp", "runtime/orvand_main.cpp",
    "runtime/orvand_audiohost.cpp", "runtime/orvand_sonypad.cpp",
}

# The host OS layer is the runtime's floor: it includes nothing else of the
# runtime (its reports reach the log through a sink the entry sets).
RUNTIME_OS_LAYER = {
    "runtime/orvand_os.h", "runtime/orvand_os.cpp", "runtime/orvand_os_net.cpp",
}


def rule_for(folder):
    return RULES.get(folder)


def allowed(target_folder, target_file, arrows):
    for arrow in arrows:
        if arrow.endswith("/*"):
            base = arrow[:-2]
            if target_folder == base or target_folder.startswith(base + "/"):
                return True
        elif arrow == target_folder or arrow == target_file:
            return True
    return False


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


def scan(root):
    files = {}
    for folder, dirs, names in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if not (rel_folder == "." and d in SKIP) and d != ".git")
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                rel = os.path.normpath(os.path.join(rel_folder, name))
                files[rel] = os.path.dirname(rel) or "."
    return files


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    files = scan(root)
    problems = floor_problems()
    edges = {}
    for rel, folder in sorted(files.items()):
        if folder == ".":
            continue
        rule = rule_for(folder)
        if rule is None:
            problems.append(f"{rel}: folder {folder} has no row in tools/check_includes.py; "
                            "write down what it may include")
            continue
        arrows, forbidden = rule
        with open(os.path.join(root, rel), errors="replace") as f:
            text = f.read()
        for kind, target in INCLUDE.findall(text):
            if kind == "<":
                if any(test(target) for test in forbidden):
                    problems.append(f"{rel}: includes <{target}>, which {folder} must not")
                elif (folder == "runtime" and win32(target) and rel not in RUNTIME_HOST_LAYERS):
                    problems.append(f"{rel}: includes <{target}>; guest services reach Win32 "
                                    "only through runtime/orvand_os.h")
                continue
            resolved = None
            for candidate in (os.path.normpath(os.path.join(folder, target)),
                              os.path.normpath(target)):
                if candidate in files:
                    resolved = candidate
                    break
            if resolved is None:
                continue  # generated or external
            target_folder = files[resolved]
            if rel in RUNTIME_OS_LAYER and resolved not in RUNTIME_OS_LAYER:
                problems.append(f"{rel}: includes {resolved}; the host OS layer includes "
                                "nothing above it")
            if target_folder == folder:
                continue
            edges.setdefault(folder, set()).add(target_folder)
            from_tree, to_tree = subtree_of(folder), subtree_of(target_folder)
            if from_tree is None:
                problems.append(f"{rel}: folder {folder} lies in no subtree of "
                                "tools/check_includes.py")
            elif to_tree is not None and from_tree != to_tree and \
                    to_tree not in FLOORS.get(from_tree, []):
                problems.append(f"{rel}: includes {resolved}; the {from_tree} must not include "
                                f"from the {to_tree}")
            if not allowed(target_folder, resolved, arrows):
                problems.append(f"{rel}: includes {resolved}; {folder} must not include from "
                                f"{target_folder}")

    def reach(start):
        seen, todo = set(), [start]
        while todo:
            for nxt in edges.get(todo.pop(), ()):
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        return seen

    for a in sorted(edges):
        for b in sorted(edges[a]):
            if a < b and a in reach(b):
                problems.append(f"{a} and {b} include each other")

    for line in problems:
        print(line, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
