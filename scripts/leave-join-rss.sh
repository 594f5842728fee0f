#!/usr/bin/env bash
# What leaving and joining again costs: on the loopback conference server,
# client A opens a session and shows its demo screen, and client B joins
# it, sees the screen and leaves, again and again. The resident sets of B
# and of the server are printed after the first cycles and after the last,
# with their growth.
#
#   scripts/leave-join-rss.sh [--build DIR] [--cycles N] [--base N] [--screen KIND]
#                             [--run-dir DIR] [--wrap-b COMMAND]
#                             [--wrap-server COMMAND] [--kill]
#
# --build DIR     the build folder whose programs run (build/release)
# --cycles N      leaves and joins in all (300)
# --base N        the cycle after which the first figures are taken (20)
# --screen KIND   A's demo screen: "pattern" (still but for one square that
#                 changes colour every second; the default), "moving" (a
#                 square crossing it) or "none" (A does not show it: what a
#                 session costs without the screen). The server keeps a
#                 shown window tree's changes for the viewers that come
#                 later, so it grows with the time A shows a changing screen
# --run-dir DIR   the run's folder, made afresh (build/leave-join): a folder
#                 per client (its working directory and home) and the logs
# --wrap-b CMD    B runs under CMD (for example "heaptrack -o build/b"):
#                 a profiler's overhead is B's then, its figures the tool's
# --wrap-server CMD  the server runs under CMD
# --kill          B and the server are killed at the end instead of ending
#                 in order, so that a heap profile shows what they held then
#
# Not run by CI. It ends only the processes it started, by their PIDs.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="/usr/bin:/bin:$PATH"

build=build/release
cycles=300
base=20
run=build/leave-join
wrap=""
wrap_server=""
kill_at_end=0
screen=pattern
while (($#)); do
  case $1 in
    --build) build=${2:?--build needs a folder}; shift ;;
    --cycles) cycles=${2:?--cycles needs a number}; shift ;;
    --base) base=${2:?--base needs a number}; shift ;;
    --run-dir) run=${2:?--run-dir needs a folder}; shift ;;
    --wrap-b) wrap=${2:?--wrap-b needs a command}; shift ;;
    --wrap-server) wrap_server=${2:?--wrap-server needs a command}; shift ;;
    --kill) kill_at_end=1 ;;
    --screen) screen=${2:?--screen needs pattern or moving}; shift ;;
    *) echo "usage: scripts/leave-join-rss.sh [--build DIR] [--cycles N] [--base N] [--run-dir DIR]" \
         "[--screen KIND] [--wrap-b CMD] [--wrap-server CMD] [--kill]" >&2
       exit 2 ;;
  esac
  shift
done
build=$(cd "$build" && pwd)
server_program=$build/application/conference_server
client_program=$build/client_mac_tray/client
for program in "$server_program" "$client_program"; do
  [ -x "$program" ] || { echo "leave-join: $program is not built" >&2; exit 2; }
done
case $screen in
  pattern) screen_option=--demo-screen=pattern ;;
  moving|none) screen_option=--demo-screen ;;
  *) echo "leave-join: --screen is pattern, moving or none" >&2; exit 2 ;;
esac
((base >= 1 && base < cycles)) || { echo "leave-join: --base must lie between 1 and the cycles" >&2; exit 2; }

# shellcheck source=scripts/processes.sh
. scripts/processes.sh
wait_step=0.1
cleanup() {
  trap - EXIT INT TERM
  exec 7>&- 8>&- 9>&- 2>/dev/null || true
  stop_started
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The resident set of a process in kB.
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# Its threads and open descriptors.
held() {
  echo "$(awk '/^Threads:/ { print $2 }' "/proc/$1/status") threads, $(find "/proc/$1/fd" -mindepth 1 2>/dev/null | wc -l) descriptors"
}
# Lines of the log that hold the text.
count() { grep -cF -- "$2" "$run/$1.log" || true; }
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }

rm -rf "$run"
mkdir -p "$run/A" "$run/B"
run=$(cd "$run" && pwd)
mkfifo "$run/server.in" "$run/A.in" "$run/B.in"

