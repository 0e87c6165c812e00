# shellcheck shell=bash
# Sourced by the upgrade tests, which install the release before this tree and
# then this tree's packages over it. That release is built from git, from its
# tag, so the test goes from what users really have.
#
#   previous_release              prints "VERSION COMMIT" of that release
#   previous_release_source DIR   exports its source tree into DIR (once: a
#                                 DIR already holding it is kept)
#
# Releases are tagged vX.Y.Z (CONTRIBUTING.md, "Releasing"); the previous one
# is the newest tag reachable from HEAD whose version is below this tree's.

# A clone made without tags still finds the release it upgrades from: this is
# the commit of the release tagged last, kept in step by the release procedure.
ORVANE_LAST_TAGGED_RELEASE="0.1.0 eb43c0c7a006805385670a27893aaa3c93a11c26"

orvane_tree_version() {
  sed -n 's/^project(orvane_helper_service VERSION \([0-9.]*\).*/\1/p' \
    "$(git rev-parse --show-toplevel)/CMakeLists.txt"
}

previous_release() {
  local current tag version best=""
  current=$(orvane_tree_version)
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
