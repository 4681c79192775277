#!/usr/bin/env bash
# Fails when a C++ source differs from what .clang-format makes of it, and
# shows the difference; also when a function outside the tests is longer
# than 50 lines (scripts/function_length.py names it), and when an include
# crosses the rooms of scripts/rooms.txt (scripts/include_check.py says how).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
while IFS= read -r file; do
  if ! clang-format "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" -; then
    status=1
  fi
done < <(git ls-files '*.cpp' '*.hpp' 2>/dev/null || find app credentials delivery tests fuzz bench -name '*.[ch]pp')
python3 scripts/function_length.py || status=1
python3 scripts/include_check.py || status=1
exit "$status"
