#!/bin/bash
# Run by scripts/test-hosts as its test user: logs in to both sshd servers with the ssh client
# alone (the password from an askpass helper) and checks what the harness promises the tests.
set -uo pipefail

# shellcheck source-path=SCRIPTDIR source=checks.sh
source "${BASH_SOURCE[0]%/*}/checks.sh"

command -v ssh >/dev/null || cannot_run "ssh not found"
user=$DRELM_SSH_USER

check "runs as the test user" test "$(id -un)" = "$user" -a "$(id -u)" != 0
check "password file is the test user's, mode 600" \
  test "$(stat -c '%a %U' "$DRELM_SSH_PASSWORD_FILE")" = "600 $user" -a -s "$DRELM_SSH_PASSWORD_FILE"
check "$HOME/.ssh/known_hosts exists and is empty" test -f ~/.ssh/known_hosts -a ! -s ~/.ssh/known_hosts
check "resolver is loopback only" test "$(cat /etc/resolv.conf)" = "nameserver 127.0.0.1"

only_loopback_routes() {
  local family routes
  for family in -4 -6; do
    routes=$(ip "$family" -o route show table all) || return 1
    [[ -n $routes ]] || return 1
    if grep -v ' dev lo ' <<<"$routes"; then
      return 1
    fi
  done
}
check "every route is on lo" only_loopback_routes
check "only lo exists" test "$(ip -o link show | awk -F': ' '{print $2}')" = lo
# Route look-ups only: nothing is sent.
check "no route to an outside IPv4 address" bash -c '! ip route get 192.0.2.1 2>/dev/null'
check "no route to an outside IPv6 address" bash -c '! ip -6 route get 2001:db8::1 2>/dev/null'

# The askpass helper notes each prompt and answers with the file in ASKPASS_PASSWORD_FILE.
askpass=$TMPDIR/askpass
cat >"$askpass" <<'EOF'
#!/bin/sh
printf '%s\n' "$1" >>"$ASKPASS_PROMPTS"
exec cat "$ASKPASS_PASSWORD_FILE"
EOF
chmod 700 "$askpass"
wrong=$TMPDIR/wrong-password
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$wrong"
prompts=$TMPDIR/prompts
output=$TMPDIR/output

login() {  # host, method, password file, known hosts (accept-new | installed), tty (tty | -)
  local known=(-o StrictHostKeyChecking=yes -o "UserKnownHostsFile=$DRELM_SSH_KNOWN_HOSTS")
  if [[ $4 == accept-new ]]; then
    rm -f "$TMPDIR/known_hosts"
    known=(-o StrictHostKeyChecking=accept-new -o "UserKnownHostsFile=$TMPDIR/known_hosts")
  fi
  local tty=()
  [[ $5 == tty ]] && tty=(-tt)
  : >"$prompts"
  SSH_ASKPASS=$askpass SSH_ASKPASS_REQUIRE=force ASKPASS_PROMPTS=$prompts ASKPASS_PASSWORD_FILE=$3 \
    timeout 60 ssh -F none "${known[@]}" "${tty[@]}" -o ConnectTimeout=10 -o LogLevel=ERROR \
    -o PubkeyAuthentication=no -o "PreferredAuthentications=$2" -o NumberOfPasswordPrompts=1 \
    "$user@$1" echo ok >"$output" 2>&1 </dev/null
}

# What the servers ask: the prompts are the system's own.
declare -A prompt=(
  [password]="$user@127.0.0.1's password: "
  [keyboard-interactive]="($user@127.0.0.2) Password: "
)
# host | method | password | known hosts | tty | expected: ok, wrong (asked, refused), unoffered
cases=(
  "$DRELM_SSH_HOST|password|right|accept-new|-|ok"
  "$DRELM_SSH_HOST|password|right|installed|-|ok"
  "$DRELM_SSH_HOST|password|right|installed|tty|ok"
  "$DRELM_SSH_HOST|password|wrong|installed|-|wrong"
  "$DRELM_SSH_HOST|keyboard-interactive|right|installed|-|unoffered"
  "$DRELM_SSH_KBD_HOST|keyboard-interactive|right|accept-new|-|ok"
  "$DRELM_SSH_KBD_HOST|keyboard-interactive|right|installed|-|ok"
  "$DRELM_SSH_KBD_HOST|keyboard-interactive|right|installed|tty|ok"
  "$DRELM_SSH_KBD_HOST|keyboard-interactive|wrong|installed|-|wrong"
  "$DRELM_SSH_KBD_HOST|password|right|installed|-|unoffered"
)
for row in "${cases[@]}"; do
  IFS='|' read -r host method password known tty expected <<<"$row"
  file=$DRELM_SSH_PASSWORD_FILE
  [[ $password == wrong ]] && file=$wrong
  status=0
  login "$host" "$method" "$file" "$known" "$tty" || status=$?
  what="$method login to $host ($password password, $known host key, tty $tty)"
  case $expected in
    ok)
      check "$what: prints ok" test "$status $(tr -d '\r' <"$output")" = "0 ok"
      check "$what: asked once, as the server does" test "$(cat "$prompts")" = "${prompt[$method]}"
      ;;
    wrong)
      check "$what: refused" test "$status" = 255 -a "$(grep -c '^ok' "$output")" = 0
      check "$what: asked once" test "$(cat "$prompts")" = "${prompt[$method]}"
      ;;
    unoffered)
      check "$what: refused without asking" test "$status" = 255 -a ! -s "$prompts"
      ;;
  esac
  if [[ $status != 0 && $expected == ok ]]; then
    cat "$output" >&2
  fi
done

# --hosts: every address is a host of its own that lets the user in; the next one refuses.
if [[ -n ${DRELM_SSH_HOSTS-} ]]; then
  read -ra many <<<"$DRELM_SSH_HOSTS"
  check "the hosts are 127.0.0.10 and on" test "${many[0]}" = 127.0.0.10
  for host in "${many[@]}"; do
    login "$host" password "$DRELM_SSH_PASSWORD_FILE" installed - >/dev/null
    check "password login to $host: prints ok" test "$(tr -d '\r' <"$output")" = ok
  done
  last=${many[-1]}
  check "127.0.0.$((${last##*.} + 1)) refuses connections" \
    bash -c '! timeout 10 bash -c "exec 3<>/dev/tcp/$1/22" 2>/dev/null' - "127.0.0.$((${last##*.} + 1))"
  check "$DRELM_SSH_HOSTS_LOG records every login" \
    test "$(grep -c "Accepted password for $user from" "$DRELM_SSH_HOSTS_LOG")" = "${#many[@]}"
fi

logs=("$DRELM_SSH_LOG" "$DRELM_SSH_KBD_LOG")
# Both servers see the client come from 127.0.0.1.
log_lines=(
  "$DRELM_SSH_LOG|Accepted password for $user from 127.0.0.1 "
  "$DRELM_SSH_LOG|Failed password for $user from 127.0.0.1 "
  "$DRELM_SSH_KBD_LOG|Accepted keyboard-interactive/pam for $user from 127.0.0.1 "
  "$DRELM_SSH_KBD_LOG|Failed keyboard-interactive/pam for $user from 127.0.0.1 "
)
for row in "${log_lines[@]}"; do
  check "${row%%|*} records \"${row#*|}\"" grep -qF -- "${row#*|}" "${row%%|*}"
done
check "no password in the sshd logs" bash -c '! grep -qF -f "$1" -f "$2" -- "${@:3}"' - \
  "$DRELM_SSH_PASSWORD_FILE" "$wrong" "${logs[@]}"

((failures == 0))
