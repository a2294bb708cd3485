#!/bin/sh
# Compiler launcher of the sources that are compiled only to prove they still compile: the
# compiler checks the source and writes its dependency file, and an empty object stands in for
# the code that nothing would link.
out=
prev=
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then
    out=$arg
  fi
  prev=$arg
done
"$@" -fsyntax-only || exit $?
if [ -n "$out" ]; then
  : > "$out"
fi
