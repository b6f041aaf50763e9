#!/usr/bin/env bash
# Fails, naming each file, when a file of the native tree is not formatted as
# .clang-format says (scripts/format.sh applies it). Prints one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/native_files.sh
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
  echo "check_format: $CLANG_FORMAT not found (scripts/install.sh installs clang-format)"
  exit 1
fi
total=$(native_files "$@" | tr -cd '\0' | wc -c)
# One clang-format per file: --dry-run -Werror fails on the first change it
# would make, and the name is echoed in one short write, so the parallel
# checks cannot mix their lines.
unformatted=$(native_files "$@" | xargs -0 -r -n 1 -P "$(nproc)" sh -c \
  '"$0" --style=file --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' "$CLANG_FORMAT" | sort)
if [ -n "$unformatted" ]; then
  echo "$unformatted" | sed 's/^/not formatted: /'
  echo "check_format: $(echo "$unformatted" | wc -l) of $total files not formatted; run bash scripts/format.sh"
  exit 1
fi
echo "check_format: all $total files formatted"
