#!/bin/bash
# The time limit of CServerAccessChecker::checkHost against a destination that
# never answers: that takes the packet filter of the net e2e namespace, so the
# benchmark runs inside it (as root, through scripts/test-hosts).
#   bench/net_time_limit.sh BUILD_DIR/bin/net_check_bench
set -euo pipefail
(($# == 1)) || { echo "usage: bench/net_time_limit.sh PATH/TO/net_check_bench" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$(readlink -f "$1")
lib=
for file in "${bench%/*}"/../lib/libdrelmutil.so.*; do
  [[ $file =~ \.so\.[0-9]+$ ]] && lib=$file  # the name the binary asks for
done
[[ -n $lib ]] || { echo "net_time_limit: no libdrelmutil beside $bench" >&2; exit 1; }
# The namespace's set-up talks on stderr: shown only when the run fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$root/scripts/test-hosts" --no-ssh --timeout 120 --setup "$root/tests/net/namespace_setup.sh" \
  --copy-to bin "$bench" --copy-to lib "$lib" -- "bin/${bench##*/}" --time-limit 2>"$log" || status=$?
if ((status != 0)); then
  cat "$log" >&2
fi
exit "$status"
