#!/usr/bin/env bash
# Load figures of the server (not part of CI), side by side with the minimal baseline-server of the
# shared perf tools where there is one. Builds the server (Release, with the load-test tools) and
# mcload / baseline-server, starts a fresh server process for every measurement, and prints one
# table at the end. Sections (all by default; --only takes a comma-separated list):
#
#   ping          mcload ping --conns 64, baseline and server alternating, --runs times:
#                 pings/s of each and their ratio.
#   idle          mcload idle --conns 5000 (1.21.4, connections waiting for the login
#                 acknowledgement), baseline and server alternating, --runs times: KiB of resident
#                 memory per connection and the ratio.
#   status-idle   10,000 connections that sent a status handshake and nothing more, held open:
#                 KiB per connection, baseline and server.
#   play-idle     mcload idle --protocol 763 --conns 10000 --hold 20: joined 1.20.1 players idling
#                 in play, KiB per player and how many the server dropped.
#   join          mcload join --protocol 1.21.4 in the benchmarks' 512 x 256 x 512 volume of mixed
#                 blocks, loaded as a schematic (spawn at its middle, overworld): per view distance
#                 (--views) and compression (--levels: off, or zlib level at threshold 256), the
#                 server's CPU per join and the bytes per join.
#   stall         stall_load joins C clients at once (each of --stall-conns) as 1.21.4 in the same
#                 volume at view distance 32, uncompressed; they read 5 s after all are in play (a
#                 lone client 0.05 s), then stop reading at once: the time from each one's last
#                 read to the server's close of it, and from the last bytes its kernel took; then
#                 from the close to the server's end of it gone (followed for 10 s).
#
# Usage: tests/load/run.sh [--only SECTIONS] [--runs N] [--views "2 8"] [--levels "off 1 6"]
#                          [--seconds S] [--join-seconds S] [--join-conns C] [--size "W H L"]
#                          [--stall-conns "1 400 1000"] [--ping-threads T] [--no-build]
#   --runs 3            alternating runs of ping and idle
#   --seconds 10        each ping run
#   --join-seconds 15   each join figure, with --join-conns 8 joins at once, after 2 warm-up joins;
#                       beyond view distance 8 four times as long with 2 at once
#   --size "512 256 512" the volume (written once per size beside the build)
#   --stall-conns "1 400 1000" the clients stopping at once, one server each
#   --ping-threads 2    mcload's client threads for the pings
#   --no-build          use the programs already built
# Environment: PERF_TOOLS (the shared perf tools' source, default ../shared/perf beside the repo),
# BUILD (the server's build directory, default build/load; the perf tools go to BUILD/perf-tools),
# JOBS (parallel build jobs, default 3).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

only="ping,idle,status-idle,play-idle,join,stall"
runs=3
views="2 8"
levels="off 1 6"
seconds=10          # each ping run
idle_hold=10        # each idle run
join_seconds=15     # each join figure (after a short warm-up)
join_conns=8
ping_threads=2      # mcload's client threads for the ping section
size="512 256 512"
stall_conns="1 400 1000"
build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --only) only=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --views) views=$2; shift 2 ;;
        --levels) levels=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --join-seconds) join_seconds=$2; shift 2 ;;
        --join-conns) join_conns=$2; shift 2 ;;
        --ping-threads) ping_threads=$2; shift 2 ;;
        --size) size=$2; shift 2 ;;
        --stall-conns) stall_conns=$2; shift 2 ;;
        --no-build) build=0; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
wants() { [[ ",$only," == *",$1,"* ]]; }
for s in ${only//,/ }; do
    case "$s" in ping|idle|status-idle|play-idle|join|stall) ;; *) echo "run.sh: unknown section $s" >&2; exit 2 ;; esac
done

