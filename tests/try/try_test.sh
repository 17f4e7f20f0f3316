#!/usr/bin/env bash
# scripts/try against the executables of this build (nothing is built or installed): a command run
# with no terminal lists the demo space's apps and exits with its status; with neither a command
# nor a terminal it names its usage and starts nothing; and a hangup, a TERM or a Ctrl-C while the
# command runs ends it. Each time, the stand-in service it started has ended and its scratch home
# is gone.
#
#   try_test.sh SCRIPTS_TRY PLUGIN DEVSERVICE NIMBRA
set -uo pipefail
try="$1"
export SDKGEN_TRY_PLUGIN="$2" SDKGEN_TRY_DEVSERVICE="$3" SDKGEN_TRY_NIMBRA="$4"

work="$(mktemp -d)"
cleanup() {
  # A failed case may leave its try running: end it and what it started, by their ids.
  local pid log
  for log in "$work"/*.err; do
    [ -f "$log" ] && started="${started:-} $(service_pid "$log")"
  done
  for pid in ${started:-}; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
started=""
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.out "$work"/*.err; do [ -s "$log" ] && { echo "--- ${log##*/}" >&2; cat "$log" >&2; }; done
  exit 1
}
# The scratch homes go where TMPDIR says: an empty folder, which must be empty again after each run.
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"

# within SECONDS COMMAND...: true once the command succeeds, polled every 0.1 s; false after SECONDS.
within() {
  local tenths=$(($1 * 10)) i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
gone() { ! kill -0 "$1" 2>/dev/null; }
service_pid() { sed -n 's/^try: sdkgen-devservice (pid \([0-9]*\)).*/\1/p' "$1"; }
# Nothing of a run is left: its service has ended and the scratch home is removed.
left_nothing() {
  local name="$1" service
  service="$(service_pid "$work/$name.err")"
  [ -n "$service" ] || fail "$name: try did not name the service's pid"
  gone "$service" || fail "$name: sdkgen-devservice (pid $service) is still running"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$name: left behind in TMPDIR: $(ls -A "$TMPDIR")"
}

# The command form, with no terminal: the command's output alone on standard output.
timeout -k 5 60 "$try" nimbra sdk list >"$work/list.out" 2>"$work/list.err" </dev/null
status=$?
[ "$status" -eq 0 ] || fail "list: exit status $status"
for app in petstore-api bookshop orders-service inventory-worker legacy-billing status-page; do
  grep -q "^$app " "$work/list.out" || fail "list: $app is not listed"
done
! grep -q '^try:' "$work/list.out" || fail "list: the script's own messages are on standard output"
left_nothing list

# A command's status is its own.
timeout -k 5 60 "$try" sh -c 'exit 7' >"$work/status.out" 2>"$work/status.err" </dev/null
status=$?
[ "$status" -eq 7 ] || fail "status: exit status $status, not the command's 7"
left_nothing status

# Neither a command nor a terminal: the usage, status 2, nothing started.
timeout -k 5 20 "$try" >"$work/usage.out" 2>"$work/usage.err" </dev/null
status=$?
[ "$status" -eq 2 ] || fail "usage: exit status $status"
grep -q 'scripts/try COMMAND' "$work/usage.err" || fail "usage: no usage on standard error"
[ -z "$(ls -A "$TMPDIR")" ] || fail "usage: started something: $(ls -A "$TMPDIR")"

# Signals while the command runs, the script started as an interactive shell starts a command, in
# a process group of its own and with Ctrl-C not ignored (set -m): a hangup or TERM sent to the
# script alone (its terminal closed, the script asked to stop), and Ctrl-C, which the terminal
# sends to the script's whole process group. Each ends the command, the service and the scratch
# home, with the signal's status.
for case in HUP:script:129 TERM:script:143 INT:group:130; do
  IFS=: read -r signal target expected <<<"$case"
  name="signal-$signal"
  ready="$work/$name.ready"
  set -m
  "$try" sh -c 'echo $$ >"$1"; exec sleep 60' sh "$ready" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  pid=$!
  set +m
  started="$started $pid"
  within 30 test -s "$ready" || fail "$name: the command did not start within 30 seconds"
  command_pid="$(cat "$ready")"
  started="$started $command_pid"
  [ "$(awk '{ print $5 }' "/proc/$pid/stat")" = "$pid" ] || fail "$name: the script does not lead its group"
  if [ "$target" = group ]; then kill -"$signal" -- "-$pid"; else kill -"$signal" "$pid"; fi
  within 20 gone "$pid" || fail "$name: the script still runs 20 seconds after SIG$signal"
  wait "$pid"
  status=$?
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
  gone "$command_pid" || fail "$name: the command (pid $command_pid) is still running"
  left_nothing "$name"
done
echo "try: the command form, its usage and its signals leave nothing running"
