# A private X display for a script: Xvfb on a free display number with
# openbox as its window manager. Sourced; the caller sets `work` (a scratch
# folder) and calls stop_display when done (its EXIT trap, say).
#
#   start_display 1920x1080x24 || exit 1   # exports DISPLAY
#   ...
#   stop_display
xvfb_pid=""
wm_pid=""

start_display() {
  : >"$work/display"
  # Xvfb picks a free display and writes its number to the pipe.
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start"; cat "$work/xvfb.log"; return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display" | tr -d '[:space:]')"
  HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # Wait for the window manager to own the screen.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}

stop_display() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$wm_pid$xvfb_pid" ] && wait $wm_pid $xvfb_pid 2>/dev/null
  wm_pid=""; xvfb_pid=""
}

# The usual use in one call: a scratch folder in `work`, a display, and both
# gone when the script exits (it sets the EXIT trap).
#   private_display 1920x1080x24 || exit 1
private_display() {
  work=$(mktemp -d)
  trap 'stop_display; rm -rf "$work"' EXIT
  start_display "$1"
}
