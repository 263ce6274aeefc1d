"""Runs every code block of a user document, in order, in one scratch folder:
```sh blocks with bash (-e -u -o pipefail; "```sh status=N" for a block that
is to end with status N), ```python blocks with this interpreter. The velmo
tool is on PATH and the velmo module on PYTHONPATH. Fails on the first block
that ends otherwise, printing it and what it wrote."""
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w+)([^\n]*)\n(.*?)^```\s*$", re.S | re.M)


def blocks(text):
    for language, info, body in FENCE.findall(text):
        status = re.search(r"status=(\d+)", info)
        yield language, int(status.group(1)) if status else 0, body


def main(document, velmo, python_path):
    with open(document) as f:
        text = f.read()
    env = dict(os.environ, PATH=os.path.dirname(velmo) + os.pathsep + os.environ["PATH"],
               PYTHONPATH=python_path, PYTHONDONTWRITEBYTECODE="1")
    ran = 0
    with tempfile.TemporaryDirectory(prefix="velmo-doc-") as scratch:
        for language, expected, body in blocks(text):
            if language == "sh":
                argv = ["bash", "-euo", "pipefail", "-c", body]
            elif language == "python":
                argv = [sys.executable, "-c", body]
            else:
                continue
            r = subprocess.run(argv, cwd=scratch, env=env, capture_output=True, text=True, timeout=600)
            ran += 1
            if r.returncode != expected:
                print(f"{document}: block {ran} ended with status {r.returncode}, not {expected}:\n{body}")
                print("--- standard output\n" + r.stdout + "--- standard error\n" + r.stderr)
                return 1
    if ran == 0:
        print(f"{document}: no code blocks")
        return 1
    print(f"{document}: {ran} blocks ran")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
