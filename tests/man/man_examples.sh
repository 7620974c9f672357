#!/usr/bin/env bash
# Runs every example command of the man pages (and of the README) given and
# compares what it prints with what the page shows, so that the pages
# cannot drift from the programs.
#   man_examples.sh BIN_DIR SEAM TREES PAGE...
# BIN_DIR holds keldramo, keldramo-check and keldramo-fixture; SEAM is the
# converter with its test seam (to end a conversion early on purpose);
# TREES holds wildcat.txt and calvex.txt, the sources of the examples'
# trees.
#
# In a page, each example whose lines begin with "$ " is an .EX/.EE block
# that a comment line ".\" example: SETUP" comes before; SETUP names the
# trees the block starts from:
#   trees       /srv/wildcat and /srv/calvex, built afresh
#   as-before   the trees as the block before left them
#   ended-early fresh trees, then a conversion ended by Ctrl-C after its
#               last user was written and before its indexes were saved
#   dos         /mnt/dos/wildcat and /mnt/dos/calvex, all names lower case
# In a Markdown page the block is a fenced one after a line
# "<!-- example: SETUP -->". A line "$ COMMAND" is run by bash in a scratch directory that stands for
# "/": /srv and /mnt in the command are under it, and the scratch
# directory's own path is taken out of the output again. The lines after
# it, up to the next "$ " line or the end of the block, are its output.
# Two things of the machine are not compared: the free bytes of the file
# system (the number before "bytes free)"), and the columns of ls, which
# prints in columns as on an 80-column terminal. A carriage return before a
# line's end is not shown, as a terminal does not show it. The space a conversion
# needs counts the length of the scratch directory's path, once (see
# run_example).
set -uo pipefail
bin=$(realpath "$1") seam=$(realpath "$2") trees=$(realpath "$3")
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$bin:$PATH" LC_ALL=C COLUMNS=80
unset LANG LC_CTYPE

fail=0
problem() {
  echo "FAIL: $*"
  fail=1
}

