#!/usr/bin/env bash
# Builds the Debian package from this build tree, unpacks it into a scratch
# directory and runs both programs from there: the converter on a copy of
# the bundled samples, then the check on the result.
#   deb_package.sh CPACK CPACK_CONFIG SOURCE_DIR
# Without the Debian tools the test is skipped (status 77) on a developer's
# machine; under CI, where scripts/test installs them, it fails.
set -euo pipefail
cpack=$1 config=$2 source=$3

for tool in dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    if [ -n "${CI:-}" ]; then
      echo "$tool is missing; scripts/test installs it" >&2
      exit 1
    fi
    echo "skipped: $tool is not installed (apt-get install dpkg-dev file, or run scripts/test)"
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

# The control fields: the project's name and version, and the libraries the
# programs need found by dpkg-shlibdeps.
version=$(sed -n 's/^project(keldramo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$(dpkg-deb -f "$deb" Package)" = keldramo ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for library in libc6 libstdc++6; do
  grep -qx -- "$library" <<<"$names" || fail "Depends lacks $library: $depends"
done

dpkg -x "$deb" "$work/root"
root=$work/root/usr

# Both programs and nothing else that the build makes.
programs=$(cd "$root/bin" && ls)
[ "$programs" = "$(printf 'keldramo\nkeldramo-check')" ] || fail "usr/bin holds: $programs"
for page in keldramo.1 keldramo-check.1; do
  cmp "$source/man/$page" "$root/share/man/man1/$page" || fail "man page $page"
done
for doc in LICENSE README.md; do
  cmp "$source/$doc" "$root/share/doc/keldramo/$doc" || fail "document $doc"
done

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
