#!/usr/bin/env bash
# Builds the Debian package from this build tree, unpacks it into a scratch
# directory and runs both programs from there: the converter on a copy of
# the bundled samples, then the check on the result. lintian must find no
# error and no warning in it.
#   deb_package.sh CPACK CPACK_CONFIG SOURCE_DIR
# Without the Debian tools the test is skipped (status 77) on a developer's
# machine; under CI, where scripts/test installs them, it fails.
set -euo pipefail
cpack=$1 config=$2 source=$3

for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file lintian; do
  if ! command -v "$tool" >/dev/null; then
    if [ -n "${CI:-}" ]; then
      echo "$tool is missing; scripts/test installs it" >&2
      exit 1
    fi
    echo "skipped: $tool is not installed (apt-get install dpkg-dev file lintian, or run scripts/test)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! "$cpack" -G DEB --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack did not build the package"
fi
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not exactly one .deb: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

# lintian, as Debian's archive runs it: any error or warning fails (its
# notes for information do not; an override names its reason in the
# package's own overrides file).
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1; then
  cat "$work/lintian.out"
  fail "lintian found errors or warnings"
fi
grep -E '^[EW]: ' "$work/lintian.out" && fail "lintian found errors or warnings"
echo "lintian: no error, no warning"

# The control fields: the project's name, its version and the package's
# revision, the libraries the programs need found by dpkg-shlibdeps.
version=$(sed -n 's/^project(keldramo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Package)" = keldramo ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
package_version=$(dpkg-deb -f "$deb" Version)
[ "${package_version%-*}" = "$version" ] || fail "version $package_version, not $version-N"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section: $(dpkg-deb -f "$deb" Section)"
[ "$(dpkg-deb -f "$deb" Priority)" = optional ] || fail "priority: $(dpkg-deb -f "$deb" Priority)"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for library in libc6 libstdc++6; do
  grep -qx -- "$library" <<<"$names" || fail "Depends lacks $library: $depends"
done

dpkg -x "$deb" "$work/root"
root=$work/root/usr
doc=$root/share/doc/keldramo

# Both programs and nothing else that the build makes, without symbols.
programs=$(cd "$root/bin" && ls)
[ "$programs" = "$(printf 'keldramo\nkeldramo-check')" ] || fail "usr/bin holds: $programs"
for program in keldramo keldramo-check; do
  file -b "$root/bin/$program" | grep -q ', stripped' || fail "$program: $(file -b "$root/bin/$program")"
done
# The man pages compressed, their text the source's.
for page in keldramo.1 keldramo-check.1; do
  gzip -t "$root/share/man/man1/$page.gz" || fail "man page $page.gz is no gzip file"
  gzip -dc "$root/share/man/man1/$page.gz" | cmp - "$source/man/$page" || fail "man page $page"
done
cmp "$source/README.md" "$doc/README.md" || fail "document README.md"
# The copyright file in the machine-readable format, holding the licence.
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "copyright: $(head -n 1 "$doc/copyright")"
grep -qx 'License: Expat' "$doc/copyright" || fail "copyright names no licence"
licence=$(sed -n '/^Permission/,$p' "$source/LICENSE")
packaged=$(sed -n '/^License:/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[ "$packaged" = "$licence" ] || fail "the copyright file's licence text is not LICENSE's"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$doc/copyright" \
  || fail "copyright line: $(grep '^Copyright' "$doc/copyright")"
# The changelog's latest entry is this package's version.
changelog_version=$(gzip -dc "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$package_version" ] || fail "changelog.Debian.gz is of $changelog_version"
# Bash completion for both programs.
completions=$root/share/bash-completion/completions
for program in keldramo keldramo-check; do
  [ -f "$completions/$program" ] || fail "no bash completion for $program"
done
cmp "$source/packaging/bash-completion/keldramo" "$completions/keldramo" || fail "bash completion"

# The packaged converter on a copy of the samples, then the packaged check.
cp -r "$source/samples/calvex" "$work/calvex"
users_before=$(($(stat -c %s "$work/calvex/MWORK/USERS.DAT") / 256))
live_users=$(grep -c '^\[user\]' "$source/samples/wildcat.txt")
status=0
"$root/bin/keldramo" "$source/samples/wildcat" "$work/calvex" >"$work/convert.out" || status=$?
[ $status -eq 0 ] || { cat "$work/convert.out"; fail "keldramo status $status"; }
converted=$(grep -c '^Converted: ' "$work/convert.out")
[ "$converted" -eq "$live_users" ] || fail "$converted users converted, not $live_users"

status=0
"$root/bin/keldramo-check" "$work/calvex" >"$work/check.out" || status=$?
[ $status -eq 0 ] || { cat "$work/check.out"; fail "keldramo-check status $status"; }
grep -qx "Users: $((users_before + live_users))" "$work/check.out" || fail "$(cat "$work/check.out")"
[ "$(tail -n 1 "$work/check.out")" = Consistent ] || fail "$(cat "$work/check.out")"
echo "the packaged programs converted $converted users and found the result consistent"
