#!/usr/bin/env bash
# drelm-probe's conventions: help on stdout with status 0, usage errors on stderr
# with status 2 and a reason, and each command's results.
#   command_line_check.sh PROBE
set -uo pipefail
probe=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0

# expect STATUS STDOUT-PATTERN STDERR-PATTERN -- ARGS...: the probe's status, and
# an extended regular expression each stream must match ('^$' for an empty one).
expect() {
    local status=$1 out=$2 err=$3
    shift 4
    "$probe" "$@" >out 2>err </dev/null
    local got=$? stdout stderr
    stdout=$(cat out; echo .) stderr=$(cat err; echo .)  # the dot keeps trailing line feeds
    if [[ $got != "$status" || ! ${stdout%.} =~ $out || ! ${stderr%.} =~ $err ]]; then
        echo "FAILED: drelm-probe $* (status $got, expected $status)"
        echo "  stdout: $(head -c 600 out)"
        echo "  stderr: $(head -c 600 err)"
        failures=$((failures + 1))
    fi
}

usage='Usage: drelm-probe'
help="$usage \[OPTIONS\] \[SUBCOMMAND\].*Subcommands:.*addr.*xml"
# Help and version
expect 0 "$help" '^$' -- help
expect 0 "$help" '^$' -- --help
expect 0 "$help" '^$' -- -h
expect 0 "$usage walk \[OPTIONS\] DIR" '^$' -- help walk
expect 0 '^drelm-probe 303\.0'$'\n''$' '^$' -- --version
expect 2 '^$' '^drelm-probe: unknown command "bogus"'$'\n'".*$help" -- bogus
for command in addr check exception host launch password run tour url version walk xml; do
    expect 0 "$usage $command " '^$' -- "$command" --help
done
expect 0 "$usage xml set-value \[OPTIONS\] FILE XPATH TEXT" '^$' -- xml set-value --help

# Usage errors name the command and the reason, and point to its help
expect 2 '^$' "^drelm-probe walk: DIR is required"$'\n'"Run 'drelm-probe walk --help' for its usage" -- walk
expect 2 '^$' '^drelm-probe xml get-value: FILE is required' -- xml get-value
expect 2 '^$' '^drelm-probe password: ACTION: bad not in \{set,get,remove\}' -- password bad admin a b
expect 2 '^$' '^drelm-probe run: --host requires --user' -- run --host h -- true
expect 2 '^$' '^drelm-probe run: --user requires --host' -- run --user u -- true
expect 2 '^$' '^drelm-probe url: --dir requires --file' -- url --dir x
expect 2 '^$' '^drelm-probe url: TEXT or --file is required' -- url
for limit in nan inf -inf 1e308 -1 5s; do
    expect 2 '^$' "^drelm-probe check: --timeout: expected a number of seconds from 0 to 86400, got $limit" \
        -- check tcp://127.0.0.1:9 --timeout "$limit"
done

# Errors of the library: the message, and a number only where it means something
expect 1 '^$' '^drelm-probe addr: the host www.example.com of tcp://www.example.com:80 is not numeric' \
    -- addr tcp://www.example.com:80
expect 1 '^$' '^drelm-probe check: the host localhost of tcp://localhost:9 is not numeric' \
    -- check tcp://localhost:9
expect 1 '^$' '^drelm-probe url: [^()]*'$'\n''$' -- url 'http://[x'
# A password in a URL never reaches a message
expect 1 '^$' '^drelm-probe addr: the host www.example.com of tcp://admin:\*\*\*@www.example.com:80 is not numeric' \
    -- addr tcp://admin:Pw-9z@www.example.com:80
expect 1 '^$' '^drelm-probe url: URL text "http://admin:\*\*\*@\[x" is malformed' -- url 'http://admin:Pw-9z@[x'

# Results
expect 0 '^bytes:  02 00 1F 40 0A 00 00 07( 00){8}'$'\n''url:    tcp://10.0.0.7:8000'$'\n''$' '^$' \
    -- addr tcp://10.0.0.7:8000
