#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache sqlite3
  libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libspdlog-dev libfmt-dev libsecret-1-dev libglib2.0-dev
  uuid-dev libfuse3-dev fuse3 libsystemd-dev qt6-base-dev libxcb1-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev libbenchmark-dev
  qt6-svg-dev qt6-translations-l10n libicu-dev fonts-dejavu-core
  dbus gnome-keyring xdg-utils gvfs
  xvfb libxcb1-dev libxcb-xtest0-dev
)

# libFuzzer for scripts/fuzz.sh comes with clang's runtime package, when clang is here.
if clang_major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1) &&
   [[ -n "$clang_major" ]] && apt-cache show "libclang-rt-$clang_major-dev" >/dev/null 2>&1; then
  packages+=("libclang-rt-$clang_major-dev")
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_prefix=()
  [[ $(id -u) -eq 0 ]] || sudo_prefix=(sudo)
  # Another install running meanwhile (a second build) is waited for, not failed on.
  lock=(-o DPkg::Lock::Timeout=600)
  "${sudo_prefix[@]}" apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_prefix[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
