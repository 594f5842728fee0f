#!/usr/bin/env bash
# A whole session on this machine, with no outside server: the loopback
# conference server, client A, which opens the session and shows a desktop
# of its own (an X server the run starts, with a terminal and a clock), a
# state observer printing A's state, and client B, which joins and sees A's
# desktop in its viewer.
#
#   scripts/session.sh [--check] [--build DIR] [--run-dir DIR]
#
# --build DIR    the build folder whose programs run (build/release)
# --run-dir DIR  the run's folder, made afresh (build/run): one folder per
#                client (its working directory and home, so each has its
#                own settings.xml and keychain) and every log
# --check        the bounded, checked form CI runs: an X server of its own
#                even when a display is set, each step checked; exits 0
#                only when every check passed
#
# The clients' windows go to the user's display when DISPLAY answers;
# there it runs until a client quits or Ctrl-C. Without one they go to an
# Xvfb of the run's own, and the run types a line into A's terminal, moves
# A's clock, writes a screenshot of B's viewer showing them, quits both
# clients and ends. A's desktop is always an Xvfb of the run's own: the
# user's display is never shared. The checked form (--check) shares the
# demo screen's pattern instead. It ends only the processes it started, by
# their PIDs, and reaches nothing but loopback and the local X servers.
set -euo pipefail
cd "$(dirname "$0")/.."
# the Debian programs the checks call (python3 with its Debian modules)
# before a version manager's shims
export PATH="/usr/bin:/bin:$PATH"
root=$PWD

check=0
build=build/release
run=build/run
while (($#)); do
  case $1 in
    --check) check=1 ;;
    --build) build=${2:?--build needs a folder}; shift ;;
    --run-dir) run=${2:?--run-dir needs a folder}; shift ;;
    *) echo "usage: scripts/session.sh [--check] [--build DIR] [--run-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
build=$(cd "$build" && pwd)
server_program=$build/application/conference_server
client_program=$build/client_mac_tray/client
observer_program=$build/shared_app_elements/state_observer
for program in "$server_program" "$client_program"; do
  if [ ! -x "$program" ]; then
    echo "run: $program is not built" >&2
    exit 2
  fi
done

# Checked, every process of the run keeps its local areas under a prefix of
# the run's own, which the run removes at its end; the user's own areas
# are left alone.
if [ "$check" = 1 ]; then
  export HX_TEST_AREA_PREFIX=hx_lc_test_session_$$_
fi

say() { echo "run: $*"; }
failures=0
fail() {
  echo "run: FAILED: $*" >&2
  failures=$((failures + 1))
}

# ---- the processes of the run, ended by PID and nothing else

# shellcheck source=scripts/processes.sh
. "$root/scripts/processes.sh"
# The files the run's programs write their output to; a run that fails
# ends with the last lines of each, so that its report shows what each
# program saw where nobody can open the files.
outputs=()
output() { outputs+=("$1"); }
told=0
tell_outputs() {
  local file lines
  ((told == 0)) || return 0
  told=1
  for file in "${outputs[@]}"; do
    [ -s "$file" ] || continue
    lines=$(wc -l <"$file")
    echo "---- $file: the last $((lines < 40 ? lines : 40)) of $lines lines"
    tail -n 40 "$file" | cut -c 1-400
  done
}
cleanup() {
  trap - EXIT INT TERM
  exec {server_in}>&- 2>/dev/null || true
  stop_started
}
trap 'status=$?; cleanup; [ "$status" = 0 ] || tell_outputs' EXIT
trap 'echo; say "interrupted"; exit 130' INT TERM

rm -rf "$run"
mkdir -p "$run/A" "$run/B"
run=$(cd "$run" && pwd)

# ---- 1. the X server

