# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the tests that run a real desktop program: start_display WORK
# starts an Xvfb of its own (it picks a free display number and writes it to
# fd 3), sets xvfb_pid and exports DISPLAY, or skips the test (the caller's
# skip) when Xvfb does not come up.
start_display() {
  local work=$1
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || skip "Xvfb did not start: $(cat "$work/xvfb.log")"
  DISPLAY=:$(cat "$work/display")
  export DISPLAY
}