expect 0 $'host:   \\[::1\\]\nport:   8000\npath:   /x\n$' '^$' -- url 'tcp://[::1]:8000/x?q#f'
expect 0 $'path:   \\(none\\)\n$' '^$' -- url 'tcp://10.0.0.7:8000'
expect 0 "path:   $scratch/(\./)?a b#c"$'\n''$' '^$' -- url --file './a b#c'
expect 0 '^/'$'\n''$' 'ls ended with status 0' -- launch -- ls -d /
expect 3 '^$' 'sh ended with status 3' -- launch -- sh -c 'exit 3'
expect 2 '^$' 'launch: The following argument was not expected: -c' -- launch sh -c 'exit 3'
expect 127 '^$' '^drelm-probe launch: no-such-program-here: not found on PATH' -- launch no-such-program-here
# A host that ignores SIGCHLD (the kernel then reaps its children itself) still gets
# each command's own status; bash ignores it only in the program it execs.
ignoring_sigchld=$scratch/ignoring-sigchld
printf '#!/usr/bin/env bash\ntrap "" CHLD\nexec %q "$@"\n' "$probe" >"$ignoring_sigchld"
chmod +x "$ignoring_sigchld"
probe=$ignoring_sigchld expect 3 '^$' 'sh ended with status 3' -- launch -- sh -c 'exit 3'
probe=$ignoring_sigchld expect 3 '^$' '^$' -- run -- 'exit 3'
# Without --password-stdin a server that asks for a password ends the run at once, with the advice.
mkdir -p home/bin
printf '#!/bin/sh\nprintf "render@fakehost'"'"'s password: " >/dev/tty\nexec sleep 30\n' >home/bin/ssh
chmod 755 home/bin/ssh
for profile in .profile .bash_profile; do echo "PATH=$scratch/home/bin:\$PATH; export PATH" >"home/$profile"; done
echo "setenv PATH $scratch/home/bin:\$PATH" >home/.login
mkdir launch-tmp
HOME=$scratch/home TMPDIR=$scratch/launch-tmp expect 255 '^$' '^drelm-probe run: the server asked for a password; use --password-stdin'$'\n''$' \
    -- run --host fakehost --user render -- echo hi
[[ -z $(ls -A launch-tmp) ]] || { echo "FAILED: run left $(ls -A launch-tmp)"; failures=$((failures + 1)); }
mkdir -p one/two && touch one/two/f
expect 0 "^file://$scratch/one/two/f"$'\n''1 entry'$'\n''$' '^$' -- walk one/two
expect 0 '2 entries'$'\n''$' '^$' -- walk one --recursive
# Reading on threads of its own, the walk prints exactly what it prints without them
for d in one/a one/b/c one/b/d; do mkdir -p "$d" && touch "$d/x" "$d/y"; done
"$probe" walk one --recursive >sequential 2>&1
for jobs in 0 1 3; do
    "$probe" walk one --recursive --jobs "$jobs" >parallel 2>&1
    cmp -s sequential parallel || { echo "FAILED: walk --jobs $jobs printed otherwise:"; diff sequential parallel; failures=$((failures + 1)); }
done
expect 2 '^$' '^drelm-probe walk: Could not convert: --jobs = -1' -- walk one --jobs -1

# xml set-value keeps the file's mode and owner and refuses a file the user may not write
printf '<config><rescan>1</rescan></config>\n' >conf.xml
chmod 640 conf.xml
expect 0 '^$' '^$' -- xml set-value conf.xml rescan 60
[[ $(stat -c %a conf.xml) == 640 && $(<conf.xml) == '<config><rescan>60</rescan></config>' ]] \
    || { echo "FAILED: set-value left $(stat -c %a conf.xml): $(<conf.xml)"; failures=$((failures + 1)); }
# As another user, in a directory that user may write to: the rename would succeed.
chmod 1777 "$scratch"
chmod 644 conf.xml
as_user=()
if [[ $EUID == 0 ]]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
    chmod 444 conf.xml
fi
before=$(<conf.xml)
"${as_user[@]}" "$probe" xml set-value conf.xml rescan 70 >out 2>err
status=$?
if [[ $status != 1 || $(<conf.xml) != "$before" ]] || ! grep -q "won't replace conf.xml: Permission denied" err; then
    echo "FAILED: set-value on a file the user may not write: status $status, $(<err), file: $(<conf.xml)"
    failures=$((failures + 1))
fi
ls "$scratch" | grep -q 'conf.xml.' && { echo "FAILED: a temporary file is left"; failures=$((failures + 1)); }

exit $((failures > 0))