x_pid=""
if [ "$check" = 0 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  say "X display $DISPLAY (yours)"
else
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$run/display" >"$run/xvfb.log" 2>&1 &
  x_pid=$!
  start "$x_pid"
  output "$run/xvfb.log"
  wait_for 10 test -s "$run/display" || { say "Xvfb did not start (see $run/xvfb.log)"; exit 1; }
  DISPLAY=":$(tr -d '\n' <"$run/display")"
  export DISPLAY
  say "no display, Xvfb on $DISPLAY"
fi

# ---- 2. the conference server, its standard input a pipe the run holds

mkfifo "$run/server.in"
"$server_program" --definitions "$run/server-definitions" <"$run/server.in" >"$run/server.log" 2>&1 &
server_pid=$!
start "$server_pid"
output "$run/server.log"
exec {server_in}>"$run/server.in"
server_banner() { head -n 1 "$run/server.log" 2>/dev/null | grep -q '^conference-server listening '; }
if ! wait_for 10 server_banner; then
  say "the test server did not start (see $run/server.log)"
  exit 1
fi
read -r _ _ address _ id _ < <(head -n 1 "$run/server.log")
say "test server on $address, session $id"

# ---- 3. and 4. the clients, each in its own folder, with its window
# front on the X server: its status strip, named "<label>: <state
# message>", at a place of its own, its windows below it

declare -A client_pid strip_at
strip_at[A]=900,0
strip_at[B]=900,500
start_client() {
  local name=$1
  shift
  # the client's log (what the control layer says of its work) in its file
  # beside what the user would see on a terminal
  : >"$run/$name.log"
  env -C "$run/$name" HOME="$run/$name" "$client_program" --label "$name" --strip-at "${strip_at[$name]}" \
    --definitions "$run/server-definitions" --enableLog 4 8 "$@" </dev/null >"$run/$name.log" 2>&1 &
  client_pid[$name]=$!
  start "${client_pid[$name]}"
  output "$run/$name.log"
}
client_says() { grep -qsF -- "$2" "$run/$1.log"; }

# The visible X window of that exact name (a regular expression), empty
# when there is none.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
# The visible window of that title that belongs to the client: its windows
# lie at fixed places below its strip.
panel_of() {
  local name=$1 title=$2 below=$3 window X Y WIDTH HEIGHT SCREEN
  for window in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    if [ "$X,$((Y - below))" = "$(( ${strip_at[$name]%,*} + 20 )),${strip_at[$name]#*,}" ]; then
      echo "$window"
      return 0
    fi
  done
  return 1
}
visible() { [ -n "$(window_named "$1")" ]; }
strip_shown() { [ -n "$(strip_of "$1")" ]; }
# The strip's state messages: before the first state, not connected, the
# session states between (their own texts) and connected.
strip_messages='notConneced|Not connected\.\.\.|Detecting Connection|Creating Session|Connecting to Session'
strip_messages+='|Waiting for Password|Waiting for Authentication|Initializing Session|Leaving Session|Closing Session'
strip_messages+='|Connected to .*'
strip_of() { window_named "^$1: ($strip_messages)\$"; }
connected() { [ -n "$(window_named "^$1: Connected to $id\\.\\.\\.\$")" ]; }
# Clicks the client's strip, then the item in the given row (from 0) of
# the menu that opens under it.
choose() {
  local name=$1 menu=$2 row=$3 strip popup
  strip=$(strip_of "$name")
  [ -n "$strip" ] || return 1
  xdotool mousemove --window "$strip" 10 10 click 1
  wait_for 5 visible "^$name: $menu\$" || return 1
  popup=$(window_named "^$name: $menu\$")
  xdotool mousemove --window "$popup" 30 $((1 + 20 * row + 10)) click 1
}
# The menus' rows, as the interface file lists their items.
connect_item=1
show_my_item=1
allow_control_item=2
quit_item=5

# The state observer of the client's observe channel, once the client is
# up; its lines go to the terminal too, for as long as it runs.
start_observer() {
  local name=$1 channel=$2
  if [ ! -x "$observer_program" ]; then
    return 0
  fi
  wait_for 30 strip_shown "$name" || true
  # made here: the process opens its log only once it has started, and the
  # checks below may look before that
  : >"$run/observer-$name.log"
  "$observer_program" "$channel" >"$run/observer-$name.log" 2>&1 &
  start "$!"
  output "$run/observer-$name.log"
  # A partner who joins while the observer subscribes is missed by it: the
  # run goes on once it observes.
  wait_for 10 grep -qs '^observer: observing' "$run/observer-$name.log" || true
  if [ "$check" = 0 ]; then
    tail --pid="$!" -n +1 -f "$run/observer-$name.log" &
    start "$!"
  fi
}

# ---- what the run's steps look at

# The X id of B's viewer window, empty while there is none. Each client
# may have a viewer open, at the same place; B's is the one made on B's
# connection to the X server, as its strip is: both ids have the
# connection's resource base (an Xvfb of 256 clients, as ours, keeps the
# low 21 bits for the connection's own ids). On the user's display, whose
# server may count otherwise, it is the viewer whose picture is not all
# black: only A shows its screen.
viewer_window() {
  local strip window
  strip=$(strip_of B)
  [ -n "$strip" ] || return 0
  for window in $(xdotool search --onlyvisible --name '^quorvel$' 2>/dev/null); do
    if [ -n "$x_pid" ] && (((window >> 21) == (strip >> 21))); then
      echo "$window"
      return 0
    elif [ -z "$x_pid" ] && snapshot "$window" "$run/viewer.png" && not_black "$run/viewer.png"; then
      echo "$window"
      return 0
    fi
  done
}
# Writes the window's picture to the file; false when it cannot be read.
snapshot() { import -window "$1" "$2" 2>/dev/null; }
not_black() { [ "$(convert "$1" -format '%[fx:maxima>0]' info: 2>/dev/null)" = 1 ]; }
viewer_shows() {
  local window
  window=$(viewer_window)
  [ -n "$window" ] && snapshot "$window" "$run/viewer.png" && not_black "$run/viewer.png"
}
# The rows of the client's participant table, from its window's height:
# a title, a header row and 18 pixels a row.
table_rows() {
  local window X Y WIDTH HEIGHT SCREEN
  window=$(panel_of "$1" Participants 260) || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo $(((HEIGHT - 60) / 18))
}
users_listed() {
  if [ -s "$run/observer-A.log" ]; then
    [ "$(grep -c '^user in session' "$run/observer-A.log")" -ge 2 ]
  else
    [ "$(table_rows A)" = 2 ]
  fi
}
both_meet() { users_listed && viewer_shows; }
# B controls A: A's input sink has had B's pointer.
controls() {
  local window
  window=$(viewer_window)
  [ -n "$window" ] && xdotool mousemove --window "$window" 320 200 && sleep 0.3 && [ -s "$run/A/input.log" ]
}

# Ends the client through its front, bounded; false when it did not end
# with 0.
quit_client() {
  local name=$1
  choose "$name" connectedMenu "$quit_item" || fail "client $name's menu does not open"
  if ! end_within "${client_pid[$name]}" 10; then
    fail "client $name did not end within 10 s of quit"
    return 1
  fi
  if [ "$ended_status" != 0 ]; then
    fail "client $name ended with $ended_status (see $run/$name.log)"
    return 1
  fi
}
# Closes the server's input, on which it ends, bounded.
end_server() {
  exec {server_in}>&-
  if ! end_within "$server_pid" 10; then
    fail "the test server did not end within 10 s of its input closing"
  elif [ "$ended_status" != 0 ]; then
    fail "the test server ended with $ended_status"
  fi
}

# ---- A's desktop: an X server of the run's own with a terminal and a
# clock, which client A shares (--share-display); they outlive the
# clients, so they do not hold the server's input open

desktop=""
on_desktop() { DISPLAY=$desktop "$@"; }
desktop_window() { on_desktop xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
desktop_has() { [ -n "$(desktop_window "$1")" ]; }
start_desktop() {
  Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp -noreset 4>"$run/desktop" >"$run/desktop-xvfb.log" 2>&1 \
    {server_in}>&- &
  start "$!"
  output "$run/desktop-xvfb.log"
  wait_for 10 test -s "$run/desktop" || { say "A's desktop did not start (see $run/desktop-xvfb.log)"; exit 1; }
  desktop=":$(tr -d '\n' <"$run/desktop")"
  on_desktop xsetroot -solid '#35607A'
  on_desktop xterm -geometry 64x14+60+60 -fn 10x20 -T "A's terminal" >/dev/null 2>&1 {server_in}>&- &
  start "$!"
  on_desktop xclock -geometry 240x240+880+60 -update 1 >/dev/null 2>&1 {server_in}>&- &
  start "$!"
  wait_for 10 desktop_has "^A's terminal\$" || { say "A's terminal did not start"; exit 1; }
  wait_for 10 desktop_has '^xclock$' || { say "A's clock did not start"; exit 1; }
  say "A's desktop on $desktop: a terminal and a clock"
}
# A line typed into A's terminal (which takes the keyboard) and the clock
# moved, as a user at A's desktop would.
use_desktop() {
  local terminal clock
  terminal=$(desktop_window "^A's terminal\$")
  clock=$(desktop_window '^xclock$')
  on_desktop xdotool windowfocus --sync "$terminal"
  on_desktop xdotool type --delay 40 "echo \"Hello from A's desktop\""
  on_desktop xdotool key Return
  on_desktop xdotool windowmove "$clock" 880 420
  say "typed into A's terminal and moved A's clock"
}

# ---- the run a user starts

run_session() {
  # the run's own user shows A's screen and lets the partner control it
  # (A's own settings, nothing a peer sets)
  printf '%s\n' '<?xml version="1.0"?>' \
    '<settings><AutoSelfShow>1</AutoSelfShow><AutoAllowControl>1</AutoAllowControl></settings>' \
    >"$run/A/settings.xml"
  start_desktop
  start_client A --create --share-display "$desktop" --observe hx-run-A --input-sink-log "$run/A/input.log"
  output "$run/A/input.log"
  start_observer A hx-run-A
  wait_for 30 connected A || { say "client A did not open the session (see $run/A.log)"; exit 1; }
  say "client A created session $id"
  start_client B --join "$id"
  wait_for 30 connected B || { say "client B did not join (see $run/B.log)"; exit 1; }
  say "client B joined $id"
  wait_for 60 both_meet || { say "B does not see A's desktop (see $run/B.log)"; exit 1; }
  say "B sees A's desktop ($SECONDS s after the run started)"
  use_desktop
  say "running: the test server (log $run/server.log), client A (log $run/A.log),"
  say "client B (log $run/B.log); the folders $run/A and $run/B are their homes"
  if [ -z "$x_pid" ]; then
    say "A's desktop is the X display $desktop (try DISPLAY=$desktop xterm &): B's viewer (\"quorvel\") shows it;"
    say "A's menu has \"Show my screen\" and \"Allow remote control\" checked;"
    say "quit a client from its menu, or press Ctrl-C, to end the run"
    while alive "${client_pid[A]}" && alive "${client_pid[B]}"; do
      sleep 0.5
    done
    say "a client has quit; ending the run"
    return 0
  fi
  wait_for 20 controls || { say "B does not control A (see $run/A.log)"; exit 1; }
  circle_pointer "$(viewer_window)"
  sleep 2
  on_desktop import -window root "$run/desktop.png"
  snapshot "$(viewer_window)" "$run/viewer.png"
  import -window root "$run/screenshot.png"
  say "screenshot written to ${run#"$root"/}/screenshot.png (B's viewer alone: viewer.png; A's desktop: desktop.png)"
  quit_client B
  quit_client A
  end_server
}

# The pointer once round a circle over the window's middle.
circle_pointer() {
  local window=$1 step x y
  for ((step = 0; step <= 36; ++step)); do
    read -r x y < <(awk -v s="$step" 'BEGIN { a = s * 3.14159265 / 18; printf "%d %d\n", 320 + 150 * cos(a), 200 + 150 * sin(a) }')
    xdotool mousemove --window "$window" "$x" "$y"
    sleep 0.05
  done
}

# ---- the checked form

# A's still pattern (the demo screen's rule: 8 x 8 blocks, colour index
# x/8 + 2 y/8 mod 4) as B's viewer shows it: scaled by ImageMagick into the
# viewer's upper 400 rows, black below. The changing square is painted
# black in both pictures before they are compared.
pattern_reference() {
  python3 - "$run/pattern.ppm" <<'PY'
import sys
colours = [b"\xff\x00\x00", b"\x00\xff\x00", b"\x00\x00\xff", b"\xff\xff\xff"]
rows = []
for y in range(800):
    rows.append(b"".join(colours[(x // 8 + 2 * (y // 8)) % 4] for x in range(1280)))
with open(sys.argv[1], "wb") as out:
    out.write(b"P6 1280 800 255\n" + b"".join(rows))
PY
  convert "$run/pattern.ppm" -scale 640x400 -background black -extent 640x480 \
    -fill black -draw "rectangle $square_box" "$run/pattern-viewer.png"
}
# The square's rectangle in the viewer: (608, 368) 64 x 64 on A's screen.
square_box="304,184 335,215"
# The pattern's pure colours travel with the palette, which keeps colours
# this far apart as they are: the viewer shows them exactly.
viewer_matches_pattern() {
  local window
  window=$(viewer_window)
  [ -n "$window" ] && snapshot "$window" "$run/viewer.png" || return 1
  convert "$run/viewer.png" -fill black -draw "rectangle $square_box" "$run/viewer-masked.png" || return 1
  [ "$(compare -metric AE "$run/viewer-masked.png" "$run/pattern-viewer.png" null: 2>&1)" = 0 ]
}
# The square changes colour every second: a picture of the viewer comes to
# differ from an earlier one exactly inside the square's rectangle, within
# 20 s. A loaded machine may show a repaint that has brought only part of
# the square (the capture saw the rest in its next pass): such a change
# inside the square goes on from the newer picture; a change outside it
# fails at once.
square_changes() {
  local window i
  window=$(viewer_window)
  snapshot "$window" "$run/square-1.png" || return 1
  for ((i = SECONDS + 20; SECONDS < i;)); do
    sleep 0.2
    snapshot "$window" "$run/square-2.png" || return 1
    case $(python3 - "$run/square-1.png" "$run/square-2.png" <<'PY'
import sys
from PIL import Image, ImageChops
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
box = ImageChops.difference(a, b).getbbox()
square = (304, 184, 336, 216)
if box is None or box == square:
    print(box)
elif square[0] <= box[0] and square[1] <= box[1] and box[2] <= square[2] and box[3] <= square[3]:
    print("part")
PY
) in
      "None") ;;
      "(304, 184, 336, 216)") return 0 ;;
      "part") mv "$run/square-2.png" "$run/square-1.png" ;;
      *) return 1 ;;
    esac
  done
  return 1
}
# A's input-sink log holds, in order, a move to (200, 100) (within 1 for
# the channel's normalised positions), a left press and release there and
# the key with code 0 down and up.
control_logged() {
  python3 - "$run/A/input.log" "$1" <<'PY'
import sys
def near(x, y):
    return abs(int(x) - 200) <= 1 and abs(int(y) - 100) <= 1
def move(kind, x, y, buttons, direction):
    return kind.startswith("mouse") and buttons == "---" and direction == "-" and near(x, y)
def press(kind, x, y, buttons, direction):
    held = buttons.startswith("L")
    return near(x, y) and held and (kind == "mouse-state" or direction == "down")
def release(kind, x, y, buttons, direction):
    if kind == "mouse-state":
        return near(x, y) and buttons == "---"
    return near(x, y) and kind == "mouse-event" and buttons.startswith("L") and direction == "up"
def key(direction):
    return lambda kind, x, y, buttons, direction_: kind == "key" and direction_ == direction
wanted = [move, press, release]
found = 0
lines = open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):]
for line in lines:
    kind, x, y, buttons, code, direction = line.split()
    buttons = buttons.removeprefix("buttons=")
    if found < 3 and wanted[found](kind, x, y, buttons, direction):
        found += 1
    elif found in (3, 4) and kind == "key" and code == "key=0x00" and direction == ("down", "up")[found - 3]:
        found += 1
sys.exit(0 if found == 5 else 1)
PY
}
# The observer of the client printed a line that matches (grep -E).
observed() { [ ! -x "$observer_program" ] || grep -Eqs -- "$2" "$run/observer-$1.log"; }
users_observed() {
  [ ! -x "$observer_program" ] || [ "$(grep -cs '^user in session ' "$run/observer-$1.log")" -ge 2 ]
}
step() { say "check: $*"; }
test_rows() { [ "$(table_rows "$1")" = "$2" ]; }
# The strip's image, where the front draws it, equals the status image
# drawn over the strip's background.
strip_shows() {
  local strip
  strip=$(strip_of "$1")
  [ -n "$strip" ] && snapshot "$strip" "$run/strip-$1.png" || return 1
  convert "$root/client_mac_tray/resources/$2.png" -background '#ECECEC' -flatten "$run/$2.png"
  convert "$run/strip-$1.png" -crop 28x28+2+2 +repage "$run/strip-$1-image.png"
  [ "$(compare -metric AE "$run/strip-$1-image.png" "$run/$2.png" null: 2>&1)" = 0 ]
}
# Opens the connect window from the strip's menu, types the id into its
# field and clicks Connect.
join_through_connect_window() {
  local name=$1 window X Y WIDTH HEIGHT SCREEN
  choose "$name" connectingMenu "$connect_item" || { fail "$name's menu does not open"; return; }
  wait_for 5 panel_of "$name" Connect 50 >/dev/null || { fail "$name's connect window does not open"; return; }
  window=$(panel_of "$name" Connect 50)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # the field, 22 high, 34 below the window's top; the Connect button's
  # right end 8 below the field, 10 from the window's right side
  xdotool mousemove --window "$window" 40 45 click 1
  xdotool type --delay 20 "$id"
  xdotool mousemove --window "$window" $((WIDTH - 15)) 76 click 1
}

