#!/bin/sh
# Runs a command on a private session bus that has a Secret Service of its
# own: gnome-keyring-daemon (secrets component) whose keyring lives in a
# temporary folder, unlocked with a random password of this run, which the
# command finds in TARVOLIN_TEST_KEYRING_PASSWORD (to unlock the keyring again
# after locking it). The bus starts without a display, so an unlock prompt is
# never shown on the desktop running the tests: it is dismissed at once.
# Without dbus-run-session the command runs as it is, and the tests that need
# the bus skip themselves.
set -u
if ! command -v dbus-run-session >/dev/null 2>&1; then
    exec "$@"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/account-bus.XXXXXX") || exec "$@"
mkdir -m 700 "$scratch/data" "$scratch/runtime"
SCRATCH="$scratch" KEPT_DISPLAY="${DISPLAY-}" KEPT_WAYLAND_DISPLAY="${WAYLAND_DISPLAY-}" \
    env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- sh -c '
    if command -v gnome-keyring-daemon >/dev/null 2>&1; then
        TARVOLIN_TEST_KEYRING_PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d " \n")
        export TARVOLIN_TEST_KEYRING_PASSWORD
        printf %s "$TARVOLIN_TEST_KEYRING_PASSWORD" |
            XDG_DATA_HOME="$SCRATCH/data" XDG_RUNTIME_DIR="$SCRATCH/runtime" \
            gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    fi
    [ -n "$KEPT_DISPLAY" ] && export DISPLAY="$KEPT_DISPLAY"
    [ -n "$KEPT_WAYLAND_DISPLAY" ] && export WAYLAND_DISPLAY="$KEPT_WAYLAND_DISPLAY"
    unset SCRATCH KEPT_DISPLAY KEPT_WAYLAND_DISPLAY
    exec "$@"' sh "$@"
status=$?
rm -rf "$scratch"
exit $status