perf_src=${PERF_TOOLS:-$root/../shared/perf}
out=$(realpath -m "${BUILD:-build/load}")
tools=$out/perf-tools
# quietly COMMAND...: runs it with its output kept, shown only when it fails.
quietly() {
    local log
    log=$(mktemp)
    if ! "$@" > "$log" 2>&1; then
        tail -30 "$log" >&2
        rm -f "$log"
        echo "run.sh: failed: $*" >&2
        exit 1
    fi
    rm -f "$log"
}
if [ "$build" = 1 ]; then
    echo "== building the server (Release) and the load tools"
    quietly cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLORIN_BUILD_TESTS=OFF \
        -DVELLORIN_BUILD_BENCHMARKS=ON
    quietly cmake --build "$out" -j "${JOBS:-3}" --target vellorin mixed_schematic
    quietly cmake -S "$perf_src" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release
    quietly cmake --build "$tools" -j "${JOBS:-3}"
    quietly g++ -std=c++20 -O2 -DASIO_STANDALONE -pthread tests/load/ping_load.cpp -o "$out/ping_load"
    quietly g++ -std=c++20 -O2 -DASIO_STANDALONE -pthread tests/load/stall_load.cpp -o "$out/stall_load"
fi
server_bin=$out/host/vellorin
mcload=$tools/mcload
baseline_bin=$tools/baseline-server

ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 10300 ]; then
    echo "run.sh: the open-files limit is $(ulimit -n); the idle sections need about 10,300" >&2
    exit 1
fi

results=$out/load-results/$(date +%Y%m%d-%H%M%S)
mkdir -p "$results"
table=$results/table.txt
: > "$table"
echo "== logs and RESULT lines in $results"

# ---- processes ---------------------------------------------------------------------------------

pid=""
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

stop() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=""
    fi
}

# start_server NAME: a fresh server in its own directory on a free port; sets pid and port. Without
# SCHEMATIC the world is empty; with it the schematic is the world, SPAWN_X / SPAWN_Z the spawn and
# VIEW the view distance. THRESHOLD and LEVEL set the compression (default off).
start_server() {
    local name=$1 dir
    dir=$results/$name
    mkdir -p "$dir"
    port=$(free_port)
    {
        printf 'bind = "127.0.0.1:%s"\nfetch_player_skins = false\n' "$port"
        if [ -n "${SCHEMATIC:-}" ]; then
            printf '[world]\nspawn_position = [%s, 200.0, %s]\ndimension = "overworld"\n' "$SPAWN_X" "$SPAWN_Z"
            printf '[world.experimental]\nview_distance = %s\nschematic_file = "%s"\nlock_time = false\n' \
                "${VIEW:-2}" "$SCHEMATIC"
        fi
        printf '[server_list]\nserver_icon = ""\n'
        printf '[compression]\nthreshold = %s\nlevel = %s\n' "${THRESHOLD:--1}" "${LEVEL:-6}"
    } > "$dir/server.toml"
    (cd "$dir" && NO_COLOR=1 exec "$server_bin" -c server.toml --skip-banner > server.log 2>&1) &
    pid=$!
    local waited=0
    until grep -q "Listening on" "$dir/server.log" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 6000 ]; then
            echo "run.sh: the server did not start; $dir/server.log:" >&2
            tail -5 "$dir/server.log" >&2
            stop
            return 1
        fi
        sleep 0.05
        waited=$((waited + 1))
    done
}

start_baseline() {
    local name=$1 dir
    dir=$results/$name
    mkdir -p "$dir"
    port=$(free_port)
    "$baseline_bin" --port "$port" --seconds 3600 > "$dir/baseline.log" 2>&1 &
    pid=$!
    for _ in $(seq 200); do grep -q "listening on" "$dir/baseline.log" 2>/dev/null && return 0; sleep 0.05; done
    echo "run.sh: baseline-server did not start; $dir/baseline.log:" >&2
    tail -5 "$dir/baseline.log" >&2
    stop
    return 1
}

rss_kib() { awk '/VmRSS/ { print $2 }' "/proc/$pid/status"; }

