#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, only what is missing, without prompts.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang clang-format
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth x11-utils imagemagick
  chromium nodejs npm openssl ca-certificates curl desktop-file-utils libplist-utils iproute2
  googletest g++-mingw-w64-x86-64-posix wine wine64
  dbus dunst strace
  libmsi-dev msitools wixl
  libgcrypt-mingw-w64-dev
  dpkg-dev lintian appstream bubblewrap osslsigncode
)
if [[ "${QUILLBEAT_FUZZ_DEPS:-0}" == 1 ]]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# Node and npm may come from elsewhere than Debian; what counts is that the commands are there.
filtered=()
for package in "${missing[@]}"; do
  case "$package" in
    nodejs) command -v node >/dev/null || filtered+=("$package") ;;
    npm) command -v npm >/dev/null || filtered+=("$package") ;;
    *) filtered+=("$package") ;;
  esac
done

if ((${#filtered[@]})); then
  echo "Installing: ${filtered[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${filtered[@]}" >/dev/null
fi
