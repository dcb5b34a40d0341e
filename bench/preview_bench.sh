#!/usr/bin/env bash
# Runs preview_bench (or any program given) in an X server of its own, with a private TMPDIR
# for the wizard's work folder:  bench/preview_bench.sh build/bench/preview_bench road DOC.odt 9
tmp=$(mktemp -d)
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$tmp/display" 2>/dev/null &
xpid=$!
for _ in $(seq 1 100); do
    [[ -s "$tmp/display" ]] && break
    sleep 0.05
done
display=$(head -n1 "$tmp/display")
if [[ -z "$display" ]]; then echo "Xvfb did not start" >&2; kill $xpid; rm -rf "$tmp"; exit 2; fi
mkdir -m 700 "$tmp/work"
DISPLAY=":$display" NO_AT_BRIDGE=1 GDK_BACKEND=x11 TMPDIR="$tmp/work" "$@"
rc=$?
kill $xpid 2>/dev/null
wait $xpid 2>/dev/null
rm -rf "$tmp"
exit $rc
