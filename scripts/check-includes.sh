#!/bin/sh
# Checks that the game's folders include each other only downwards, in the order
#   shell > screens > scores > special > rules > sound > system
# (a folder may include its own headers and those of the folders after it), and
# that no folder but src/system includes a Linux header. The upward includes the
# game is built on are listed below by name; any other one fails the check, naming
# the file and the line.
set -e
cd "$(dirname "$0")/.."

# "file header": the intended upward includes, each with the reason it goes up.
allowed_upward="
src/rules/levels.cpp shell/keys.h
src/rules/rows.cpp special/special.h
src/screens/edit_field.cpp shell/keys.h
src/screens/game_over.cpp shell/keys.h
src/screens/title.cpp shell/keys.h
src/screens/title.cpp shell/shell.h
src/scores/high_scores.cpp shell/keys.h
src/scores/high_scores.cpp screens/screens.h
"
# Why each one goes up:
# - rules/levels.cpp: the level-up panel waits for a key by the key-taking rule.
# - rules/rows.cpp: landing hands a special piece to LandSpecialPiece, where the
#   special pieces take effect.
# - screens/*: the text entry field, the game over and the title read their keys
#   through the key reader; the title's exit dialog ends the program (EndProgram).
# - scores/high_scores.cpp: the name is typed in the screens' entry field, and the
#   table waits for a key.

linux_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*<\(unistd\.h\|termios\.h\|signal\.h\|fcntl\.h\|pthread\.h\|poll\.h\|dlfcn\.h\|sys/\|alsa/\)'

rank() {
    case "$1" in
    shell) echo 7 ;;
    screens) echo 6 ;;
    scores) echo 5 ;;
    special) echo 4 ;;
    rules) echo 3 ;;
    sound) echo 2 ;;
    system) echo 1 ;;
    *) echo 0 ;;
    esac
}

failures=0
for file in $(find src -name '*.cpp' -o -name '*.h' | sort); do
    folder=$(echo "$file" | cut -d/ -f2)
    own=$(rank "$folder")
    if [ "$own" -eq 0 ]; then
        echo "$file: folder src/$folder has no place in the order" >&2
        failures=$((failures + 1))
        continue
    fi
    # Every "folder/header" include, as "line header".
    for entry in $(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
        sed 's/^\([0-9]*\):.*"\(.*\)".*/\1:\2/'); do
        line=${entry%%:*}
        header=${entry#*:}
        target=$(rank "${header%%/*}")
        if [ "$target" -gt "$own" ] && ! echo "$allowed_upward" | grep -qx "$file $header"; then
            echo "$file:$line: includes $header, which is above src/$folder" >&2
            failures=$((failures + 1))
        fi
    done
    if [ "$folder" != system ]; then
        for line in $(grep -n "$linux_include" "$file" | cut -d: -f1); do
            echo "$file:$line: includes a Linux header, which belongs in src/system" >&2
            failures=$((failures + 1))
        done
    fi
done

# A listed exception that no longer exists is stale: the list says what is true.
stale=$(echo "$allowed_upward" | while read -r file header; do
    [ -z "$file" ] && continue
    grep -q "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$header\"" "$file" 2>/dev/null ||
        echo "$file $header"
done)
if [ -n "$stale" ]; then
    echo "$stale" | sed 's/^/no longer included, remove from the list: /' >&2
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "include check: $failures problem(s) found" >&2
    exit 1
fi