check_session() {
  pattern_reference
  start_client A --create --demo-screen=pattern --input-sink-log "$run/A/input.log" --observe hx-run-A
  output "$run/A/input.log"
  start_observer A hx-run-A
  start_client B --observe hx-run-B
  start_observer B hx-run-B

  step "B joins through its connect window"
  wait_for 30 connected A || fail "A did not open the session"
  wait_for 30 visible "^B: Not connected\\.\\.\\.\$" || fail "B's strip does not show"
  join_through_connect_window B
  wait_for 30 connected B || fail "B is not connected to $id"
  wait_for 10 observed A "^session state 212 ConnectedInteractiveSession$" || fail "A's observer reports no session state 212"
  wait_for 10 observed B "^session state 212 ConnectedInteractiveSession$" || fail "B's observer reports no session state 212"
  wait_for 10 users_observed A || fail "A's observer reports no two users"
  wait_for 10 users_observed B || fail "B's observer reports no two users"

  step "A shows its screen from its menu; B's viewer shows A's pattern"
  choose A connectedMenu "$show_my_item" || fail "A's menu does not open"
  wait_for 20 viewer_matches_pattern || fail "B's viewer does not show A's pattern (see $run/viewer.png)"
  wait_for 10 strip_shows A revOzuRavu_normal_48 || fail "A's strip does not show the showing image"
  wait_for 10 observed A "^showing MacClient$" || fail "A's observer reports no showing role"
  wait_for 10 observed B "^seeing started$" || fail "B's observer reports no seeing role"
  square_changes || fail "the square's change does not show in B's viewer, or more changed"

  step "remote control only once A allows it"
  local window
  window=$(viewer_window)
  if [ -n "$window" ]; then
    xdotool mousemove --window "$window" 100 50 click 1
    sleep 1.5
  fi
  [ ! -s "$run/A/input.log" ] || fail "B's clicks reached A before A allowed control"
  local before
  before=$(wc -l <"$run/A/input.log")
  choose A connectedMenu "$allow_control_item" || fail "A's menu does not open"
  wait_for 10 client_says B "OnUserStartedRemoteControlling" || fail "B does not control A"
  if [ -n "$window" ]; then
    xdotool mousemove --window "$window" 100 50 click 1 key a
  fi
  wait_for 10 control_logged "$before" || fail "B's move, click and key are not in A's input log (see $run/A/input.log)"
  wait_for 10 observed A "^controlled MacClient$" || fail "A's observer reports no one controlling A"
  wait_for 10 observed B "^controlling MacClient$" || fail "B's observer reports no one controlling"

  step "B quits, then A; the server ends on its closed input"
  quit_client B
  wait_for 10 test_rows A 1 || fail "A's table does not show one row"
  wait_for 10 observed A "^user left session " || fail "A's observer does not report B leaving"
  quit_client A
  end_server
  cleanup
  rm -f /dev/shm/"$HX_TEST_AREA_PREFIX"*
  local pid
  for pid in "${started[@]}"; do
    ! alive "$pid" || fail "process $pid of the run is left"
  done
  if ((failures)); then
    say "check: $failures failed"
  else
    say "check: all passed"
  fi
}

if [ "$check" = 1 ]; then
  check_session
else
  run_session
fi
((failures == 0)) || tell_outputs
exit $((failures > 0))
