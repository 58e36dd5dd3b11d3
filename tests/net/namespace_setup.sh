#!/bin/bash
# Shapes the private network namespace of the net e2e tests (run as root by
# scripts/test-hosts --setup, inside the run's network and mount namespaces).
#   127.0.0.3              unreachable: connect fails at once with EHOSTUNREACH
#   127.0.0.2 port 9       SYNs dropped: a connection that never answers; one SYN
#                          retry, so a blocking connect gives up after about 3 s
#   drelm0                 this machine's own addresses 10.9.8.6, 10.9.8.7,
#                          fd00:9:8::6, fd00:9:8::7
#   /etc/hosts             reverse entries for the .7 addresses only
set -euo pipefail

if ! command -v nft >/dev/null || ! nft list tables >/dev/null 2>&1; then
  echo "namespace_setup: nftables does not work here (no nf_tables module?)" >&2
  exit 77
fi

ip route add unreachable 127.0.0.3/32 table local
nft -f - <<'NFT'
table inet drelm_net_e2e {
  chain output {
    type filter hook output priority filter; policy accept;
    ip daddr 127.0.0.2 tcp dport 9 drop
  }
}
NFT
sysctl -qw net.ipv4.tcp_syn_retries=1

ip link add drelm0 type bridge
for address in 10.9.8.7/24 10.9.8.6/24; do
  ip addr add "$address" dev drelm0
done
for address in fd00:9:8::7/64 fd00:9:8::6/64; do
  ip addr add "$address" dev drelm0 nodad
done
ip link set drelm0 up

# /run is the run's own tmpfs: the file goes with the namespace.
cat >/run/drelm-hosts <<'HOSTS'
127.0.0.1 localhost
10.9.8.7 own-v4.drelm.test
fd00:9:8::7 own-v6.drelm.test
HOSTS
chmod 644 /run/drelm-hosts
mount --bind /run/drelm-hosts /etc/hosts

ip route show table local | grep unreachable
nft list ruleset
ip -brief addr show dev drelm0
