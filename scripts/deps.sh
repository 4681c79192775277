#!/usr/bin/env bash
# Installs the Debian packages that building and testing envoi need, skipping
# those already present. Usage: scripts/deps.sh [extra packages...]
# With DEPS_LOG=FILE, apt-get's output goes to FILE and only one line shows here.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libcrypto++-dev libidn2-dev
  googletest libgtest-dev libgmock-dev
  python3 python3-aiosmtpd openssl ca-certificates iproute2 valgrind dnsmasq-base
  "$@"
)
# The manual pages' checks, the bash completion, the Debian package and its checks
# (lintian; hardening-check comes with devscripts).
packages+=(mandoc man-db bash-completion dpkg-dev binutils gzip lintian devscripts)

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Postfix is a peer in the end-to-end tests, which start private instances of it. The
# machine's own mail system must stay as it is: the answer "No configuration" leaves
# /etc/postfix/main.cf absent, and without it the system's Postfix cannot start, so
# nothing listens on port 25 (a non-interactive install otherwise sets up an "Internet
# Site" and starts it). Postfix replaces any other mail server, so where one is
# installed it is left alone and the Postfix tests are skipped.
if ! installed postfix; then
  mta=$(dpkg-query -W -f='${Package} ${Status} ${Provides}\n' 2>/dev/null |
        awk '/install ok installed/ && /mail-transport-agent/ { print $1 }')
  if [ -z "$mta" ]; then
    echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
    packages+=(postfix)
  else
    echo "Not installing postfix: $mta is this machine's mail server (Postfix tests will be skipped)" >&2
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! installed "$p"; then
    missing+=("$p")
  fi
done

install_missing() {
  $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  if [ -n "${DEPS_LOG:-}" ]; then
    echo "Installing ${#missing[@]} missing Debian package(s) with apt-get (output in $DEPS_LOG)"
    if ! install_missing >"$DEPS_LOG" 2>&1; then
      echo "apt-get failed; the end of its output:" >&2
      tail -n 20 "$DEPS_LOG" >&2
      exit 1
    fi
  else
    echo "Installing: ${missing[*]}"
    install_missing
  fi
fi
