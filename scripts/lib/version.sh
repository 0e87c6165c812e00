# shellcheck shell=bash
# The project's version (x.y.z), from CMakeLists.txt: the one source of the
# packages' versions and the record's start line.
#
#   orvane_tree_version [ROOT]   prints the version of the tree at ROOT
#                                (default: the working folder)
orvane_tree_version() {
  sed -n 's/^project(orvane_helper_service VERSION \([0-9.]*\).*/\1/p' "${1:-.}/CMakeLists.txt"
}