# field FILE KEY: a value of the RESULT line.
field() { grep '^RESULT ' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p" | head -1; }

# mcload_run LOG ARGS...: runs mcload against the current process, its output kept in LOG.
mcload_run() {
    local log=$1
    shift
    if ! "$mcload" "$@" --port "$port" --pid "$pid" > "$log" 2>&1 || ! grep -q '^RESULT ' "$log"; then
        echo "run.sh: mcload $* failed; $log:" >&2
        tail -5 "$log" >&2
        return 1
    fi
}

row() { printf "$@" >> "$table"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "na" }'; }
# spread VALUES...: "median (min - max)" of the numbers.
spread() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "na"; exit }
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.3f (%.3f - %.3f, %d runs)", m, v[1], v[NR], NR }'
}

# ---- sections ----------------------------------------------------------------------------------

# side_by_side SECTION FIGURES COLUMN MCLOAD_ARGS...: --runs alternating runs of mcload against a
# fresh baseline-server and a fresh server. Per run a row with, for each side, the FIGURES (keys of
# the RESULT line, comma-separated) and COLUMN (a key, or "core": the server's CPU over the run in %
# of one core), then the ratio vellorin / baseline of each figure; at the end each ratio's median
# and range.
side_by_side() {
    local section=$1 column=$3 r who log f i line
    local -a figures
    IFS=, read -r -a figures <<< "$2"
    shift 3
    local -A got ratios=()
    for r in $(seq "$runs"); do
        got=()
        for who in baseline server; do
            for f in "${figures[@]}" column; do got[$who.$f]=na; done
            start_$who "$section-$r-$who" || continue
            log=$results/$section-$r-$who/mcload.log
            if mcload_run "$log" "$@"; then
                for f in "${figures[@]}"; do got[$who.$f]=$(field "$log" "$f"); done
                if [ "$column" = core ]; then
                    got[$who.column]=$(awk -v c="$(field "$log" cpu_s)" -v s="$(field "$log" seconds)" \
                        'BEGIN { printf "%.0f", 100 * c / s }')
                else
                    got[$who.column]=$(field "$log" "$column")
                fi
            fi
            stop
        done
        line=$(printf '  %-4s' "$r")
        for who in baseline server; do
            for f in "${figures[@]}"; do line+=$(printf ' %12s' "${got[$who.$f]}"); done
            line+=$(printf ' %7s' "${got[$who.column]}")
        done
        for i in "${!figures[@]}"; do
            q=$(ratio "${got[server.${figures[i]}]}" "${got[baseline.${figures[i]}]}")
            [ "$q" != na ] && ratios[$i]+=" $q"
            line+=$(printf ' %8s' "$q")
        done
        row '%s\n' "$line"
        echo "   run $r: baseline ${got[baseline.${figures[0]}]}, server ${got[server.${figures[0]}]} (${figures[0]})"
    done
    for i in "${!figures[@]}"; do
        # shellcheck disable=SC2086  # the ratios are words
        row '  ratio vellorin / baseline of %s: %s\n' "${figures[i]}" "$(spread ${ratios[$i]:-})"
    done
}

if wants ping; then
    echo "== ping: mcload ping --conns 64 for ${seconds}s, baseline and server alternating, $runs runs"
    row '\nping: mcload ping --conns 64 --threads %s, %s s per run; rate: pings/s, us/ping: the server'"'"'s CPU per\n' \
        "$ping_threads" "$seconds"
    row '      ping, core%%: its CPU in %% of one core (below 100 the server was not saturated); the last two\n'
    row '      columns: the ratios vellorin / baseline\n'
    row '  %-4s %12s %12s %7s %12s %12s %7s %8s %8s\n' run "base rate" "base us/ping" core% "vell rate" \
        "vell us/ping" core% rate us/ping
    side_by_side ping rate,cpu_us_per_op core ping --conns 64 --threads "$ping_threads" --seconds "$seconds"
fi

