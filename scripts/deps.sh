#!/usr/bin/env bash
# Installs the Debian packages that building and testing envoi need, skipping
# those already present. Usage: scripts/deps.sh [extra packages...]
# With DEPS_LOG=FILE, apt-get's output goes to FILE and only one line shows here.
set -euo pipefail

# Each package with the one job it is here for, so that the list can be kept.
packages=(
  build-essential      # compilers
  cmake                # build
  pkg-config           # build
  libcurl4-openssl-dev # SMTP
  libssl-dev           # TLS
  libcrypto++-dev      # password
  libidn2-dev          # names
  libunbound-dev       # DNSSEC
  libevent-dev         # pkg-config
  nettle-dev           # pkg-config
  dns-root-data        # anchor
  googletest           # tests
  libgtest-dev         # tests
  libgmock-dev         # tests
  python3              # rig
  python3-aiosmtpd     # peer
  openssl              # certificates
  ca-certificates      # trust
  iproute2             # namespaces
  valgrind             # leaks
  dnsmasq-base         # DNS
  nsd                  # DNSSEC
  ldnsutils            # signing
  gdb                  # core-images
  mandoc               # manual
  man-db               # manual
  bash-completion      # completion
  dpkg-dev             # package
  binutils             # package
  gzip                 # manual
  lintian              # package
  devscripts           # hardening-check
  "$@"
)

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

# Dovecot is a peer too: its authentication service answers Postfix's SASL
# questions in private instances that the tests start. The private Exim below is
# unpacked, not installed, so the libraries it links (its package's Depends) are
# named here: a fresh machine has some of them only by chance.
packages+=(
  dovecot-core    # SASL
  libcrypt1       # Exim
  libdb5.3        # Exim
  libgnutls30     # Exim
  libgnutls-dane0 # Exim
  libidn12        # Exim
  libidn2-0       # Exim
  libnsl2         # Exim
  libpcre2-8-0    # Exim
)

missing=()
for p in "${packages[@]}"; do
  if ! installed "$p"; then
    missing+=("$p")
  fi
done

# A package's install scripts would start its system service (Dovecot's, say):
# while apt-get runs, a policy-rc.d answers "not allowed" (101) to every start,
# and it goes again afterwards (unless one was there before, which stays as it was).
policy=/usr/sbin/policy-rc.d
# Another apt-get (unattended upgrades on a fresh machine, say) holds the
# package lock for a while: wait for it rather than fail at once.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
install_missing() {
  $sudo "${apt_get[@]}" update -qq || true
  local own_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    own_policy=1
    trap '$sudo rm -f "$policy"' EXIT
  fi
  local rc=0
  $sudo "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" </dev/null || rc=$?
  if [ -n "$own_policy" ]; then $sudo rm -f "$policy"; trap - EXIT; fi
  return "$rc"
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

# Exim is a peer of the end-to-end tests as well, but its Debian packages conflict
# with Postfix: they are only downloaded, and the tests unpack them into a private
# tree and run that binary with a configuration of their own. Without them (no
# mirror reachable), the Exim tests are skipped.
exim_cache=${ENVOI_EXIM_CACHE:-/var/cache/envoi-test-exim}
exim_debs=(exim4-daemon-light exim4-base exim4-config)
have_debs() {
  local p
  for p in "${exim_debs[@]}"; do
    compgen -G "$exim_cache/${p}_*.deb" >/dev/null || return 1
  done
}
if ! have_debs; then
  $sudo mkdir -p "$exim_cache"
  # apt-get download writes into the current folder; as root it warns that the
  # download is not sandboxed, which is harmless here.
  download() { (cd "$exim_cache" && $sudo "${apt_get[@]}" download -qq "${exim_debs[@]}" </dev/null); }
  if ! download >/dev/null 2>&1 &&
     ! { $sudo "${apt_get[@]}" update -qq && download; } >/dev/null 2>&1; then
    echo "Could not download ${exim_debs[*]} into $exim_cache (Exim tests will be skipped)" >&2
  fi
fi
