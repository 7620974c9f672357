#!/usr/bin/env bash
# The bash completion of both programs, run in this shell as bash runs it
# on a Tab: each case sets the words of a command line and compares the
# candidates offered. The options offered are those each program's --help
# shows, so the two cannot drift apart.
#   completion.sh COMPLETION_FILE KELDRAMO KELDRAMO_CHECK
set -uo pipefail
completion=$(realpath "$1") keldramo=$(realpath "$2") keldramo_check=$(realpath "$3")

# compopt works only inside a completion that bash started; here it is
# recorded instead, so that the cases can see what was asked of it.
compopt_calls=
compopt() { local IFS=' '; compopt_calls+="$* "; }
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/CALVEX/MWORK" "$work/WILD CAT" "$work/-odd"
touch "$work/report.csv" "$work/Cfile"
cd "$work" || exit 1

failures=0
# complete EXPECTED WORD... : the last word is the one being completed;
# EXPECTED is the candidates sorted, one per line, as given to printf.
complete_case() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  compopt_calls=
  _keldramo_complete "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  expected=$(printf -- "$expected" | sort)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $* <Tab>"
    echo "  offered:  $(tr '\n' ' ' <<<"$got")"
    echo "  expected: $(tr '\n' ' ' <<<"$expected")"
    failures=$((failures + 1))
  else
    echo "ok: $* <Tab>"
  fi
}

# The options a program's --help lists: the words in its option lines up to
# the blank gap before the description, an argument's name dropped
# ("--report FILE" and "--report[=]FILE" are --report, offered with its
# file to follow; "--format=FORMAT" is --format=).
help_options() {
  "$1" --help | sed -n 's/^ \{2,\}\(-[^ ].*\)$/\1/p' | sed 's/   *.*$//' \
    | tr ',' '\n' | sed 's/^ *//; s/ .*$//; s/\[=\].*$//; s/=.*$/=/' | grep '^-' | sort -u
}

for program in "$keldramo" "$keldramo_check"; do
  options=$(help_options "$program")
  [ -n "$options" ] || { echo "FAIL: no options found in $program --help"; exit 1; }
  name=$(basename "$program")
  complete_case "$options" "$name" -
done

# Options by their beginning; options again after a directory.
complete_case '--dry-run\n' keldramo --d
complete_case '--allow-duplicates\n' keldramo CALVEX --al
complete_case '--repair\n' keldramo-check --re
complete_case '--report\n--resume\n' keldramo --re
complete_case '--format=\n' keldramo-check --li --fo
# The list formats, after --format and after --format= (bash splits the
# word at "=" by default; a word that was not split is completed whole).
complete_case 'csv\njson\ntext\n' keldramo-check --list --format ''
complete_case 'csv\n' keldramo-check --list --format = c
complete_case '--format=json\n' keldramo-check --list --format=j
# Directories only where a directory goes, names with blanks kept whole;
# the file beside them is not offered.
complete_case 'CALVEX\n' keldramo 'WILD CAT' C
complete_case 'WILD CAT\n' keldramo W
complete_case 'CALVEX/MWORK\n' keldramo-check CALVEX/
# A file where --report takes one.
complete_case 'report.csv\n' keldramo --report r
complete_case 'CALVEX\nCfile\n' keldramo --report = C
# After "--" a word that begins with - is a directory.
complete_case '-odd\n' keldramo -- -
complete_case '-odd\n' keldramo-check -- -
# Directories are completed as file names (quoted, a / after each).
complete_case 'CALVEX\n' keldramo C
case $compopt_calls in
  *"-o filenames"*) echo "ok: directories are completed as file names" ;;
  *) echo "FAIL: directories not completed as file names (compopt: $compopt_calls)"; failures=$((failures + 1)) ;;
esac

[ $failures -eq 0 ] || { echo "$failures cases failed"; exit 1; }