if wants idle; then
    echo "== idle: mcload idle --conns 5000 (1.21.4, waiting in the login) for ${idle_hold}s, $runs runs"
    row '\nidle: mcload idle --conns 5000 --hold %s (1.21.4, waiting for the login acknowledgement), KiB per connection\n' \
        "$idle_hold"
    row '  %-4s %12s %7s %12s %7s %8s\n' run baseline errors vellorin errors ratio
    side_by_side idle rss_kib_per_conn errors idle --conns 5000 --hold "$idle_hold"
fi

# status_idle NAME: 10,000 connections after a status handshake against the current process; prints
# the resident memory per connection in KiB.
status_idle() {
    local dir=$results/$1 before after
    sleep 0.5
    before=$(rss_kib)
    "$out/ping_load" idle 127.0.0.1 "$port" 10000 8 > "$dir/ping_load.log" 2>&1 &
    local loader=$!
    sleep 6
    after=$(rss_kib)
    echo "open files of the server: $(ls "/proc/$pid/fd" | wc -l)" >> "$dir/ping_load.log"
    wait "$loader" || true
    awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", (a - b) / 10000 }'
}

if wants status-idle; then
    echo "== status-idle: 10,000 connections after a status handshake"
    b=na; v=na
    if start_baseline status-idle-baseline; then b=$(status_idle status-idle-baseline); stop; fi
    if start_server status-idle-server; then v=$(status_idle status-idle-server); stop; fi
    row '\nstatus-idle: 10,000 connections after a status handshake, held 8 s\n'
    row '  %-6s %14s %8s %14s %8s %8s\n' "" baseline_KiB "" vellorin_KiB "" ratio
    row '  %-6s %14s %8s %14s %8s %8s\n' "" "$b" "" "$v" "" "$(ratio "$v" "$b")"
fi

if wants play-idle; then
    echo "== play-idle: 10,000 joined 1.20.1 players held 20 s"
    row '\nplay-idle: mcload idle --protocol 763 --conns 10000 --hold 20 (joined 1.20.1 players, empty world)\n'
    if start_server play-idle; then
        if mcload_run "$results/play-idle/mcload.log" idle --protocol 763 --conns 10000 --hold 20; then
            log=$results/play-idle/mcload.log
            row '  %s KiB per player; %s of 10000 connected, %s still there at the end of the hold, %s errors\n' \
                "$(field "$log" rss_kib_per_conn)" "$(field "$log" established)" "$(field "$log" alive)" \
                "$(field "$log" errors)"
        else
            row '  failed (see %s)\n' "$results/play-idle"
        fi
        stop
    fi
fi

# The benchmarks' volume of mixed blocks as a schematic, written once per size beside the build.
read -r sx sy sz <<< "$size"
schematic=$out/mixed-${sx}x${sy}x${sz}.schem
if { wants join || wants stall; } &&
    { [ ! -s "$schematic" ] || [ "$out/tests/load/mixed_schematic" -nt "$schematic" ]; }; then
    echo "== writing the ${sx} x ${sy} x ${sz} volume as $schematic"
    "$out/tests/load/mixed_schematic" "$schematic" "$sx" "$sy" "$sz"
fi

