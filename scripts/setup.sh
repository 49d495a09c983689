#!/bin/sh
# Installs the Debian packages that xbrikko needs, when missing.
#   scripts/setup.sh run      building and playing the game
#   scripts/setup.sh package  that, and what builds the Debian package (make deb)
#   scripts/setup.sh test     that, and everything the test suite uses (the default)
#   scripts/setup.sh bench    that, and what the benchmarks compare the game with
# Each set takes in the ones above it; add a package to the first set that needs it.
set -e

# The compiler, CMake and the sound libraries' headers (libasound and libpulse are
# loaded at the first tone, never linked).
run_packages="g++ make cmake pkg-config libasound2-dev libpulse-dev"

# dpkg-buildflags, which gives the hardening flags of the installed and packaged
# game, and dpkg-shlibdeps, which finds the libraries the package depends on.
package_packages="dpkg-dev"

# GoogleTest and libvterm for the tests and the pseudo-terminal harness; clang and
# its runtime for the fuzzers (libFuzzer with the sanitizers); man-db and groff
# check the manual page; lintian, hardening-check (devscripts), desktop-file-validate
# (desktop-file-utils) and appstreamcli (appstream) check the Debian package and its
# desktop files; faketime stops the game's clock for make screenshots, and
# rsvg-convert (librsvg2-bin) draws the icon's PNG for make icon; clang-format keeps
# the sources in one style (make format, make format-check) and clang-tidy checks
# them (make tidy); pulseaudio,
# pulseaudio-utils and libasound2-plugins make the private PulseAudio server that
# the speaker tests play into and record, and pipewire-bin, wireplumber and
# dbus-daemon the private PipeWire one. Installing wireplumber enables PipeWire's
# user services for every user; in a desktop session that runs PulseAudio,
# WirePlumber does not take a sound card that PulseAudio has reserved.
# pipewire-pulse and pipewire-alsa are left out on purpose: the first would let
# PipeWire take PulseAudio's place in the next desktop session, the second removes
# pulseaudio and sends every program's ALSA sound to PipeWire.
test_packages="libgtest-dev libvterm-dev clang libclang-rt-14-dev man-db groff-base clang-format-14 clang-tidy
    lintian devscripts desktop-file-utils appstream faketime librsvg2-bin
    pulseaudio pulseaudio-utils libasound2-plugins pipewire-bin wireplumber dbus-daemon"

# The other falling-block games that the benchmarks measure beside xbrikko.
bench_packages="bastet vitetris tint petris"

set_name=${1:-test}
case "$set_name" in
run) packages="$run_packages" ;;
package) packages="$run_packages $package_packages" ;;
test) packages="$run_packages $package_packages $test_packages" ;;
bench) packages="$run_packages $package_packages $test_packages $bench_packages" ;;
*)
    echo "usage: scripts/setup.sh [run|package|test|bench]" >&2
    exit 2
    ;;
esac

missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
# Waits for another package manager that holds the lock instead of failing at once.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $missing