# The examples of a page, one record per line: "setup NAME", "command TEXT"
# or "output TEXT", the roff escapes the examples use turned into their
# characters. A block of commands without its comment, or an escape this
# does not know, is reported as "error TEXT".
extract() {
  awk '
    function unescape(line,   out) {
      gsub(/\\\(rs|\\e/, "\001", line)
      gsub(/\\-/, "-", line)
      gsub(/\\\(dq/, "\"", line)
      gsub(/\\\(aq/, "\047", line)
      gsub(/\\&/, "", line)
      if (index(line, "\\")) return "\002" line
      gsub(/\001/, "\\", line)
      return line
    }
    /^\.\\" example: / { setup = $3; next }
    /^\.EX/ { inblock = 1; n = 0; next }
    /^\.EE/ {
      inblock = 0
      commands = 0
      for (i = 1; i <= n; i++) if (substr(lines[i], 1, 2) == "$ ") commands++
      if (commands > 0) {
        if (setup == "") {
          print "error block ending on line " NR " has commands but no example comment"
        } else {
          print "setup " setup
          for (i = 1; i <= n; i++) {
            text = unescape(lines[i])
            if (substr(text, 1, 1) == "\002")
              print "error unknown escape in: " substr(text, 2)
            else if (substr(text, 1, 2) == "$ ")
              print "command " substr(text, 3)
            else
              print "output " text
          }
        }
      }
      setup = ""
      next
    }
    inblock {
      if ($0 ~ /^[.\047]/) print "error a request inside an example, line " NR ": " $0
      else lines[++n] = $0
    }
  ' "$1"
}

# The same records from a Markdown file: a block of commands is a fenced
# block that a line "<!-- example: SETUP -->" comes before; no escapes.
extract_markdown() {
  awk '
    /^<!-- example: [a-z-]* -->$/ { setup = $3; next }
    /^```/ {
      if (!inblock) { inblock = 1; n = 0; next }
      inblock = 0
      commands = 0
      for (i = 1; i <= n; i++) if (substr(lines[i], 1, 2) == "$ ") commands++
      if (commands > 0 && setup == "")
        print "error block ending on line " NR " has commands but no example comment"
      else if (commands > 0) {
        print "setup " setup
        for (i = 1; i <= n; i++)
          if (substr(lines[i], 1, 2) == "$ ") print "command " substr(lines[i], 3)
          else print "output " lines[i]
      }
      setup = ""
      next
    }
    inblock { lines[++n] = $0 }
  ' "$1"
}

# The trees of the examples, from the sources in TREES.
build_tree() {
  local kind=$1 source=$2 target=$3
  keldramo-fixture "$kind" "$source" "$target" >/dev/null || problem "keldramo-fixture $kind $target"
}

fresh_trees() {
  rm -rf "$work/srv" "$work/mnt"
  mkdir -p "$work/srv"
  build_tree wildcat "$trees/wildcat.txt" "$work/srv/wildcat"
  build_tree calvex "$trees/calvex.txt" "$work/srv/calvex"
}

dos_trees() {
  rm -rf "$work/srv" "$work/mnt"
  mkdir -p "$work/mnt/dos" "$work/sources"
  local kind
  for kind in wildcat calvex; do
    sed 's/^lower_case_names = no$/lower_case_names = yes/' "$trees/$kind.txt" >"$work/sources/$kind.txt"
    grep -qx 'lower_case_names = yes' "$work/sources/$kind.txt" || problem "$kind.txt: no lower_case_names"
    build_tree "$kind" "$work/sources/$kind.txt" "$work/mnt/dos/$kind"
  done
}

# A conversion of the fresh trees stopped by SIGINT while it holds the lock
# on the last new user's record: that user is finished, then the run ends
# before the indexes are saved.
ended_early_trees() {
  fresh_trees
  local users
  users=$(($(stat -c %s "$work/srv/calvex/MWORK/USERS.DAT") / 256))
  local live
  live=$(grep -c '^\[user\]' "$trees/wildcat.txt")
  local offset=$(((users + live - 1) * 256))
  coproc SEAM {
    KELDRAMO_TEST_PAUSE_IN_LOCK="USERS.DAT:$offset" exec "$seam" "$work/srv/wildcat" "$work/srv/calvex" 2>&1
  }
  local line paused=no
  while IFS= read -r -t 60 line <&"${SEAM[0]}"; do
    if [[ $line == "paused USERS.DAT $offset "* ]]; then
      paused=yes
      break
    fi
  done
  [ $paused = yes ] || { problem "the conversion to end early never reached its last user"; return; }
  kill -INT "$SEAM_PID"
  echo go >&"${SEAM[1]}"
  local rest
  rest=$(cat <&"${SEAM[0]}")
  wait "$SEAM_PID"
  local status=$?
  [ $status -eq 1 ] || problem "the conversion to end early ended with status $status: $rest"
  grep -q '^Interrupted: ' <<<"$rest" || problem "the conversion to end early was not interrupted: $rest"
}

run_example() {
  local command=$1 expected=$2
  local real=${command//\/srv/$work/srv}
  real=${real//\/mnt/$work/mnt}
  local got
  got=$(cd "$work" && bash -c "ls() { command ls -C \"\$@\"; }; $real" 2>&1)
  got=${got//$work/}
  # A line that ends in CR LF (the CSV files) looks on a terminal, and on
  # the page, like any other.
  got=${got//$'\r\n'/$'\n'}
  got=${got%$'\r'}
  local free='s/([0-9.]* \(bytes\|KiB\|MiB\|GiB\) free)/(N free)/'
  got=$(sed "$free" <<<"$got")
  expected=$(sed "$free" <<<"$expected")
  # The journal holds the path of ALLUSERS.DAT as given, longer here by the
  # scratch directory's path: so is the space the conversion needs.
  local space='Space the conversion needs in MWORK: '
  if [[ $expected =~ $space([0-9]+)' bytes' ]]; then
    local page_bytes=${BASH_REMATCH[1]}
    expected=${expected/"$space$page_bytes bytes"/"$space$((page_bytes + ${#work})) bytes"}
  fi
  if [ "$got" = "$expected" ]; then
    echo "ok: $ $command"
  else
    problem "$ $command"
    diff <(echo "$expected") <(echo "$got") | sed 's/^</  page:/; s/^>/  run: /'
  fi
}

for page in "$@"; do
  echo "== $(basename "$page")"
  examples=0
  command= expected= output_lines=0 have_command=no
  # The records, then "end", which runs the last command like any record
  # that is no output.
  while IFS= read -r record; do
    kind=${record%% *} text=${record#* }
    [ "$record" = "$kind" ] && text=
    if [ "$kind" != output ] && [ $have_command = yes ]; then
      run_example "$command" "$expected"
      have_command=no
    fi
    case $kind in
      error) problem "$(basename "$page"): $text" ;;
      setup)
        case $text in
          trees) fresh_trees ;;
          as-before) ;;
          ended-early) ended_early_trees ;;
          dos) dos_trees ;;
          *) problem "$(basename "$page"): unknown example setup $text" ;;
        esac
        ;;
      command)
        command=$text expected= output_lines=0 have_command=yes
        examples=$((examples + 1))
        ;;
      output)
        [ $output_lines -gt 0 ] && expected+=$'\n'
        expected+=$text
        output_lines=$((output_lines + 1))
        ;;
    esac
  done < <(if [[ $page == *.md ]]; then extract_markdown "$page"; else extract "$page"; fi; echo "end")
  [ $examples -gt 0 ] || problem "$(basename "$page"): no example commands found"
done
exit $fail
