#!/bin/bash
# Run inside scripts/with-keyring: a secret-tool store / lookup / clear round trip against the
# private keyring, and checks that the keyring is the private one.
set -uo pipefail

# shellcheck source-path=SCRIPTDIR source=checks.sh
source "${BASH_SOURCE[0]%/*}/checks.sh"

command -v secret-tool >/dev/null || cannot_run "secret-tool not found"

check "XDG_RUNTIME_DIR is private" test "$(stat -c '%a %u' "$XDG_RUNTIME_DIR")" = "700 $(id -u)"
check "the bus is in XDG_RUNTIME_DIR" test "$DBUS_SESSION_BUS_ADDRESS" = "unix:path=$XDG_RUNTIME_DIR/bus"

attribute=(drelm-harness-smoke "run-$$")
lookup() {
  secret-tool lookup "${attribute[@]}"
}
absent() {
  test "$(lookup; echo "status $?")" = "status 1"
}
store() {  # secret
  printf '%s' "$1" | secret-tool store --label="DrelmUtil harness smoke" "${attribute[@]}"
}

check "nothing stored before" absent
first='first secret: späce, "quotes" & ;'
check "store" store "$first"
check "lookup gives it back" test "$(lookup)" = "$first"
check "a second store replaces it" store second
check "lookup gives the second" test "$(lookup)" = second
check "the keyring file is in the private HOME" test -s "$HOME/.local/share/keyrings/login.keyring"
check "clear" secret-tool clear "${attribute[@]}"
check "lookup after clear finds nothing" absent

((failures == 0))
