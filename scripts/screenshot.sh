#!/usr/bin/env bash
# Makes docs/main-window.png: the main window after a listing, on a private Xvfb under openbox.
# Usage: scripts/screenshot.sh [program] [output.png]   (defaults: build/tamvirel, docs/main-window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/tamvirel}
output=${2:-docs/main-window.png}
mkdir -p "$(dirname "$output")"

. scripts/lib/x_desktop.sh
. scripts/lib/layout.sh
start_xvfb 800x500 || { echo "screenshot.sh: Xvfb did not start" >&2; exit 1; }
start_openbox || { echo "screenshot.sh: openbox did not start" >&2; exit 1; }

# A few windows of other programs to list, off to the side.
for title in "Jegyzettömb — napló.txt" "Számológép" "Levelezés: Beérkezett (3)"; do
  xlogo -geometry 60x60+720+420 -title "$title" >/dev/null 2>&1 &
  pids+=($!)
done

"$program" >"$work/tamvirel.log" 2>&1 &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^Tamvirel v0\.9$' | head -1)
# The manager's frame around the window, so that the picture shows the caption bar too.
frame=$(xwininfo -children -id "$window" | awk '/Parent window id/ {print $4}')
shot() { xwd -silent -id "$frame" | xwdtopnm 2>/dev/null; }
xdotool windowactivate --sync "$window"
before=$(shot | md5sum)
# "Programok listázása" (Xvfb's 96 dots per inch give the design's own text height), then the
# first line selected from the keyboard.
read -r left top width height < <(layout_place Button1)
xdotool mousemove --window "$window" $((left + width / 2)) $((top + height / 2)) click 1
xdotool key --delay 30 Tab Down Down
xdotool mousemove 790 490

# The program has drawn the list and its selection once the picture has changed and then holds
# still from one capture to the next.
previous=$before
settled() {
  local now
  now=$(shot | md5sum)
  [ "$now" != "$before" ] && [ "$now" = "$previous" ] && return 0
  previous=$now
  return 1
}
x_desktop_poll 200 settled || { echo "screenshot.sh: the list was not drawn" >&2; exit 1; }
shot | pnmtopng >"$output"
echo "$output"
