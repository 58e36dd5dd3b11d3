#!/bin/bash
# Runs remote_share_bench inside the test harness (as root, through scripts/test-hosts) with
# 32 password-login hosts, taking drelm-probe from beside it along.
#   bench/remote_share_hosts.sh BUILD_DIR/bin/remote_share_bench
set -euo pipefail
(($# == 1)) || { echo "usage: bench/remote_share_hosts.sh PATH/TO/remote_share_bench" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$(readlink -f "$1")
probe=${bench%/*}/drelm-probe
lib=
for file in "${bench%/*}"/../lib/libdrelmutil.so.*; do
  [[ $file =~ \.so\.[0-9]+$ ]] && lib=$file  # the name the binaries ask for
done
[[ -n $lib && -x $probe ]] || { echo "remote_share_hosts: no libdrelmutil or drelm-probe beside $bench" >&2; exit 1; }
# The servers' logs are shown only when the run fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$root/scripts/test-hosts" --hosts 32 --timeout 600 --copy-to bin "$bench" --copy-to bin "$probe" \
  --copy-to lib "$lib" -- "bin/${bench##*/}" 2>"$log" || status=$?
if ((status != 0)); then
  tail -n 40 "$log" >&2
fi
exit "$status"
