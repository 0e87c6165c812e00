# shellcheck shell=bash
# Sourced by the upgrade tests, which install the release before this tree and
# then this tree's packages over it. That release is built from git, from its
# tag, so the test goes from what users really have.
#
#   previous_release              prints "VERSION COMMIT" of that release
#   previous_release_folder       prints "VERSION COMMIT FOLDER": FOLDER is the
#                                 release's own in the test cache, where its
#                                 source and packages are kept
#   previous_release_source DIR   exports its source tree into DIR (once: a
#                                 DIR already holding it is kept)
#   previous_release_deb          builds its .deb (once, then cached) and
#                                 prints the file's path
#
# Releases are tagged vX.Y.Z (CONTRIBUTING.md, "Versions and releases"); the previous one
# is the newest tag reachable from HEAD whose version is below this tree's.

# A clone made without tags still finds the release it upgrades from: this is
# the commit of the release tagged last, kept in step by the release procedure.
ORVANE_LAST_TAGGED_RELEASE="0.1.0 eb43c0c7a006805385670a27893aaa3c93a11c26"

# shellcheck source=version.sh
. "$(dirname "${BASH_SOURCE[0]}")/version.sh"

previous_release() {
  local current tag version best=""
  current=$(orvane_tree_version "$(git rev-parse --show-toplevel)")
  while read -r tag; do
    version=${tag#v}
    # Below this tree's version: sort -V puts the lower first.
    if [ "$version" != "$current" ] &&
       [ "$(printf '%s\n%s\n' "$version" "$current" | sort -V | head -n1)" = "$version" ]; then
      best=$tag
    fi
  done < <(git tag --list 'v[0-9]*.[0-9]*.[0-9]*' --merged HEAD | sort -V)
  if [ -n "$best" ]; then
    printf '%s %s\n' "${best#v}" "$(git rev-parse "$best^{commit}")"
  elif git tag --list 'v*' | grep -q .; then
    echo "previous-release: no release tag below $current is reachable from HEAD" >&2
    return 1
  else
    printf '%s\n' "$ORVANE_LAST_TAGGED_RELEASE"
  fi
}

# The cache is $ORVANE_TEST_CACHE (by default
# /var/cache/orvane-helper-service-tests); a release's folder in it is
# release-<commit>.
previous_release_folder() {
  local release
  release=$(previous_release) || return 1
  printf '%s %s/release-%s\n' "$release" "${ORVANE_TEST_CACHE:-/var/cache/orvane-helper-service-tests}" "${release#* }"
}

previous_release_source() {
  local dir=$1 release commit
  release=$(previous_release) || return 1
  commit=${release#* }
  if ! git cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "previous-release: commit $commit is not in this clone (a shallow clone?); fetch the history" >&2
    return 1
  fi
  if [ "$(cat "$dir/.orvane-release-commit" 2>/dev/null)" = "$commit" ]; then
    return 0
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  git archive "$commit" | tar -x -C "$dir"
  printf '%s\n' "$commit" > "$dir/.orvane-release-commit"
}

# previous_release_deb: builds the previous release's .deb from its source
# and prints its path. The build lives in $ORVANE_TEST_CACHE (by default
# /var/cache/orvane-helper-service-tests), in release-<commit>/: its source
# (src), the build tree (build) and the .deb, which later runs take as it is.
# Its progress goes to standard error; the build's output to build.log there.
# A cold build compiles the service alone (no tests, no examples) with that
# release's own CMake files, ORVANE_BUILD_JOBS jobs (by default one a core):
# about 2 CPU-minutes for 0.1.0, under two minutes on two free cores.
previous_release_deb() {
  local found version commit dir debs
  found=$(previous_release_folder) || return 1
  read -r version commit dir <<<"$found"
  debs=("$dir"/orvane-helper-service_"$version"-*.deb)
  if [ -s "${debs[0]}" ]; then
    printf '%s\n' "${debs[0]}"
    return 0
  fi
  echo "previous-release: building $version ($commit) in $dir" >&2
  mkdir -p "$dir"
  previous_release_source "$dir/src" || return 1
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # That tree's default preset, its binary directory moved out of the source;
  # with tests and examples off, its "all" is what its cpack installs: the
  # service and the files made for the package (the changelog, and from 0.2.0
  # the man page).
  rm -rf "$dir/build" "$dir/out"
  if ! { (cd "$dir/src" && cmake --preset default -B "$dir/build" "${launcher[@]}" \
           -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_EXAMPLES=OFF) &&
         nice cmake --build "$dir/build" -j"${ORVANE_BUILD_JOBS:-$(nproc)}" &&
         cpack --config "$dir/build/CPackConfig.cmake" -B "$dir/out"
       } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log" >&2
    echo "previous-release: the build of $version failed; its output is $dir/build.log" >&2
    return 1
  fi
  debs=("$dir"/out/orvane-helper-service_"$version"-*.deb)
  if [ ! -s "${debs[0]}" ]; then
    echo "previous-release: cpack made no .deb of $version in $dir/out" >&2
    return 1
  fi
  # Moved into place last: an interrupted build leaves no .deb that a later
  # run would take for a finished one. The build tree (some 75 MB) is never
  # used again.
  mv "${debs[0]}" "$dir/"
  rm -rf "$dir/build" "$dir/out"
  printf '%s\n' "$dir/${debs[0]##*/}"
}
