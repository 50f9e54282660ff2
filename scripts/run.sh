#!/usr/bin/env bash
# The main job: builds halvix and renders the bundled sample picture through
# the plug-in into out/. Arguments are passed to `halvix-host render`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target halvix halvix-host
build/bin/halvix-host render "$@"
