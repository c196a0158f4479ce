# Sourced by the scripts that need a private X desktop: an Xvfb on a display number it picks
# itself (-displayfd) and openbox on it. Every process a script starts goes into `pids`, and is
# ended, last started first, when the script exits; `work` is a scratch folder for logs (and
# openbox's home), removed then too.

pids=()
work=$(mktemp -d)
x_desktop_cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap x_desktop_cleanup EXIT

# Polls the command until it succeeds, at most about `tries` x 50 ms.
x_desktop_poll() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# Starts Xvfb with the given screen size and exports DISPLAY. A server that has written its
# number but does not answer (it lost a race for that display to another server starting at
# the same moment) is ended and another one started.
start_xvfb() {
  local size=$1 attempt fd number pid
  for attempt in 1 2 3; do
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    number=""
    read -r -t 10 -u "$fd" number || true
    exec {fd}<&-
    if [ -n "$number" ] && kill -0 "$pid" 2>/dev/null &&
      x_desktop_poll 100 env DISPLAY=":$number" xprop -root >/dev/null 2>&1; then
      export DISPLAY=":$number"
      return 0
    fi
    kill "$pid" 2>/dev/null || true
  done
  return 1
}

# Starts openbox on DISPLAY and waits until it has announced itself (EWMH
# _NET_SUPPORTING_WM_CHECK); started again if it gives up on the way.
start_openbox() {
  local attempt pid
  for attempt in 1 2 3; do
    HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    if x_desktop_poll 200 sh -c "kill -0 $pid 2>/dev/null &&
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'"; then
      return 0
    fi
    kill "$pid" 2>/dev/null || true
  done
  return 1
}
