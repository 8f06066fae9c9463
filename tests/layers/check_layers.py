#!/usr/bin/env python3
"""Checks the one-way layers over the include lines of the sources: a folder includes headers of its own
layer and of the layers below it only, and the headless folders include no JUCE module of the window.

    check_layers.py <source root>     checks the tree; lists every crossing and fails when there is one
    check_layers.py --self-test       checks the checker against a small tree of its own
"""
import os
import re
import sys
import tempfile

HEADLESS_JUCE = {"juce_core", "juce_events", "juce_data_structures", "juce_cryptography",
                 "juce_audio_basics", "juce_audio_formats", "juce_dsp"}

# The layers, lowest first, with what each may include of ours (besides itself).
LAYER_1 = {"platform", "limiter", "assets"}
BELOW = {
    "platform": set(),
    "limiter": set(),
    "assets": set(),
    "store": {"platform"},
    "engine": LAYER_1 | {"store"},
    "service": LAYER_1 | {"store", "engine"},
    "widgets": {"assets"},
    "editor": LAYER_1 | {"store", "engine", "service", "widgets"},
    "onboarding": LAYER_1 | {"store", "engine", "service", "widgets"},
    "plugin": LAYER_1 | {"store", "engine", "service", "widgets", "editor", "onboarding"},
}
LAYERS = set(BELOW)

# Which JUCE modules a layer may include: none, the headless ones, or any.
JUCE_RULE = {"limiter": "none", "assets": "none",
             "platform": "headless", "store": "headless", "engine": "headless", "service": "headless"}

# Test folders of the lower layers and the layer they test (the longest matching folder holds). Tests may
# use the headless JUCE modules even where the layer itself uses none.
TEST_FOLDERS = {
    "tests/limiter": "limiter",
    "tests/assets": "assets",
    "tests/store": "store",
    "tests/hrtf": "engine",
    "tests/engine": "engine",
    "tests/assetaccess": "engine",
    "tests/assetaccess/plugin": "plugin",
    "tests/service": "service",
    "tests/support": "platform",
    "tests/widgets": "widgets",
    "tests/editor": "editor",
    "tests/onboarding": "onboarding",
    "tests/windowsupport": "widgets",
    "tests/window": "plugin",
    "tools/bench_engine": "engine",
    "tools/bench_limiter": "limiter",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")


def rule_for(relative_dir):
    """(layer, its includes, JUCE rule) for a folder of the tree, or None when it is not checked."""
    parts = relative_dir.split("/")
    if parts[0] in LAYERS:
        layer = parts[0]
        return layer, BELOW[layer] | {layer}, JUCE_RULE.get(layer, "any")
    best = None
    for folder, layer in TEST_FOLDERS.items():
        if relative_dir == folder or relative_dir.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, layer)
    if best is None:
        return None
    layer = best[1]
    juce = JUCE_RULE.get(layer, "any")
    return layer, BELOW[layer] | {layer}, "headless" if juce == "none" else juce


def crossings_of(root, relative_path, allowed, juce_rule):
    """The crossings in one file: its line number, the include and why it crosses."""
    found = []
    path = os.path.join(root, relative_path)
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            if name.startswith("../") or name.startswith("./"):
                # A relative include that leaves the folder names its layer by where it lands.
                target = os.path.relpath(os.path.normpath(os.path.join(os.path.dirname(path), name)), root)
                first = target.split(os.sep)[0]
                if first in LAYERS and first not in allowed:
                    found.append((number, name, "reaches into " + first))
                continue
            parts = name.split("/")
            if parts[0] == "tavrel" and len(parts) > 2 and parts[1] in LAYERS and parts[1] not in allowed:
                found.append((number, name, parts[1] + " is not below this layer"))
            elif parts[0].startswith("juce_") or name.startswith("JuceHeader"):
                module = parts[0] if parts[0].startswith("juce_") else "JuceHeader"
                if juce_rule == "none":
                    found.append((number, name, "this layer uses no JUCE"))
                elif juce_rule == "headless" and module not in HEADLESS_JUCE:
                    found.append((number, name, module + " is not a headless module"))
    return found


