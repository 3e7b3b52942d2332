#!/usr/bin/env bash
# Makes the Debian package of a built native tree: quillbeat_{version}_amd64.deb in OUT_DIR, holding both
# programs in /usr/bin (stripped), the desktop entry, the icons, the AppStream metainfo and the manual
# pages (all from `cmake --install`), the copyright file and the changelog, with the dependencies
# dpkg-shlibdeps finds for the libraries the programs link. Prints the package's path.
#   scripts/package-deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
out=$2
release="$build/packaging/release.env"
if [[ ! -f "$release" || ! -x "$build/bin/quillbeat" || ! -x "$build/bin/quillbeat-cli" ]]; then
  echo "package-deb: $build is not a built tree with both programs" >&2
  exit 1
fi
version=$(sed -n 's/^version=//p' "$release")
release_date=$(sed -n 's/^release_date=//p' "$release")
product_name=$(sed -n 's/^product_name=//p' "$release")

umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >/dev/null
# As Debian's own packages are stripped: without the compiler's notes either.
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/quillbeat" "$root/usr/bin/quillbeat-cli"
doc="$root/usr/share/doc/quillbeat"
mkdir -p "$doc"
sed -e "s/@PRODUCT_NAME@/$product_name/g" packaging/debian/copyright.in >"$doc/copyright"
sed -e "s/@VERSION@/$version/g" -e "s/@PRODUCT_NAME@/$product_name/g" -e "s/@DATE@/$(LC_ALL=C date -u -d "$release_date 12:00" -R)/" \
  packaging/debian/changelog.in | gzip -9n >"$doc/changelog.gz"
gzip -9n "$root"/usr/share/man/man1/*.1
chmod -R u=rwX,go=rX "$root"

# dpkg-shlibdeps reads the source package's debian/control in the folder it runs in.
mkdir -p "$work/source/debian"
printf 'Source: quillbeat\n\nPackage: quillbeat\nArchitecture: amd64\n' >"$work/source/debian/control"
depends=$(cd "$work/source" && dpkg-shlibdeps -O "-e$root/usr/bin/quillbeat" "-e$root/usr/bin/quillbeat-cli" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
if [[ -z "$depends" ]]; then
  echo "package-deb: dpkg-shlibdeps found no dependencies" >&2
  exit 1
fi

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@PRODUCT_NAME@/$product_name/g" -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@DEPENDS@/$depends/" \
  packaging/debian/control.in >"$root/DEBIAN/control"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
package="$(cd "$out" && pwd)/quillbeat_${version}_amd64.deb"
SOURCE_DATE_EPOCH=$(date -u -d "$release_date" +%s) dpkg-deb --root-owner-group -Zxz --build "$root" "$package" >/dev/null
echo "$package"
