#!/bin/sh
# Runs a command on a private session bus that has a Secret Service of its
# own: gnome-keyring-daemon (secrets component) whose keyring lives in a
# temporary folder, unlocked with a random password of this run. Without
# dbus-run-session the command runs as it is, and the tests that need the bus
# skip themselves.
set -u
if ! command -v dbus-run-session >/dev/null 2>&1; then
    exec "$@"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/account-bus.XXXXXX") || exec "$@"
mkdir -m 700 "$scratch/data" "$scratch/runtime"
SCRATCH="$scratch" dbus-run-session -- sh -c '
    if command -v gnome-keyring-daemon >/dev/null 2>&1; then
        od -An -N16 -tx1 /dev/urandom | tr -d " \n" |
            XDG_DATA_HOME="$SCRATCH/data" XDG_RUNTIME_DIR="$SCRATCH/runtime" \
            gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    fi
    unset SCRATCH
    exec "$@"' sh "$@"
status=$?
rm -rf "$scratch"
exit $status
