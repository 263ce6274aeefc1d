"""Prints the folder, relative to an install prefix, where this interpreter
looks for packages installed under that prefix.

Debian's interpreter installs into /usr/local/lib/python3.X/dist-packages by
default and its own packages live in /usr/lib/python3/dist-packages; any other
prefix gets the plain lib/python3.X/site-packages layout.
"""
import os
import sys
import sysconfig


def package_dir(prefix):
    prefix = os.path.normpath(prefix)
    default = sysconfig.get_path("platlib")
    if os.path.commonpath([default, prefix]) == prefix:
        return os.path.relpath(default, prefix)
    if prefix == os.path.normpath(sys.base_prefix) and "deb_system" in sysconfig.get_scheme_names():
        return os.path.relpath(sysconfig.get_path("platlib", "deb_system"), sys.base_prefix)
    plain = sysconfig.get_path("platlib", "posix_prefix", vars={"platbase": prefix, "base": prefix})
    return os.path.relpath(plain, prefix)


if __name__ == "__main__":
    print(package_dir(sys.argv[1]))
