#!/usr/bin/env bash
# Builds the benchmarks and the programs (Release, no sanitizers) and runs every
# benchmark; the programs' own one runs on a virtual X display (Xvfb) inside a
# private session bus with its own Secret Service. Each benchmark prints
# "figure NAME VALUE target OP TARGET PASS|MISS|NOISY" lines, each after a
# "control NAME ..." line (the baseline against itself), and "skip NAME REASON"
# for what this machine cannot measure. The script prints them all together at
# the end and fails when a figure is a MISS (or a benchmark fails); NOISY
# figures (control outside ±3 %) and skipped ones are listed, not failed.
# Never part of the test run.
# Usage: scripts/bench.sh [build-dir]   (JOBS sets the build's parallel jobs; 4 by default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/bench"}

"$root/scripts/install-dependencies.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_BUILD_BENCH=ON \
  -DTARVOLIN_SANITIZE=OFF -DTARVOLIN_BUILD_TESTS=OFF -DTARVOLIN_BUILD_APP=ON >/dev/null
cmake --build "$build" -j"${JOBS:-4}"

log=$(mktemp)
scratch=$(mktemp -d)
xvfb=
cleanup() {
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$log" "$scratch"
}
trap cleanup EXIT
status=0
started=$(date +%s)
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$log"

# Runs one benchmark; one that ends in failure without a MISS of its own failed for another reason.
run() {
  local program=$1
  shift
  echo "== $program"
  if ! "$@" | tee "$scratch/output"; then
    status=1
    grep -q '^figure .* MISS$' "$scratch/output" || echo "bench.sh: $program failed" | tee -a "$scratch/output"
  fi
  cat "$scratch/output" >>"$log"
}

for program in connection_bench drive_enumeration_bench drive_mount_bench drive_save_bench transfer_upload_bench; do
  if [[ -x "$build/bench/$program" ]]; then
    run "$program" "$build/bench/$program"
  else
    echo "skip $program not built here (no FUSE development files?)" | tee -a "$log"
  fi
done

# The programs: a display of their own, a private bus with a Secret Service, the local service.
if [[ ! -x "$build/bench/program_bench" ]]; then
  echo "skip program_bench not built here (no application or no xcb)" | tee -a "$log"
elif ! command -v Xvfb >/dev/null; then
  echo "skip program_bench no Xvfb here" | tee -a "$log"
else
  exec 3>"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 1 100); do
    [[ -s "$scratch/display" ]] && break
    sleep 0.1
  done
  if [[ -s "$scratch/display" ]]; then
    run program_bench env DISPLAY=":$(cat "$scratch/display")" "$root/tests/account/with-secret-service.sh" \
      "$build/bench/program_bench" "$build/Tarvolin/Shell/tarvolin" "$build/tools/tarvolin-local-service"
  else
    echo "skip program_bench Xvfb did not start" | tee -a "$log"
  fi
fi

echo "== figures (ran $(($(date +%s) - started)) s; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
grep -E '^(control|figure|skip) ' "$log" || true
echo "== summary"
for verdict in PASS MISS NOISY; do
  echo "$verdict: $(grep -c "^figure .* $verdict$" "$log" || true)"
done
echo "skipped: $(grep -c '^skip ' "$log" || true)"
if grep -q '^figure .* NOISY$' "$log"; then
  echo "NOISY figures (their control was outside ±3 %, so they are neither a pass nor a miss):"
  grep '^figure .* NOISY$' "$log" | cut -d' ' -f2 | sed 's/^/  /'
fi
if grep -q '^figure .* MISS$' "$log"; then status=1; fi
exit $status
