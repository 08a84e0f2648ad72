#!/usr/bin/env bash
# Inside the private session bus: start a Secret Service, then ctest.
set -euo pipefail
build_dir=$1

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
# An empty password unlocks a fresh login keyring; the daemon exits with the bus.
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets)" || true
  export GNOME_KEYRING_CONTROL
fi
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600
