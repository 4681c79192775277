#!/usr/bin/env bash
# The demo: installs what is missing, builds envoi, starts a throwaway local
# SMTP server, sends one message with a body and an attachment to two
# recipients through it, and shows envoi's summary and what the server got.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh >/dev/null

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
# A throwaway server that prints each message's envelope and content.
/usr/bin/python3 - "$port" >"$work/received.txt" 2>"$work/server.log" <<'PY' &
import asyncio, sys
from aiosmtpd.controller import Controller

class Show:
    async def handle_DATA(self, server, session, envelope):
        print("==== envelope: MAIL FROM:<%s> RCPT TO:%s" % (
            envelope.mail_from, ", ".join("<%s>" % r for r in envelope.rcpt_tos)))
        print(envelope.original_content.decode("utf-8", "replace"), flush=True)
        return "250 OK"

controller = Controller(Show(), hostname="127.0.0.1", port=int(sys.argv[1]))
controller.start()
try:
    asyncio.get_event_loop().run_until_complete(asyncio.sleep(3600))
finally:
    controller.stop()
PY
server_pid=$!
for _ in $(seq 50); do
  /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1',$port)).close()" \
    2>/dev/null && break
  sleep 0.1
done

printf 'Hello from envoi.\nThe report is attached.\n' >"$work/body.txt"
printf 'date,value\n2026-12-16,42\n' >"$work/report.csv"

cmd=(build/envoi --sender demo@sender.test --recipient "alice@example.test; bob@example.test"
     --subject "Daily report" --body "$work/body.txt" --attach "$work/report.csv"
     --host 127.0.0.1 --port "$port")
printf '$'; printf ' %q' "${cmd[@]}"; echo
status=0
"${cmd[@]}" || status=$?
echo "(exit status $status)"
sleep 0.3
echo
echo "---- what the server received ----"
cat "$work/received.txt"
exit "$status"
