#!/usr/bin/env bash
# The benchmark's dumps are ones users could have: velc_bench, on small
# dumps and the test cluster, has velcagent convert each dump it writes
# (the scan's many tables, the narrow rows, the Data Pump rows), and a row
# whose conversion does not end with exit 0 fails velc_bench.
# VELC_BENCH, VELCAGENT and VELC_PG_STATE (the test cluster's state file)
# name what it runs.
set -uo pipefail
state=${VELC_PG_STATE:-}
if [ -z "$state" ] || [ ! -f "$state" ]; then
    echo "FAILED: VELC_PG_STATE names no test cluster's state file" >&2
    exit 1
fi
key() { sed -n "s/^$1=//p" "$state"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/out"
status=0
"$VELC_BENCH" --size-mb=3 --rows=2000 --repeat=1 --dir="$work" --host="$(key socket_dir)" --port="$(key port)" \
    --user="$(key user)" --velcagent="$VELCAGENT" --psql="$(command -v psql)" \
    scan_convert convert pump_convert >"$out" 2>&1 || status=$?
cat "$out"
failures=0
[ "$status" -eq 0 ] || { echo "FAILED: velc_bench ended with $status" >&2; failures=1; }
for row in scan_convert convert pump_convert; do
    grep -q "^$row " "$out" || { echo "FAILED: no row $row" >&2; failures=1; }
done
grep -q "^scan_convert .*exit 0" "$out" || { echo "FAILED: the scan's dump did not convert whole" >&2; failures=1; }
exit "$failures"
