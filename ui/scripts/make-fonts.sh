#!/usr/bin/env bash
# Regenerates public/fonts/ from Debian's fonts-inter: Latin subset, WOFF2,
# weights 300 to 800. Needs python3-fonttools and python3-brotli. Run by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
src=/usr/share/fonts/opentype/inter
ranges="U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+2074,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD"
for name in Light Regular Medium SemiBold Bold ExtraBold; do
  /usr/bin/python3 -m fontTools.subset "$src/Inter-$name.otf" --unicodes="$ranges" \
    --layout-features='*' --flavor=woff2 --output-file="public/fonts/Inter-$name.woff2"
done
