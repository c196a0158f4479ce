#!/usr/bin/env bash
# Walks through a typical use of Tamvirel on a private Xvfb under openbox, with real clicks
# (XTEST, through xdotool), and saves a screenshot of the whole screen at each step as PNG:
# list the windows, select another program's window, hide it, show it again.
# Usage: scripts/walkthrough.sh [program] [folder]   (defaults: build/tamvirel, build/walkthrough)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/tamvirel}
folder=${2:-build/walkthrough}
if [ ! -x "$program" ]; then
  echo "walkthrough.sh: $program is not built; run scripts/build.sh first" >&2
  exit 1
fi
mkdir -p "$folder"
rm -f "$folder"/[0-9]-*.png

. scripts/lib/x_desktop.sh
. scripts/lib/layout.sh

fail() {
  echo "walkthrough.sh: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

trap 'fail "the step at line $LINENO failed"' ERR

# Short bounded polls: run the command until it succeeds, at most about ten seconds, or half a
# second.
wait_for() { x_desktop_poll 200 "$@"; }
wait_for_briefly() { x_desktop_poll 10 "$@"; }

start_xvfb 1140x500 || fail "Xvfb did not start"
unset DBUS_SESSION_BUS_ADDRESS
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
start_openbox || fail "openbox did not start"

# Three windows of another program, to the right of where the main window opens.
titles=("Jegyzettömb — napló.txt" "Levelezés: Beérkezett (3)" "Számológép")
lefts=(650 815 980)
for i in 0 1 2; do
  xlogo -geometry "150x150+${lefts[i]}+80" -title "${titles[i]}" >"$work/xlogo$i.log" 2>&1 &
  pids+=($!)
done
# openbox drops the map requests that come while it is still starting up: a window that has not
# appeared is asked to map again. (xlogo gives its title as raw UTF-8 bytes, which xdotool's
# pattern does not match beyond ASCII: the first word of each title finds it.)
shown() { xdotool search --onlyvisible --name "$1" >/dev/null; }
ensure_shown() {
  for round in $(seq 20); do
    wait_for_briefly shown "$1" && return 0
    for id in $(xdotool search --name "$1" 2>/dev/null); do xdotool windowmap "$id" || true; done
  done
  return 1
}
for pattern in '^Jegyzett' '^Levelez' '^Sz'; do
  ensure_shown "$pattern" || fail "xlogo did not show its window"
done
# The first of them sorts first in the list, before the windows of the manager and of Tamvirel.
target=$(xdotool search --onlyvisible --name '^Jegyzett' | head -1)

map_state() { xwininfo -id "$1" | awk '/Map State:/ {print $3}'; }

# A full-screen picture once the screen has stopped changing (two equal captures in a row).
shot() {
  local previous="" current
  for _ in $(seq 40); do
    current=$(xwd -root -silent | md5sum)
    [ "$current" = "$previous" ] && break
    previous=$current
    sleep 0.05
  done
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$folder/$1"
  echo "  $folder/$1: $2"
}

"$program" >"$work/tamvirel.log" 2>&1 &
pids+=($!)
window=$(timeout 15 xdotool search --sync --onlyvisible --name '^Tamvirel v0\.9$' | head -1) ||
  fail "the main window did not appear"
timeout 10 xdotool windowactivate --sync "$window"

# The program scales its designed places by its font's text height over the design's; the
# frame's outer size is the designed one scaled the same way, which gives that text height.
# Until the program has fitted its size to the frame, no text height matches.
read -r _ _ form_width form_height < <(layout_place Form1)
text_height=0
find_scale() {
  local frame width height
  frame=$(xwininfo -children -id "$window" | awk '/Parent window id/ {print $4}')
  read -r width height < <(xwininfo -id "$frame" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  for t in $(seq 4 200); do
    if [ "$(design_scale "$form_width" "$t")" -eq "$width" ] &&
      [ "$(design_scale "$form_height" "$t")" -eq "$height" ]; then
      text_height=$t
      return 0
    fi
  done
  return 1
}
wait_for find_scale || fail "the main window does not have its designed size"
scale() { design_scale "$1" "$text_height"; }
# Clicks the middle of a designed place (left, top, width, height).
click() {
  timeout 10 xdotool windowactivate --sync "$window"
  xdotool mousemove --window "$window" $(($(scale "$1") + $(scale "$3") / 2)) \
    $(($(scale "$2") + $(scale "$4") / 2)) click 1
}

echo "Screenshots of the walk-through:"
shot 1-started.png "the program has started; the list is empty"

click $(layout_place Button1) # "Programok listázása"
read -r list_left list_top list_width _ < <(layout_place ListBox1)
click "$list_left" "$list_top" "$list_width" "$list_item_height" # the list's first line
shot 2-before-hide.png "listed, and the line of \"${titles[0]}\" selected"

click $(layout_place Button2) # "Eltüntet"
wait_for sh -c "xwininfo -id $target | grep -q 'IsUnMapped'" || fail "the window was not hidden"
shot 3-after-hide.png "after \"Eltüntet\": the window has vanished; its program runs on"
kill -0 "${pids[2]}" || fail "the hidden window's program has ended"

click $(layout_place Button3) # "Megjelenít"
wait_for sh -c "xwininfo -id $target | grep -q 'IsViewable'" || fail "the window was not shown"
shot 4-after-show.png "after \"Megjelenít\": the window is back"

[ "$(map_state "$target")" = "IsViewable" ] || fail "the window did not stay shown"
