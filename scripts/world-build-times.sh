#!/usr/bin/env bash
# The world's build step ("Loading world") and its reading step ("Loading schematic") as the
# server logs them at start-up, for the benchmarks' 512 x 256 x 512 volume of mixed blocks, side by
# side for several server builds: one fresh server per run, the builds alternating within each
# round (each round starts with the next build, so none always runs first), on a fixed number of
# worker threads. Prints one table: per build and step, the runs' least, median and greatest time
# in ms, and the median over the first build's.
#
# Usage: scripts/world-build-times.sh [--rounds N] [--threads T] [--load K] [--schematic FILE]
#                                     [--writer BIN] NAME=SERVER [NAME=SERVER ...]
#   NAME=SERVER       a label and a server binary (BUILD/host/vellorin), in the table's order
#   --rounds 15       runs of each build
#   --threads 8       VELLORIN_WORKER_THREADS
#   --load 0          K busy loops at the script's own priority for the whole measurement (a
#                     loaded machine)
#   --schematic FILE  the volume (default build/world-build-times/mixed-512x256x512.schem, written
#                     when missing by --writer, the mixed_schematic of a build with benchmarks,
#                     default build/rel/tests/load/mixed_schematic)
# The logs stay in build/world-build-times/. Run it on a quiet machine (the load average is
# printed before and after) unless --load is given.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=15
threads=8
load=0
out=$(realpath -m build/world-build-times)
schematic=$out/mixed-512x256x512.schem
writer=build/rel/tests/load/mixed_schematic
names=()
servers=()
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --threads) threads=$2; shift 2 ;;
        --load) load=$2; shift 2 ;;
        --schematic) schematic=$(realpath -m "$2"); shift 2 ;;
        --writer) writer=$2; shift 2 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *=*) names+=("${1%%=*}"); servers+=("$(realpath -m "${1#*=}")"); shift ;;
        *) echo "world-build-times.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done
if [ ${#servers[@]} -eq 0 ]; then
    echo "world-build-times.sh: name at least one build as NAME=SERVER (see --help)" >&2
    exit 2
fi
for s in "${servers[@]}"; do
    [ -x "$s" ] || { echo "world-build-times.sh: $s is not a server binary" >&2; exit 2; }
done
mkdir -p "$out"
if [ ! -s "$schematic" ]; then
    echo "== writing the 512 x 256 x 512 volume as $schematic"
    "$writer" "$schematic" 512 256 512 > /dev/null
fi

busy=()
stop_load() {
    for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${busy[@]}"; do wait "$p" 2>/dev/null || true; done
    busy=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

dir=$out/$(date +%Y%m%d-%H%M%S)
mkdir -p "$dir"
printf 'bind = "127.0.0.1:0"\nfetch_player_skins = false\n[world]\nspawn_position = [256.0, 200.0, 256.0]\n' > "$dir/server.toml"
printf 'dimension = "overworld"\n[world.experimental]\nview_distance = 2\nschematic_file = "%s"\n' "$schematic" >> "$dir/server.toml"
printf 'lock_time = false\n[server_list]\nserver_icon = ""\n' >> "$dir/server.toml"

# run_once SERVER LOG: starts the server, waits until it listens, stops it; the log keeps the steps.
run_once() {
    local server=$1 log=$2 pid waited=0
    (cd "$dir" && NO_COLOR=1 VELLORIN_WORKER_THREADS=$threads exec "$server" -c server.toml --skip-banner -v > "$log" 2>&1) &
    pid=$!
    until grep -q "Listening on" "$log" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 1200 ]; then
            echo "world-build-times.sh: the server did not start; $log:" >&2
            tail -5 "$log" >&2
            kill "$pid" 2>/dev/null || true
            return 1
        fi
        sleep 0.05
        waited=$((waited + 1))
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# step_ms LOG LABEL: the ms from the step's "LABEL..." line to the next "Time elapsed" line.
step_ms() {
    awk -v label="$2..." '
        function us(stamp) { split(substr(stamp, 12, 15), t, ":"); return ((t[1] * 60 + t[2]) * 60 + t[3]) * 1e6 }
        index($0, label) { start = us($1) }
        start != "" && /Time elapsed/ { d = us($1) - start; if (d < 0) d += 86400e6; printf "%.1f\n", d / 1000; exit }
    ' "$1"
}

echo "== logs in $dir; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$load" -gt 0 ]; then
    for _ in $(seq "$load"); do
        (exec nice -n 0 sh -c 'while :; do :; done') &
        busy+=($!)
    done
    echo "== $load busy loops running"
    sleep 1
fi
n=${#servers[@]}
for r in $(seq "$rounds"); do
    for k in $(seq 0 $((n - 1))); do
        i=$(((r + k) % n))
        log=$dir/${names[$i]}-$r.log
        run_once "${servers[$i]}" "$log"
        build_ms=$(step_ms "$log" "Loading world")
        read_ms=$(step_ms "$log" "Loading schematic")
        if [ -z "$build_ms" ] || [ -z "$read_ms" ]; then
            echo "world-build-times.sh: $log has no timed steps" >&2
            exit 1
        fi
        printf '%s %s %s\n' "${names[$i]}" "$build_ms" "$read_ms" >> "$dir/times.txt"
    done
    printf '\r== round %s of %s' "$r" "$rounds" >&2
done
echo >&2
stop_load
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The table: per build, least / median / greatest of each step, and the build step's median over
# the first build's.
{
    printf '\n%s rounds, %s workers, %s busy loops beside\n' "$rounds" "$threads" "$load"
    printf '%-12s %26s %8s %26s\n' build "build step ms: min med max" ratio "read step ms: min med max"
    first=""
    for name in "${names[@]}"; do
        stats() { sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f %.1f %.1f", v[1], m, v[NR] }'; }
        build=$(awk -v n="$name" '$1 == n { print $2 }' "$dir/times.txt" | stats)
        read=$(awk -v n="$name" '$1 == n { print $3 }' "$dir/times.txt" | stats)
        median=$(echo "$build" | cut -d' ' -f2)
        [ -n "$first" ] || first=$median
        printf '%-12s %26s %8.3f %26s\n' "$name" "$build" "$(awk -v a="$median" -v b="$first" 'BEGIN { print a / b }')" "$read"
    done
} | tee "$dir/table.txt"
