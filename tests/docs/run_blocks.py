#!/usr/bin/env python3
"""Runs the code blocks of Markdown pages as a reader would, in order, in a
scratch folder that holds the bundled examples (examples/) and the build
tree (build/):

  ```sh       run with bash -euo pipefail ("```sh status=N": to end with N)
  ```python   run with this interpreter, the build's module on the path
  ```cpp      compiled against the build tree's library and run (a block
              without main() becomes the body of a main with `image` and `bgr`
              read from examples/markers.png); the arguments come from an
              <!-- args: ... --> line right before the block

Blocks of any other language (console, text, cmake, ...) are shown, not run.
A block whose fence says "system" ("```sh system") changes the system (it
installs into /usr/local, as root): it runs only with --system, which
packaging/chroot-test.sh gives inside a Debian root of its own, and then
with the environment a reader has (no build folders on PATH, no PYTHONPATH).
Exit status 1 names the first block that failed, with its page and line.

  run_blocks.py [--system] --root REPO --build BUILD PAGE.md...
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)(.*)$")
ARGS = re.compile(r"^<!--\s*args:\s*(.*?)\s*-->\s*$")


def blocks(path):
    """(language, first line number, text, args, expected status, system) of every fenced block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    i, out = 0, []
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        args = ""
        if i > 0 and ARGS.match(lines[i - 1]):
            args = ARGS.match(lines[i - 1]).group(1)
        start, body = i + 1, []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        status = re.search(r"status=(\d+)", m.group(2))
        out.append((m.group(1), start, "\n".join(body) + "\n", args, int(status.group(1)) if status else 0,
                    re.search(r"\bsystem\b", m.group(2)) is not None))
        i += 1
    return out


def as_program(code):
    if re.search(r"\bint\s+main\s*\(", code):
        return code
    includes = [l for l in code.split("\n") if l.startswith("#include")]
    body = [l for l in code.split("\n") if not l.startswith("#include")]
    return "\n".join(["#include <iostream>", "#include <opencv2/imgcodecs.hpp>"] + includes + [
        "int main() {",
        '    cv::Mat image = cv::imread("examples/markers.png");',
        "    cv::Mat bgr = image.clone();",
    ] + ["    " + l for l in body] + ["}"]) + "\n"


def run_cpp(code, args, root, build, scratch, n):
    source = os.path.join(scratch, f"block{n}.cpp")
    program = os.path.join(scratch, f"block{n}")
    with open(source, "w") as f:
        f.write(as_program(code))
    lib = os.path.join(build, "src")
    # <velmo/...> as installed: the public headers are the root of src/.
    include = os.path.join(scratch, "include")
    if not os.path.exists(include):
        os.makedirs(include)
        os.symlink(os.path.join(root, "src"), os.path.join(include, "velmo"))
    compile_cmd = ["g++", "-std=c++17", "-I" + include, "-I/usr/include/opencv4", source,
                   "-o", program, "-L" + lib, "-Wl,-rpath," + lib, "-lvelmo", "-lopencv_imgcodecs",
                   "-lopencv_imgproc", "-lopencv_core"]
    r = subprocess.run(compile_cmd, cwd=scratch, capture_output=True, text=True)
    if r.returncode != 0:
        return r
    return subprocess.run("./" + os.path.basename(program) + " " + args, shell=True, cwd=scratch,
                          capture_output=True, text=True)


def run_page(page, root, build, system):
    with tempfile.TemporaryDirectory(prefix="velmo-docs-") as scratch:
        os.symlink(os.path.join(root, "examples"), os.path.join(scratch, "examples"))
        os.symlink(build, os.path.join(scratch, "build"))
        tools = [os.path.join(build, d) for d in ("cli", "app", "tools")]
        env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), VELMO_ROOT=root,
                   PATH=os.pathsep.join(tools + [os.environ.get("PATH", "")]), PYTHONDONTWRITEBYTECODE="1")
        reader = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
        ran = 0
        for n, (lang, line, code, args, expected, changes_system) in enumerate(blocks(page)):
            if changes_system and not system:
                continue
            if lang in ("sh", "bash"):
                r = subprocess.run(["bash", "-euo", "pipefail", "-c", code], cwd=scratch,
                                   env=reader if changes_system else env, capture_output=True, text=True)
            elif lang == "python":
                r = subprocess.run([sys.executable, "-c", code], cwd=scratch, env=env, capture_output=True, text=True)
            elif lang == "cpp":
                r = run_cpp(code, args, root, build, scratch, n)
            else:
                continue
            ran += 1
            if r.returncode != (expected if lang in ("sh", "bash") else 0):
                print(f"{page}:{line}: the {lang} block ended with status {r.returncode}")
                print(r.stdout[-3000:])
                print(r.stderr[-3000:])
                return False
        print(f"{page}: {ran} blocks ran")
        return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--system", action="store_true", help="also run the blocks that install into the system")
    p.add_argument("--root", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("pages", nargs="+")
    a = p.parse_args()
    ok = all(run_page(os.path.abspath(page), os.path.abspath(a.root), os.path.abspath(a.build), a.system)
             for page in a.pages)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
