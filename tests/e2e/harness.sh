# Sourced by the e2e runner and scripts/bench-push. Uses the caller's `fail`
# and its `pids` (the process groups it stops on exit).

# Stops the process groups in `pids`, newest first. Each process runs in a
# group of its own (setsid), so a program that one started and its web
# processes go with it; a group that ignores TERM gets KILL after 5 s.
stop_groups() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -- "-${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 -- "-$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# Polls a command until it succeeds or the deadline (seconds) passes.
#   wait_until WHAT SECONDS COMMAND...
wait_until() {
  local what=$1 seconds=$2; shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.1
  done
}

# Starts a virtual screen and its window manager; exports DISPLAY.
#   start_display DIR LOGS   (the display number goes to DIR/display)
start_display() {
  local dir=$1 logs=$2
  # Xvfb picks a free display and writes its number to fd 3. It writes the
  # number before it serves clients, and by default it resets whenever its
  # last client leaves: on a loaded machine the window manager's first
  # connection could then be refused. So it never resets, and is asked until
  # it answers.
  setsid Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$logs/xvfb.log" &
  pids+=($!)
  wait_until "Xvfb" 20 grep -q '^[0-9][0-9]*$' "$dir/display"
  export DISPLAY=:$(head -n1 "$dir/display")
  wait_until "Xvfb to answer" 20 xprop -root _NET_SUPPORTING_WM_CHECK

  setsid openbox >"$logs/openbox.log" 2>&1 &
  pids+=($!)
  wait_until "openbox" 20 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}
