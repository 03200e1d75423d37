# Builds the Debian packages from a clean copy of the tree (the tracked and
# not ignored files of the working tree) and checks them: lintian with no
# error or warning, each package's files against tests/packages/*.files,
# and `cmake --install --prefix /usr` putting every file where the packages
# do. As root it then installs them, runs tests/packages/installed_test.sh
# against the system, checks that the bridge's trigger rebuilds the C
# library's module cache when the library puts its own back, and purges
# them from a trap, checking that the cache is back byte for byte and that
# no file is left.
set -euo pipefail
source=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/icv-packages-XXXXXX")
packages=(libicv1 libicv-dev icvconv icv-gconv)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
cache=/usr/lib/$triplet/gconv/gconv-modules.cache
installed=no
purge() {
  [ "$installed" = yes ] || return 0
  dpkg --purge "${packages[@]}" > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; return 1; }
  installed=no
}
# Whatever failed, the machine keeps the C library's cache it had.
restore_cache() {
  [ -f "$work/cache.before" ] && ! cmp -s "$work/cache.before" "$cache" || return 0
  echo "putting back the module cache from before the install"
  cp "$work/cache.before" "$cache"
}
trap 'purge; restore_cache; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Files and links (with their targets), as absolute paths, one a line.
expected_files() { sed "s/@MULTIARCH@/$triplet/" "$source/tests/packages/$1.files"; }
deb_of() { echo "$work/$1_"*.deb; }
deb_files() {
  dpkg-deb -c "$(deb_of "$1")" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\./, ""); print }'
}
tree_files() {
  (cd "$1" && find . ! -type d | sed 's/^\.//' | while read -r f; do
     if [ -L ".$f" ]; then echo "$f -> $(readlink ".$f")"; else echo "$f"; fi
   done)
}

echo "== building the packages"
copy=$work/icv
mkdir "$copy"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -c | tar -x -C "$copy"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
(cd "$copy" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b) \
  > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "dpkg-buildpackage"; }

echo "== lintian"
lintian --fail-on error,warning "$work"/icv_*.changes || fail "lintian found errors or warnings"

echo "== the files of each package"
for p in "${packages[@]}"; do
  diff -u <(expected_files "$p" | sort) <(deb_files "$p" | sort) ||
    fail "$p holds other files than tests/packages/$p.files"
done

echo "== cmake --install --prefix /usr against the packages"
(cd "$copy" && cmake --preset default -DICV_BUILD_TESTS=OFF && cmake --build --preset default -j"$jobs" &&
   DESTDIR=$work/destdir cmake --install build/default --prefix /usr) > "$work/cmake.log" 2>&1 ||
  { tail -40 "$work/cmake.log"; fail "the default build's install"; }
# What only the packages add (documents, the manual page compressed) and
# the build type in the name of the CMake package's per-build file set aside.
same_layout() {
  sed -e '/^\/usr\/share\/doc\//d' -e 's/\.1\.gz$/.1/' -e 's/icvTargets-[a-z]*\.cmake/icvTargets-BUILD.cmake/' | sort
}
diff -u <(for p in "${packages[@]}"; do expected_files "$p"; done | same_layout) \
        <(tree_files "$work/destdir" | same_layout) ||
  fail "cmake --install --prefix /usr puts files elsewhere than the packages"

if [ "$(id -u)" != 0 ]; then
  echo "SKIP: not root: the packages are not installed and tried on this system"
  exit 0
fi
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" == *" installed" ]]; then
    echo "SKIP: $p is installed already: this stage neither installs over it nor purges it"
    exit 0
  fi
done

echo "== installing the packages"
cp -p "$cache" "$work/cache.before"
echo "module cache before: $(sha256sum < "$cache")"
debs=()
for p in "${packages[@]}"; do debs+=("$(deb_of "$p")"); done
installed=yes
dpkg -i "${debs[@]}" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
! cmp -s "$cache" "$work/cache.before" || fail "installing left the module cache as it was"

echo "== the installed packages"
bash "$source/tests/packages/installed_test.sh"

echo "== the C library's own cache put back, as an upgrade of it does"
cp "$work/cache.before" "$cache"
dpkg-trigger --no-await "$cache"
dpkg --triggers-only --pending > "$work/trigger.log" 2>&1 || { cat "$work/trigger.log"; fail "dpkg --triggers-only"; }
listing=$(iconv -l)
[[ "$listing" == *UCS-4-ICV//* ]] || fail "the bridge's trigger did not take it back into the cache"

echo "== purging the packages"
purge
cmp -s "$cache" "$work/cache.before" || fail "the module cache differs from before the install"
for p in "${packages[@]}"; do
  while read -r f _; do
    if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is left after the purge"; fi
  done < <(expected_files "$p")
done
echo "packages built, checked, installed, tried and purged"
