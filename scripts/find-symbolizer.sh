#!/usr/bin/env bash
# Prints the program the sanitizer runtimes should use to name functions in their reports:
# the LLVM symbolizer when one runs, else binutils' addr2line (which clang depends on).
# Named explicitly: the runtimes' own search can miss them. Prints nothing if none works.
for candidate in llvm-symbolizer-22 /usr/lib/llvm-22/bin/llvm-symbolizer llvm-symbolizer addr2line; do
    path="$(command -v "$candidate" || true)"
    if [ -n "$path" ] && "$path" --version > /dev/null 2>&1; then
        echo "$path"
        exit 0
    fi
done
