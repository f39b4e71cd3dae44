#!/usr/bin/env bash
# Installs what the build needs, builds Vellorin, and runs it from ./run with server.toml
# (the default configuration is written there on first start). Extra arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORIN_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)" --target vellorin
mkdir -p run
cd run
exec ../build/release/host/vellorin -c server.toml "$@"
