#!/usr/bin/env bash
# Load test of the server list exchange (not part of CI). Builds the server (Release) and the
# load generator, starts the server on 127.0.0.1, then
#   1. many concurrent clients doing handshake, status, ping, close: exchanges per second;
#   2. 10,000 idle connections that completed a handshake: the server's resident memory per
#      connection.
# Usage: tests/load/run.sh [SECONDS] [CONCURRENCY] [IDLE_COUNT]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
concurrency=${2:-256}
idle=${3:-10000}

cmake -S . -B build/load -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORIN_BUILD_TESTS=OFF >/dev/null
cmake --build build/load --target vellorin >/dev/null
g++ -std=c++20 -O2 -DASIO_STANDALONE -pthread tests/load/ping_load.cpp -o build/load/ping_load

dir=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'bind = "127.0.0.1:%s"\n[server_list]\nserver_icon = ""\n' "$port" > "$dir/server.toml"
ulimit -n "$(ulimit -Hn)"
(cd "$dir" && NO_COLOR=1 exec "$OLDPWD/build/load/host/vellorin" -c server.toml --skip-banner > "$dir/server.log") &
server=$!
for _ in $(seq 100); do grep -q "Listening on" "$dir/server.log" 2>/dev/null && break; sleep 0.05; done

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$server/status"; }

echo "== pings: $concurrency concurrent clients for ${seconds}s"
build/load/ping_load pings 127.0.0.1 "$port" "$seconds" "$concurrency" 4
sleep 1
before=$(rss_kib)
echo "== idle: $idle connections after their handshake (server RSS before: ${before} KiB)"
build/load/ping_load idle 127.0.0.1 "$port" "$idle" 8 &
loader=$!
sleep 6
after=$(rss_kib)
open=$(ls "/proc/$server/fd" | wc -l)
echo "server RSS with the idle connections: ${after} KiB, open files: ${open}"
awk -v a="$after" -v b="$before" -v n="$idle" 'BEGIN { printf "per connection: %.2f KiB\n", (a - b) / n }'
wait "$loader"
