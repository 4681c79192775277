#!/usr/bin/env bash
# The demo: installs what is missing, builds envoi, starts a throwaway local
# SMTP server, sends one message with a body and an attachment to two
# recipients through it, and shows envoi's summary and what the server got.
# Set-up and build output goes to logs in build/; only the story shows here.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
DEPS_LOG=build/deps.log scripts/deps.sh
echo "Building envoi and envoi-token (output in build/build.log)"
if ! scripts/build.sh --target envoi envoi-token >build/build.log 2>&1; then
  echo "The build failed; the end of its output:" >&2
  tail -n 30 build/build.log >&2
  exit 1
fi

work=$(mktemp -d)
server_pid=
# Keeps the run's own exit status: the server ending on SIGTERM is expected.
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# A throwaway server that prints the first message whole, and of each later one
# (the same message, addressed to another recipient) the envelope and the lines
# that name its recipient. It prints before it accepts, so once envoi is done,
# everything it delivered is in the file.
/usr/bin/python3 - "$port" >"$work/received.txt" 2>"$work/server.log" <<'PY' &
import asyncio, sys
from aiosmtpd.controller import Controller

class Show:
    shown = 0

    async def handle_DATA(self, server, session, envelope):
        print("==== envelope: MAIL FROM:<%s> RCPT TO:%s" % (
            envelope.mail_from, ", ".join("<%s>" % r for r in envelope.rcpt_tos)))
        text = envelope.original_content.decode("utf-8", "replace").replace("\r\n", "\n")
        if self.shown == 0:
            print(text.rstrip("\n") + "\n")
        else:
            header = text.split("\n\n", 1)[0].splitlines()
            print("\n".join(line for line in header if line.startswith(("To:", "Message-ID:"))))
            print("(the rest like the message above)")
        self.shown += 1
        sys.stdout.flush()
        return "250 OK"

controller = Controller(Show(), hostname="127.0.0.1", port=int(sys.argv[1]))
controller.start()
try:
    asyncio.get_event_loop().run_until_complete(asyncio.sleep(3600))
finally:
    controller.stop()
PY
server_pid=$!

# Waits until the server accepts connections: ten seconds at most, and no longer
# once it has died.
deadline=$((SECONDS + 10))
until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
  if ! kill -0 "$server_pid" 2>/dev/null || ((SECONDS >= deadline)); then
    echo "The demo's SMTP server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done

printf 'Hello from envoi.\nThe report is attached.\n' >"$work/body.txt"
printf 'date,value\n2026-12-16,42\n' >"$work/report.csv"

cmd=(build/envoi --sender demo@sender.test --recipient "alice@example.test; bob@example.test"
     --subject "Daily report" --body "$work/body.txt" --attach "$work/report.csv"
     --host 127.0.0.1 --port "$port")
# The command as one would type it, folded between options where a line grows long.
quote() { if [[ $1 =~ ^[A-Za-z0-9@._/:+-]+$ ]]; then echo "$1"; else echo "'$1'"; fi; }
echo
line="\$ ${cmd[0]}"
for ((i = 1; i < ${#cmd[@]}; i += 2)); do
  option="${cmd[i]} $(quote "${cmd[i + 1]}")"
  if ((${#line} + ${#option} > 77)); then
    echo "$line \\"
    line='   '
  fi
  line+=" $option"
done
echo "$line"
status=0
"${cmd[@]}" || status=$?
echo "(exit status $status)"
echo
echo "---- what the server received ----"
cat "$work/received.txt"
exit "$status"