if wants join; then
    row '\njoin: mcload join --protocol 1.21.4 --conns %s for %s s per figure (beyond view distance 8: 2 for %s s),\n' \
        "$join_conns" "$join_seconds" "$((join_seconds * 4))"
    row '      after 2 warm-up joins; the %s x %s x %s volume as a schematic, spawn at its middle\n' "$sx" "$sy" "$sz"
    row '      x_off: CPU per join against the uncompressed one at that view distance; rss_MiB: the server'"'"'s\n'
    row '      resident memory after the joins; +MiB: its growth since it listened (world loaded)\n'
    row '  %-5s %-8s %11s %6s %12s %7s %9s %9s %6s %8s %5s\n' view compress cpu_ms/join x_off bytes/join joins \
        joins/s p50_ms errors rss_MiB +MiB
    for view in $views; do
        cpu_off=na
        chunks=$(((2 * view + 1) * (2 * view + 1)))
        for level in $levels; do
            name=join-v$view-$level
            echo "== join: view distance $view, compression $level"
            if [ "$level" = off ]; then threshold=-1; zlevel=6; else threshold=256; zlevel=$level; fi
            if ! SCHEMATIC=$schematic SPAWN_X=$((sx / 2)).0 SPAWN_Z=$((sz / 2)).0 VIEW=$view \
                THRESHOLD=$threshold LEVEL=$zlevel start_server "$name"; then
                row '  %-5s %-8s failed to start (see %s)\n' "$view" "$level" "$results/$name"
                continue
            fi
            rss_start=$(rss_kib)
            # Beyond a view distance of 8 a join can take seconds: fewer at once, for longer.
            secs=$join_seconds
            conns=$join_conns
            if [ "$view" -gt 8 ]; then secs=$((join_seconds * 4)); conns=2; fi
            if mcload_run "$results/$name/warmup.log" join --protocol 1.21.4 --conns 2 --max 2 --seconds 300 \
                    --expect-chunks "$chunks" --timeout-ms 300000 &&
                mcload_run "$results/$name/mcload.log" join --protocol 1.21.4 --conns "$conns" \
                    --seconds "$secs" --expect-chunks "$chunks" --timeout-ms 300000; then
                log=$results/$name/mcload.log
                rss_end=$(rss_kib)
                cpu=$(field "$log" cpu_ms_per_op)
                [ "$level" = off ] && cpu_off=$cpu
                row '  %-5s %-8s %11s %6s %12s %7s %9s %9s %6s %8s %5s\n' "$view" "$level" "$cpu" \
                    "$(ratio "$cpu" "$cpu_off" | sed 's/\(\.[0-9]\)[0-9]*$/\1/')" "$(field "$log" bytes_per_join)" \
                    "$(field "$log" completed)" "$(field "$log" rate)" "$(field "$log" p50_ms)" "$(field "$log" errors)" \
                    "$((rss_end / 1024))" "$(((rss_end - rss_start) / 1024))"
            else
                row '  %-5s %-8s failed (see %s)\n' "$view" "$level" "$results/$name"
            fi
            stop
        done
    done
fi

if wants stall; then
    row '\nstall: stall_load, C clients at once as 1.21.4, view distance 32, uncompressed, the %s x %s x %s volume;\n' \
        "$sx" "$sy" "$sz"
    row '       they stop reading 5 s after all are in play (a lone client 0.05 s); seconds to the close\n'
    row '  %-6s %-34s %-22s %-10s %s\n' conns "after the last read: median (range)" "after the last taken" closed \
        "end gone after the close: median (max), still there after 10 s"
    for n in $stall_conns; do
        name=stall-$n
        echo "== stall: $n clients"
        if ! SCHEMATIC=$schematic SPAWN_X=$((sx / 2)).0 SPAWN_Z=$((sz / 2)).0 VIEW=32 THRESHOLD=-1 \
            start_server "$name"; then
            row '  %-6s failed to start (see %s)\n' "$n" "$results/$name"
            continue
        fi
        wait_s=5
        [ "$n" = 1 ] && wait_s=0.05
        log=$results/$name/stall_load.log
        if "$out/stall_load" "$port" "$n" 769 "$wait_s" 90 4 10 > "$log" 2>&1 && grep -q '^RESULT ' "$log"; then
            row '  %-6s %-34s %-22s %-10s %s\n' "$n" \
                "$(field "$log" median_s) ($(field "$log" min_s) - $(field "$log" max_s))" \
                "$(field "$log" taken_median_s) (max $(field "$log" taken_max_s))" "$(field "$log" closed) of $n" \
                "$(field "$log" gone_median_s) ($(field "$log" gone_max_s)), $(field "$log" lingering)"
        else
            row '  %-6s failed (see %s)\n' "$n" "$log"
        fi
        stop
    done
fi

echo
echo "== figures ($(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src libs host || echo ', with local changes'), $(date -u +%FT%TZ), load average $(cut -d' ' -f1-3 /proc/loadavg))"
cat "$table"
