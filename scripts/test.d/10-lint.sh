#!/usr/bin/env bash
# The pages' lint (ESLint: TypeScript and hooks rules, no direct console line
# outside the page log) and Prettier's check, each on the whole of ui/; one
# summary line. Warnings are shown and do not fail the suite.
set -uo pipefail
cd "$(dirname "$0")/../../ui"

report=$(mktemp)
unformatted=$(mktemp)
trap 'rm -f "$report" "$unformatted"' EXIT

npx eslint --cache --cache-location node_modules/.cache/eslint/ --format stylish --output-file "$report" .
lint_rc=$?
[ -s "$report" ] && cat "$report"
# `--list-different` names each file that is not as Prettier writes it.
npx prettier --cache --list-different '**/*.{ts,tsx,js,mjs,cjs,css}' >"$unformatted"
format_rc=$?
if [ -s "$unformatted" ]; then
  echo "--- not formatted (npm run format) ---"
  cat "$unformatted"
fi

errors=$(grep -oE '[0-9]+ errors?' "$report" | tail -1 | grep -oE '[0-9]+' || true)
warnings=$(grep -oE '[0-9]+ warnings?' "$report" | tail -1 | grep -oE '[0-9]+' || true)
files=$(grep -c . "$unformatted")
echo "lint: ${errors:-0} errors, ${warnings:-0} warnings; format: $files files not formatted"
# eslint exits 1 on errors, 2 on a broken config; prettier 1 on unformatted files, 2 on its own failure.
[ "$lint_rc" -eq 0 ] && [ "$format_rc" -eq 0 ]
