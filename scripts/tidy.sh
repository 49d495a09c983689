#!/bin/sh
# Runs clang-tidy with the checks of .clang-tidy over every C++ source of the game,
# its tests, tools, fuzzers and benchmarks, JOBS at a time, with the compile
# commands of the build folder BUILD_DIR. The fuzzers, which only the fuzzing build
# compiles, take the commands of their nearest neighbour. Prints the findings and
# fails when there is any.
#
#   scripts/tidy.sh BUILD_DIR JOBS
set -u
cd "$(dirname "$0")/.."
build=$1
jobs=$2
clang_tidy=${CLANG_TIDY:-clang-tidy-14}

if [ ! -f "$build/compile_commands.json" ]; then
    echo "scripts/tidy.sh: no $build/compile_commands.json; configure the build first" >&2
    exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
find src tests tools fuzz bench -name '*.cpp' | sort |
    xargs -P "$jobs" -n 1 "$clang_tidy" -p "$build" --quiet >"$log" 2>&1
status=$?
# clang-tidy counts the warnings it kept quiet (those in system headers); only
# the findings are shown.
grep -v -e '^[0-9]* warnings\{0,1\} generated\.$' "$log"
if [ "$status" -ne 0 ]; then
    echo "clang-tidy: findings above" >&2
    exit 1
fi
