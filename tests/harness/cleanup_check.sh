#!/bin/bash
# Runs scripts/test-hosts and scripts/with-keyring to completion, into failure, into a timeout
# and into SIGTERM, and checks that nothing of each run is left behind: namespace, user,
# directory, processes, and that the system's login records hold nothing of its user (the
# run keeps its records under its own /var/log and /run). Only what this run made is looked
# at: other runs on the machine may log in meanwhile.
#   cleanup_check.sh SCRIPTS_DIR HARNESS_DIR
set -uo pipefail

scripts=$1
harness=$2

# shellcheck source-path=SCRIPTDIR source=checks.sh
source "${BASH_SOURCE[0]%/*}/checks.sh"

((EUID == 0)) || cannot_run "test-hosts needs root"

# The system's login records of the run's user: utmp-format entries under its (unique)
# name, and a lastlog entry for its uid written since the check began.
started=$(date +%s)
records_of() {  # user, uid
  local user=$1 uid=$2 file time
  for file in /var/log/wtmp /var/log/btmp /run/utmp; do
    [[ -s $file ]] && utmpdump "$file" 2>/dev/null | grep -F -- "$user"
  done
  if [[ -s /var/log/lastlog ]]; then
    time=$(od -An -tu4 -j $((uid * 292)) -N4 /var/log/lastlog 2>/dev/null | tr -d ' ')
    [[ -n $time ]] && ((time >= started)) && echo "lastlog entry for uid $uid at $time"
  fi
  return 0
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Processes of the run still alive: those it named, those whose command line holds its
# directory (the servers) and those of its user while no other run has been given the uid.
# Read with builtins only, so that no process of this check matches itself.
leftovers() {  # directory, uid or -, pid...
  local dir=$1 uid=$2 proc key value
  local -a words
  shift 2
  for proc in "$@"; do
    [[ -e /proc/$proc ]] && echo "$proc"
  done
  for proc in /proc/[0-9]*; do
    mapfile -d '' words 2>/dev/null <"$proc/cmdline" || continue
    if [[ ${words[*]-} == *"$dir"* ]]; then
      echo "${proc#/proc/}"
    elif [[ $uid != - ]]; then
      while read -r key value _; do
        [[ $key == Uid: && $value == "$uid" ]] && echo "${proc#/proc/}"
      done 2>/dev/null <"$proc/status"
    fi
  done
}

describe() {  # pid...
  local pid
  for pid in "$@"; do
    echo "left: $pid $(grep -E '^(Name|State|PPid|Uid):' "/proc/$pid/status" 2>/dev/null | tr -s '\t\n' '  ')"
  done >&2
}

report="$harness/report_run.sh"
copies="--copy $harness/test_hosts_smoke.sh --copy $harness/checks.sh --copy $report"
# A child of the command that holds the run's directory in its command line.
child='sh -c "sleep 300; :" "child-of-$XDG_RUNTIME_DIR"'
# name | expected status | signal to send once running | command
scenarios=(
  "test-hosts, command succeeds|0|-|$scripts/test-hosts $copies -- sh -c './report_run.sh; exec ./test_hosts_smoke.sh >/dev/null'"
  "test-hosts, command fails|3|-|$scripts/test-hosts $copies -- sh -c './report_run.sh; exit 3'"
  "test-hosts, command times out|124|-|$scripts/test-hosts $copies --timeout 2 -- sh -c './report_run.sh; exec sleep 300'"
  "test-hosts --keyring, SIGTERM|143|TERM|exec $scripts/test-hosts $copies --keyring -- sh -c './report_run.sh; $child & exec sleep 300'"
  "with-keyring, command fails, stdin passed on|5|-|echo through | $scripts/with-keyring sh -c '$report; read -r line; test \"\$line\" = through && exit 5'"
  "with-keyring, SIGTERM|143|TERM|exec $scripts/with-keyring sh -c '$report; $child & exec sleep 300'"
)
for row in "${scenarios[@]}"; do
  IFS='|' read -r name expected signal command <<<"$row"
  out=$work/out
  : >"$out"
  bash -c "$command" >"$out" 2>"$work/err" &
  pid=$!
  if [[ $signal != - ]]; then
    for ((i = 0; i < 600; i++)); do
      grep -q '^run: ' "$out" && break
      sleep 0.05
    done
    kill -s "$signal" "$pid"
  fi
  status=0
  wait "$pid" || status=$?
  if ((status == 77)); then
    cat "$work/err" >&2
    exit 77
  fi
  check "$name: exit status $expected" test "$status" = "$expected" || cat "$work/err" >&2
  read -r _ user uid dir pids < <(grep '^run: ' "$out")
  if [[ -z ${dir-} ]]; then
    check "$name: the command reported its run" false
    continue
  fi
  check "$name: directory $dir removed" test ! -e "$dir"
  owner=-
  if [[ $user == drelm-e2e-* ]]; then
    getent passwd "$uid" >/dev/null || owner=$uid
    check "$name: user $user removed" bash -c '! getent passwd "$1" && ! getent group "$1" && ! grep -qs "^$1:" /etc/subuid /etc/subgid' - "$user"
    check "$name: namespace $user removed" bash -c '! ip netns list | grep -qw -- "$1"' - "$user"
    records=$(records_of "$user" "$uid")
    check "$name: the system's login records hold nothing of $user" test -z "$records" || echo "$records" >&2
  fi
  # shellcheck disable=SC2086  # lists of pids
  {
    left=$(leftovers "$dir" "$owner" $pids)
    check "$name: no process left" test -z "$left" || describe $left
  }
  if ((expected != 0)) && [[ $command == *test-hosts* ]]; then
    check "$name: the sshd log tails are shown" grep -q 'tail of the password sshd log' "$work/err"
  fi
done

((failures == 0))
