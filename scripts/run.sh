#!/usr/bin/env bash
# Builds the application, the Drive host and the local service, then starts the
# tray application. When the build has no real service host (the placeholder
# "tarvolin.example", the default), it first starts the local service on this
# machine and points the application (and its Drive) at it. Ctrl+C stops both;
# a second Ctrl+C kills them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_BUILD_TESTS=OFF -DTARVOLIN_BUILD_BENCH=OFF
cmake --build build/app

app=build/app/Tarvolin/Shell/tarvolin
host=$(sed -n 's/^TARVOLIN_SERVICE_HOST:STRING=//p' build/app/CMakeCache.txt)
settings=${XDG_CONFIG_HOME:-$HOME/.config}/Tarvolin/settings.json
if [[ "$host" != "tarvolin.example" ]]; then
  # A root left by an earlier run on the local service no longer applies.
  [[ -f "$settings" ]] && build/app/tools/tarvolin-local-service --forget-in "$settings"
  exec "$app" "$@"
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "run.sh: no graphical session (DISPLAY or WAYLAND_DISPLAY) to show the application on." >&2
  exit 1
fi

state=${XDG_STATE_HOME:-$HOME/.local/state}/tarvolin-local-service
mkdir -p "$state" "$(dirname "$settings")"
rm -f "$state/api-root"
build/app/tools/tarvolin-local-service --state "$state" --app-settings "$settings" &
service=$!
for _ in $(seq 1 100); do
  [[ -s "$state/api-root" ]] && break
  kill -0 "$service" 2>/dev/null || { echo "run.sh: the local service did not start." >&2; exit 1; }
  sleep 0.1
done
echo "run.sh: tarvolin runs on the local service $(cat "$state/api-root"); linking is approved by itself after a few seconds. Ctrl+C stops both."

"$app" "$@" &
tray=$!
stopping=0
stop() {
  if ((stopping)); then
    kill -KILL "$tray" "$service" 2>/dev/null || true
    exit 130
  fi
  stopping=1
  kill -TERM "$tray" "$service" 2>/dev/null || true
}
trap stop INT TERM
status=0
while kill -0 "$tray" 2>/dev/null; do
  wait "$tray" || status=$?
done
kill -TERM "$service" 2>/dev/null || true
wait "$service" 2>/dev/null || true
exit "$status"
