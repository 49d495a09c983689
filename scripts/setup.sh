#!/bin/sh
# Installs the Debian packages that building and testing xbrikko need, when missing.
set -e
# clang and its runtime build the fuzzers (libFuzzer with the sanitizers).
# pulseaudio, pulseaudio-utils and libasound2-plugins are for the tests only (a
# private sound server that the speaker tests play into and record); the game
# itself needs none of them.
packages="g++ make cmake pkg-config libasound2-dev libgtest-dev libvterm-dev clang libclang-rt-14-dev pulseaudio pulseaudio-utils libasound2-plugins"
missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
