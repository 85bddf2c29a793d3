#!/usr/bin/env python3
"""One file action as another local user (uid and gid 65534, "nobody"), for
tests of what the library does with files another user planted in a folder
both can write. Must start as root; prints "DONE" when the action is done.

  as_nobody.py link PATH TARGET   a symbolic link at PATH to TARGET
  as_nobody.py file PATH TEXT     a regular file with TEXT, mode 0666
"""
import os
import sys

NOBODY = 65534


def main():
    action, path, arg = sys.argv[1:4]
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)
    if action == "link":
        os.symlink(arg, path)
    elif action == "file":
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        os.fchmod(fd, 0o666)
        os.write(fd, arg.encode())
        os.close(fd)
    else:
        sys.exit("unknown action " + action)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
