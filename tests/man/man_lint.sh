#!/usr/bin/env bash
# Lints the man pages given: any warning or error of mandoc fails.
#   man_lint.sh PAGE...
# Without mandoc the test is skipped (status 77) on a developer's machine;
# under CI, where scripts/test installs it, a missing mandoc fails.
set -uo pipefail
if ! command -v mandoc >/dev/null; then
  if [ -n "${CI:-}" ]; then
    echo "mandoc is missing; scripts/test installs it (apt-get install mandoc)" >&2
    exit 1
  fi
  echo "skipped: mandoc is not installed (apt-get install mandoc, or run scripts/test)"
  exit 77
fi
status=0
for page in "$@"; do
  messages=$(mandoc -T lint -W warning "$page" 2>&1)
  result=$?
  if [ $result -ne 0 ] || [ -n "$messages" ]; then
    echo "$page: mandoc status $result"
    echo "$messages"
    status=1
  else
    echo "$page: clean"
  fi
done
exit $status
