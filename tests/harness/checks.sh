# shellcheck shell=bash
# Shared by the harness check scripts: named checks that count failures, and the skip.

failures=0

check() {  # description, command...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
    return 1
  fi
}

cannot_run() {  # why
  echo "${0##*/}: cannot run here: $1" >&2
  if [[ ${DRELM_REQUIRE_E2E-} == 1 ]]; then
    exit 1
  fi
  exit 77
}
