#!/usr/bin/env bash
# Runs a GUI test program in an X server of its own, so parallel test programs never share
# pointer or focus. Test discovery (--gtest_list_tests) runs without a display.
# QD_XVFB_SCREEN sets the screen's size (default 1280x1024x24).
for a in "$@"; do
    if [[ "$a" == --gtest_list_tests ]]; then exec "$@"; fi
done
exec 3>&1
tmp=$(mktemp -d)
Xvfb -displayfd 5 -screen 0 "${QD_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 5>"$tmp/display" 2>/dev/null &
xpid=$!
for _ in $(seq 1 100); do
    [[ -s "$tmp/display" ]] && break
    sleep 0.05
done
display=$(head -n1 "$tmp/display")
if [[ -z "$display" ]]; then echo "Xvfb did not start" >&2; kill $xpid 2>/dev/null; exit 1; fi
export DISPLAY=":$display"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
"$@"
rc=$?
kill $xpid 2>/dev/null
wait $xpid 2>/dev/null
rm -rf "$tmp"
exit $rc
