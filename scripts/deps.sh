#!/usr/bin/env bash
# Installs the Debian packages that building and testing envoi need, skipping
# those already present. Usage: scripts/deps.sh [extra packages...]
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libcrypto++-dev
  googletest libgtest-dev libgmock-dev
  python3 python3-aiosmtpd openssl ca-certificates iproute2 valgrind dnsmasq-base
  "$@"
)
# The manual pages' checks, the bash completion and the Debian package.
packages+=(mandoc man-db bash-completion dpkg-dev binutils gzip)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
