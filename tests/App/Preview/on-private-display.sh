#!/bin/sh
# Runs a command on an X server of its own: Xvfb on the first free display (the server itself
# names it, through -displayfd), one 24-bit screen, ended after the command. Without Xvfb the
# run is skipped (77), or fails in CI (CI=true).
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "on-private-display: Xvfb is not installed" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
# The server writes its display number once it accepts clients (or ends without it).
read -r display <"$dir/display"
if [ -z "$display" ]; then
    echo "on-private-display: Xvfb did not start" >&2
    cat "$dir/log" >&2
    exit 1
fi
DISPLAY=":$display" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
