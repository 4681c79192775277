#!/usr/bin/env bash
# The README's two commands on a machine that has nothing: makes a minimal
# Debian 12 root, enters it as a machine boots (its own mount, UTS and PID
# namespaces, `/` a mount root, fresh /proc, /sys, /dev, /run and /tmp, a host
# name that its /etc/hosts does not know), installs git alone, clones the
# commit under test and runs `scripts/demo.sh`, then `ENVOI_QUICK=1
# scripts/test.sh`. Any failure ends it with the failed command's last lines.
#
#   scripts/fresh_machine.sh [COMMIT]      (default: HEAD of this checkout)
#
# Caches outside the tree, in ENVOI_FRESH_CACHE (/var/cache/envoi-fresh): the
# pristine root as a tarball, and the packages apt-get downloads inside the
# root (bind-mounted at its /var/cache/apt/archives). The root itself lives in
# a folder under /var/tmp that is removed whatever happens. Runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "fresh_machine.sh: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "runs as root (debootstrap, namespaces, mounts)"

commit=$(git rev-parse --verify "${1:-HEAD}^{commit}") || die "no such commit: ${1:-HEAD}"
source_git=$(git rev-parse --absolute-git-dir)
cache=${ENVOI_FRESH_CACHE:-/var/cache/envoi-fresh}
tarball=$cache/bookworm-minbase.tar
archives=$cache/archives
started=$SECONDS
mkdir -p "$archives/partial"

root=$(mktemp -d /var/tmp/envoi-fresh.XXXXXX)
logs=$(mktemp -d /var/tmp/envoi-fresh-logs.XXXXXX)
# Every mount of the root is made inside the namespaces below and goes with
# them; what is left is plain files on this one file system.
cleanup() {
  local status=$?
  rm -rf --one-file-system "$root" "$logs"
  exit "$status"
}
trap cleanup EXIT

# --- The root ------------------------------------------------------------
# The host's Debian mirror (its first bookworm entry, one-line or deb822 form).
host_sources() {
  /usr/bin/python3 - "$@" <<'PY'
import glob, re, sys
suites = {"bookworm", "bookworm-updates", "bookworm-security"}
entries = []  # (uris, suites, components, signed_by)
files = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
for path in files:
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        line = line.split("#", 1)[0].strip()
        m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)", line)
        if m and m.group(3) in suites:
            entries.append(([m.group(2)], [m.group(3)], m.group(4).split(), ""))
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for para in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in para.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if "deb" not in fields.get("types", []) or fields.get("enabled", ["yes"]) == ["no"]:
            continue
        chosen = [s for s in fields.get("suites", []) if s in suites]
        if chosen:
            entries.append((fields.get("uris", []), chosen, fields.get("components", []),
                            " ".join(fields.get("signed-by", []))))
if sys.argv[1] == "mirror":
    print(next(u for uris, s, c, k in entries for u in uris if "bookworm" in s))
else:
    for uris, chosen, components, _ in entries:
        for uri in uris:
            print("deb %s %s %s" % (uri, " ".join(chosen), " ".join(components)))
PY
}

# The host's own apt Acquire settings (proxies, date checks and the like): its
# one-line Acquire statements, nothing else of its apt configuration.
host_acquire_settings() {
  cat /etc/apt/apt.conf /etc/apt/apt.conf.d/* 2>/dev/null |
    grep -E '^[[:space:]]*Acquire::[^{}]*;[[:space:]]*$' || true
}

make_root() {
  if [ ! -s "$tarball" ]; then
    if ! command -v debootstrap >/dev/null; then
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends debootstrap </dev/null >"$logs/debootstrap.log" 2>&1 ||
        { tail -n 20 "$logs/debootstrap.log" >&2; die "could not install debootstrap"; }
    fi
    local fresh
    fresh=$(mktemp -d /var/tmp/envoi-fresh-root.XXXXXX)
    if ! debootstrap --variant=minbase --cache-dir="$archives" bookworm "$fresh" \
         "$(host_sources mirror)" >"$logs/debootstrap.log" 2>&1; then
      tail -n 20 "$logs/debootstrap.log" >&2
      rm -rf --one-file-system "$fresh"
      die "debootstrap failed"
    fi
    tar -C "$fresh" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$fresh"
  fi
  tar -C "$root" -xf "$tarball"
  chmod 755 "$root" # it becomes `/`, which every user walks through
  # Of the host's /etc: its bookworm sources, its Acquire settings, its resolver.
  rm -f "$root"/etc/apt/sources.list.d/* "$root"/etc/apt/apt.conf.d/*envoi*
  host_sources list >"$root/etc/apt/sources.list"
  host_acquire_settings >"$root/etc/apt/apt.conf.d/10host-acquire"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  # Packages are kept for the next run (apt-get keeps them by default).
  echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/10keep-debs"
  mkdir -p "$root/mnt/envoi.git" "$root/var/cache/apt/archives"
}

# --- Inside --------------------------------------------------------------
# Runs in the new namespaces: mounts the root's file systems, makes it `/`,
# and runs the steps with an empty environment.
enter_root() {
  mount --make-rprivate /
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount -t devtmpfs devtmpfs "$root/dev"
  mkdir -p "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  mount --bind -o ro "$source_git" "$root/mnt/envoi.git"
  hostname "fresh-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
  mkdir -p "$root/.old-root"
  cd "$root"
  pivot_root . .old-root
  umount -l /.old-root
  rmdir /.old-root
  exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 /bin/bash -c "$steps" steps "$commit"
}

# The steps a newcomer takes, each timed and logged in /root/logs; the first
# that fails shows its last lines.
steps='
set -uo pipefail
mkdir -p /root/logs
step() {
  local name=$1 started=$SECONDS
  shift
  if "$@" >"/root/logs/$name.log" 2>&1 </dev/null; then
    echo "   $name: $((SECONDS - started)) s"
  else
    echo "   $name FAILED after $((SECONDS - started)) s; its last lines:"
    tail -n 40 "/root/logs/$name.log"
    exit 1
  fi
}
export DEBIAN_FRONTEND=noninteractive
step apt-update apt-get update
step install-git apt-get install -y --no-install-recommends git
step clone git clone -q /mnt/envoi.git /root/envoi
cd /root/envoi || exit 1
step checkout git checkout -q --detach "$1"
step demo scripts/demo.sh
step quick-tests env ENVOI_QUICK=1 scripts/test.sh
'

echo "== A fresh Debian 12 root for ${commit:0:12}"
make_root
echo "   root ready: $((SECONDS - started)) s"
export root archives source_git commit steps
export -f enter_root
unshare --mount --uts --pid --fork --mount-proc /bin/bash -c enter_root
echo "== The fresh machine ran both commands in $((SECONDS - started)) s"
