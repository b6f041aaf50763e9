#!/usr/bin/env bash
# Browser tests of the built pages (ui/dist) in the system Chromium, headless,
# over the mock shell; prints the build's sizes first. Runs after the build.
set -uo pipefail
cd "$(dirname "$0")/../../ui"

if [ ! -f dist/index.html ] || [ ! -f dist/splashscreen.html ]; then
  npm run --silent build || { echo "0 passed, 1 failed"; exit 1; }
fi
# The component sheet is a test-only page with its own output folder.
npm run --silent build:e2e >/dev/null || { echo "0 passed, 1 failed"; exit 1; }

echo "--- production build sizes ---"
node scripts/build-report.mjs

report=$(mktemp)
trap 'rm -f "$report"' EXIT
npx vitest run --config vitest.e2e.config.ts --reporter=default --reporter=json --outputFile.json="$report"
rc=$?

node -e '
const fs = require("fs");
let r;
try { r = JSON.parse(fs.readFileSync(process.argv[1], "utf8")); } catch { r = null; }
if (!r) { console.log("0 passed, 1 failed"); process.exit(1); }
const failed = r.numFailedTests + (r.numFailedTestSuites && !r.numFailedTests ? r.numFailedTestSuites : 0);
console.log(`${r.numPassedTests} passed, ${failed} failed` + (r.numPendingTests ? `, ${r.numPendingTests} skipped` : ""));
' "$report" || rc=1
exit $rc
