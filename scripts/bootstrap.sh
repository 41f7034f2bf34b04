#!/bin/sh
# Installs the build and test tools that are missing, from Debian's packages.
# Usage: scripts/bootstrap.sh [extra Debian packages...]
set -eu

missing=""
need() { # need PACKAGE CHECK...
    package=$1; shift
    if ! "$@" >/dev/null 2>&1; then missing="$missing $package"; fi
}
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

need cmake command -v cmake
need g++ command -v g++
need ninja-build command -v ninja
need pkg-config command -v pkg-config
need shellcheck command -v shellcheck
need libgtest-dev have_package libgtest-dev
need libcli11-dev have_package libcli11-dev
need nlohmann-json3-dev have_package nlohmann-json3-dev
need libbenchmark-dev have_package libbenchmark-dev
need libssl-dev have_package libssl-dev
for package in "$@"; do
    need "$package" have_package "$package"
done

[ -z "$missing" ] && exit 0
if ! command -v apt-get >/dev/null 2>&1; then
    echo "bootstrap: please install:$missing" >&2
    exit 1
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "bootstrap: installing$missing" >&2
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
