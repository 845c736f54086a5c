#!/bin/sh
# Runs a test program on a pseudo-terminal of its own: Wine gives a Windows program a console
# there. Usage: run_on_terminal.sh COMMAND [ARGUMENT...], the command a Google Test program.
#
# A start that never reached the tests (the terminal not made, or the program not started, as
# happens now and then on a loaded machine) is tried again; a run whose tests ran is final.
result=terminal_run_result.xml
command=""
for argument in "$@"; do command="$command '$argument'"; done
for attempt in 1 2 3; do
  rm -f "$result"
  script --quiet --return --command "$command --gtest_output=xml:$result" /dev/null
  status=$?
  if [ -f "$result" ]; then exit "$status"; fi
  echo "run_on_terminal: attempt $attempt ended with $status before any test ran" >&2
  sleep 1
done
exit "$status"
