# shellcheck shell=bash
# Sourced, after `cd` to the repository, by the tests of the Windows installers,
# which install the previous release's package and then this tree's over it.
#
#   previous_windows_release   builds that release's MSI and setup program
#                              (once, then cached) and prints
#                              "VERSION MSI SETUP", the two files' paths
#
# They are built in $ORVANE_TEST_CACHE (by default
# /var/cache/orvane-helper-service-tests), in release-<commit>/: the source
# exported by previous_release_source into src (shared with the .deb's
# upgrade test), a copy of it to build in (windows/tree, removed once the
# packages are made), the packages, and windows/build.log. Each package is
# made by that release's own scripts (scripts/build-windows-msi and
# scripts/build-windows-installer, with its own .wxs and .nsi), so that it is
# what that release's users installed. Two things differ from a build of the
# release's own clone: the MinGW libraries (nghttp2, GoogleTest) are copied
# from this tree's build/third_party rather than built again, and the build
# tree is configured with ORVANE_BUILD_TESTS=OFF first, so that its
# `cmake --preset windows` (which keeps what the cache holds) and its build of
# everything make the service alone.
# shellcheck source=previous-release.sh
. scripts/lib/previous-release.sh

previous_windows_release() {
  local found version commit dir out msi setup
  found=$(previous_release_folder) || return 1
  read -r version commit dir <<<"$found"
  out=$dir/windows
  msi=$out/orvane-helper-service-$version.msi
  setup=$out/orvane-helper-service-$version-setup.exe
  mkdir -p "$out"
  # One build at a time: the two installers' tests may start together.
  (
    flock 9
    if [ -s "$msi" ] && [ -s "$setup" ]; then
      exit 0
    fi
    build_previous_windows_release "$version" "$dir" "$msi" "$setup"
  ) 9>"$out/.lock" || return 1
  printf '%s %s %s\n' "$version" "$msi" "$setup"
}

# build_previous_windows_release VERSION DIR MSI SETUP: see above.
build_previous_windows_release() {
  local version=$1 dir=$2 msi=$3 setup=$4
  local out=$dir/windows tree=$dir/windows/tree started=$SECONDS
  local mingw=$PWD/build/third_party/mingw-w64
  if [ ! -f "$mingw/lib/libnghttp2.a" ]; then
    echo "previous-windows-release: $mingw holds no MinGW libraries; run scripts/build-windows first" >&2
    return 1
  fi
  echo "previous-windows-release: building the MSI and setup program of $version in $out" >&2
  previous_release_source "$dir/src" || return 1
  rm -rf "$tree"
  cp -a "$dir/src" "$tree" && mkdir -p "$tree/build/third_party" &&
    cp -a "$mingw" "$tree/build/third_party/" || return 1
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  if ! {
    (cd "$tree" && cmake --preset windows -DORVANE_BUILD_TESTS=OFF "${launcher[@]}") &&
      (cd "$tree" && CMAKE_BUILD_PARALLEL_LEVEL=${ORVANE_BUILD_JOBS:-2} nice scripts/build-windows-msi) &&
      (cd "$tree" && CMAKE_BUILD_PARALLEL_LEVEL=${ORVANE_BUILD_JOBS:-2} nice scripts/build-windows-installer)
  } >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "previous-windows-release: the build of $version failed; its output is $out/build.log" >&2
    return 1
  fi
  # A tests folder would mean the tests were built too (the release's scripts
  # ignored the cache): slower, not wrong, but worth knowing.
  if [ -d "$tree/build/windows/tests" ]; then
    echo "previous-windows-release: $version's build made its tests as well" >&2
  fi
  # Moved into place last: an interrupted build leaves no package that a later
  # run would take for a finished one.
  mv "$tree/build/windows/orvane-helper-service.msi" "$msi.part" &&
    mv "$tree/build/windows/orvane-helper-service-setup.exe" "$setup.part" &&
    mv "$msi.part" "$msi" && mv "$setup.part" "$setup" || return 1
  rm -rf "$tree"
  echo "previous-windows-release: built $version's packages in $((SECONDS - started)) s" >&2
}
