#!/bin/sh
# Compiler launcher of the HX_SYNTAX_ONLY build: runs the compile for its
# diagnostics alone, then leaves an empty object where the compile would
# have written one, so that the next build knows the unit is checked. A
# precompiled header is made for real: it holds no code, and the units
# that read it are spared parsing its headers again.
object=""
previous=""
for word in "$@"; do
  if [ "$previous" = "-o" ]; then
    object=$word
  fi
  previous=$word
done
case "$object" in
  *.gch) exec "$@" ;;
esac
"$@" -fsyntax-only || exit
if [ -n "$object" ]; then
  : >"$object"
fi