def check(root):
    crossings = []
    for directory, folders, files in os.walk(root):
        relative_dir = os.path.relpath(directory, root).replace(os.sep, "/")
        if relative_dir == ".":
            folders[:] = [f for f in folders if not f.startswith(".") and not f.startswith("build")]
            continue
        rule = rule_for(relative_dir)
        if rule is None:
            continue
        layer, allowed, juce_rule = rule
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                relative_path = relative_dir + "/" + name
                for number, include, why in crossings_of(root, relative_path, allowed, juce_rule):
                    crossings.append("%s:%d: %s (%s): %s" % (relative_path, number, include, layer, why))
    return crossings


def self_test():
    """The checker on a tree of its own: each case is one file with one include, crossing or not."""
    cases = [
        ("engine/src/A.cpp", '#include "tavrel/store/PersistenceManager.h"', False),
        ("engine/src/B.cpp", '#include "tavrel/service/ApiHelper.h"', True),
        ("engine/include/tavrel/engine/C.h", '#include <tavrel/editor/KestraneStudios.h>', True),
        ("engine/src/D.cpp", '#include <juce_dsp/juce_dsp.h>', False),
        ("engine/src/E.cpp", '#include <juce_graphics/juce_graphics.h>', True),
        ("service/src/F.cpp", '#include "tavrel/engine/AssetAccess.h"', False),
        ("service/src/G.cpp", '  #  include "tavrel/plugin/QuivaraAudioProcessor.h"', True),
        ("store/src/H.cpp", '#include "tavrel/engine/HrtfDatabase.h"', True),
        ("platform/src/I.cpp", '#include "tavrel/BuildSettings.h"', False),
        ("limiter/src/J.cpp", '#include <juce_core/juce_core.h>', True),
        ("assets/src/K.cpp", '#include "tavrel/platform/DataFolder.h"', True),
        ("widgets/src/L.cpp", '#include "tavrel/assets/Catalogue.h"', False),
        ("widgets/src/M.cpp", '#include "tavrel/engine/AssetAccess.h"', True),
        ("editor/src/N.cpp", '#include "tavrel/onboarding/OnboardingManager.h"', True),
        ("editor/src/O.cpp", '#include <juce_gui_basics/juce_gui_basics.h>', False),
        ("plugin/src/P.cpp", '#include "tavrel/editor/KestraneStudios.h"', False),
        ("engine/src/Q.cpp", '#include "../../editor/include/tavrel/editor/X.h"', True),
        ("tests/engine/R.cpp", '#include "tavrel/plugin/Parameters.h"', True),
        ("tests/assets/S.cpp", '#include <juce_audio_formats/juce_audio_formats.h>', False),
        ("tests/assetaccess/plugin/T.cpp", '#include "tavrel/plugin/QuivaraAudioProcessor.h"', False),
        ("tests/assetaccess/U.cpp", '#include <juce_audio_processors/juce_audio_processors.h>', True),
        ("tests/processor/V.cpp", '#include "tavrel/plugin/QuivaraAudioProcessor.h"', False),
        ("tools/assetgen/W.cpp", '#include <juce_graphics/juce_graphics.h>', False),
        ("engine/src/X.cpp", '// #include "tavrel/editor/Y.h" in a comment is no include', False),
    ]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for path, line, _ in cases:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(line + "\n")
        reported = {c.split(":")[0] for c in check(root)}
        for path, line, crosses in cases:
            if (path in reported) != crosses:
                failures.append("%s: %s %s" % (path, line, "was not reported" if crosses else "was reported"))
    for f in failures:
        print("self-test: " + f)
    print("self-test: %d cases, %d wrong" % (len(cases), len(failures)))
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    crossings = check(argv[1])
    for c in crossings:
        print(c)
    print("%d crossing(s) of the layers" % len(crossings))
    return 1 if crossings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
