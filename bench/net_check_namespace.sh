#!/bin/bash
# Runs net_check_bench inside the private network namespace of the net e2e tests
# (as root, through scripts/test-hosts): its rates are measured there, away from
# the host's traffic and filters, and its time limit needs the namespace's packet
# filter, which drops the SYNs to 127.0.0.2 port 9.
#   bench/net_check_namespace.sh BUILD_DIR/bin/net_check_bench [BENCHMARK FLAGS...]
set -euo pipefail
(($# >= 1)) || { echo "usage: bench/net_check_namespace.sh PATH/TO/net_check_bench [FLAGS...]" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$(readlink -f "$1")
shift
lib=
for file in "${bench%/*}"/../lib/libdrelmutil.so.*; do
  [[ $file =~ \.so\.[0-9]+$ ]] && lib=$file  # the name the binary asks for
done
[[ -n $lib ]] || { echo "net_check_namespace: no libdrelmutil beside $bench" >&2; exit 1; }
# The namespace's set-up talks on stderr: shown only when the run fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$root/scripts/test-hosts" --no-ssh --timeout 300 --setup "$root/tests/net/namespace_setup.sh" \
  --copy-to bin "$bench" --copy-to lib "$lib" -- "bin/${bench##*/}" --in-namespace "$@" 2>"$log" || status=$?
if ((status != 0)); then
  cat "$log" >&2
fi
exit "$status"
