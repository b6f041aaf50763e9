#!/usr/bin/env bash
# Formats the native tree (src/, tests/, bench/, devserver/) in place with
# .clang-format. Files listed as arguments narrow it to those.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/native_files.sh
native_files "$@" | xargs -0 -r -n 20 -P "$(nproc)" "$CLANG_FORMAT" -i --style=file
