#!/usr/bin/env bash
# Sets up, builds the kit and makes the bundled example's tape, then proves on
# the emulated Spectrum that it loads and starts the game.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
"$root/examples/build.sh" "$root/build"
