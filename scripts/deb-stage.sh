#!/usr/bin/env bash
# The Debian package's tests, a stage of ./run test: makes the package of the built native tree into
# BUILD_DIR/packages (scripts/package-deb.sh) and runs tests/packaging/deb.test.mjs on it.
#   scripts/deb-stage.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rm -rf "$dir/packages"
started=$SECONDS
package=$(scripts/package-deb.sh "$dir" "$dir/packages")
echo "deb-stage: the package made in $((SECONDS - started)) s" >&2
QUILLBEAT_DEB="$package" QUILLBEAT_VERSION="$(sed -n 's/^version=//p' "$dir/packaging/release.env")" \
  node --test --test-concurrency=1 tests/packaging/deb.test.mjs