# shellcheck disable=SC2086
$wrap_server "$server_program" --definitions "$run/definitions.xml" <"$run/server.in" >"$run/server.log" 2>&1 &
server_pid=$!
start "$server_pid"
exec 7>"$run/server.in"
wait_for 30 grep -q '^conference-server listening ' "$run/server.log" || { echo "leave-join: no server" >&2; exit 1; }
read -r _ _ _ _ id _ < <(grep '^conference-server listening ' "$run/server.log")

shows=1
[ "$screen" = none ] && shows=0
printf '%s\n' '<?xml version="1.0"?>' "<settings><AutoSelfShow>$shows</AutoSelfShow></settings>" >"$run/A/settings.xml"
env -u DISPLAY -C "$run/A" HOME="$run/A" "$client_program" --headless "$screen_option" --create \
  --definitions "$run/definitions.xml" <"$run/A.in" >"$run/A.log" 2>&1 &
start "$!"
exec 8>"$run/A.in"
wait_for 30 at_least A "title Connected to $id..." 1 || { echo "leave-join: A did not open $id" >&2; exit 1; }

# shellcheck disable=SC2086
env -u DISPLAY -C "$run/B" HOME="$run/B" $wrap "$client_program" --headless --definitions "$run/definitions.xml" \
  <"$run/B.in" >"$run/B.log" 2>&1 &
b_pid=$!
start "$b_pid"
exec 9>"$run/B.in"
wait_for 30 at_least B "Running ControlMediator" 1 || { echo "leave-join: B did not start" >&2; exit 1; }
# Under a wrapper the program is the wrapper's child.
program_of() {
  local pid=$1
  if [ "$2" = "" ]; then
    echo "$pid"
    return
  fi
  wait_for 10 pgrep -P "$pid" >/dev/null || true
  pgrep -n -P "$pid" || echo "$pid"
}
b_program=$(program_of "$b_pid" "$wrap")
server_program_pid=$(program_of "$server_pid" "$wrap_server")

echo "type sessionIdField $id" >&9
base_b=0
base_server=0
start=$SECONDS
showing="username=MacClient #1 showing=1"
for ((cycle = 1; cycle <= cycles; ++cycle)); do
  shown=$(count B "$showing")
  # B's own waits keep its front from holding every line it printed.
  echo "showConnect:" >&9
  echo "connect:" >&9
  echo "wait 60000 New State: Connected Interactive Session" >&9
  wait_for 60 at_least B "New State: Connected Interactive Session" "$cycle" ||
    { echo "leave-join: cycle $cycle: B did not join (see $run/B.log)" >&2; exit 1; }
  # A shows B its screen in every session.
  ((!shows)) || wait_for 60 at_least B "$showing" $((shown + 1)) ||
    { echo "leave-join: cycle $cycle: B does not see A's screen (see $run/B.log)" >&2; exit 1; }
  echo "disconnect:" >&9
  echo "wait 60000 New State: Not Connected" >&9
  wait_for 60 at_least B "New State: Not Connected" $((cycle + 1)) ||
    { echo "leave-join: cycle $cycle: B did not leave (see $run/B.log)" >&2; exit 1; }
  if ((cycle == base)); then
    base_b=$(rss "$b_program")
    base_server=$(rss "$server_program_pid")
    echo "leave-join: after $base cycles B $base_b kB, server $base_server kB"
    echo "leave-join:   B $(held "$b_program"), server $(held "$server_program_pid")"
  fi
  if ((cycle % 50 == 0)); then
    echo "leave-join: cycle $cycle ($((SECONDS - start)) s): B $(rss "$b_program") kB, server $(rss "$server_program_pid") kB"
  fi
done
end_b=$(rss "$b_program")
end_server=$(rss "$server_program_pid")
growth() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f %%", (b - a) * 100 / a }'; }
echo "leave-join: after $cycles cycles B $end_b kB ($(growth "$base_b" "$end_b")), server $end_server kB ($(growth "$base_server" "$end_server"))"
echo "leave-join:   B $(held "$b_program"), server $(held "$server_program_pid")"
echo "leave-join: per cycle after the first $base: B $(((end_b - base_b) / (cycles - base))) kB, server $(((end_server - base_server) / (cycles - base))) kB"
if ((kill_at_end)); then
  kill -KILL "$b_program" "$server_program_pid"
fi
echo "quit:" >&9
echo "quit:" >&8
