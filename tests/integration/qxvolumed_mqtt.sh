#!/usr/bin/env bash
# qxvolumed's MQTT bridge against Debian's mosquitto broker on 127.0.0.1 (started here, with a
# password file and a TLS listener of a certificate authority made here), beside the private
# sound server of scripts/with-pulse. mosquitto_sub and mosquitto_pub are the other clients.
#   with-pulse qxvolumed_mqtt.sh QXVOLUMED
set -uo pipefail
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
peer="$here/udp_peer.py"
[ -n "${PULSE_SERVER:-}" ] || { echo "run me under scripts/with-pulse" >&2; exit 2; }
for tool in mosquitto mosquitto_sub mosquitto_pub mosquitto_passwd openssl; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is not installed (mosquitto, mosquitto-clients, openssl)"; exit 77; }
done
unset DISPLAY
dir="$(mktemp -d)"
pids=()
broker=""
cleanup() {
  for p in "${pids[@]}" $broker; do kill -CONT "$p"; kill -9 "$p"; wait "$p"; done
  rm -rf "$dir"
} 2>/dev/null
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$dir"/*.out "$dir"/*.err "$dir/broker.log"; do echo "--- $f" >&2; tail -n 30 "$f" >&2; done
  exit 1
}
source "$here/wait_for.sh"
tcp_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
volume() { pactl get-sink-volume @DEFAULT_SINK@ | grep -o '[0-9]*%' | head -n 1 | tr -d %; }
mute() { pactl get-sink-mute @DEFAULT_SINK@ | awk '{print $2}'; }
volume_is() { [ "$(volume)" = "$1" ]; }
mute_is() { [ "$(mute)" = "$1" ]; }
has() { grep -qsF -- "$2" "$dir/$1"; }
count() { grep -cF -- "$2" "$dir/$1"; }
auth=(-h 127.0.0.1 -u qx -P secret)
pub() { mosquitto_pub "${auth[@]}" -p "$port" -t "$1" -m "$2"; }
# The retained payload of a topic ("" when none).
retained() { mosquitto_sub "${auth[@]}" -p "$port" -t "$1" -C 1 -W 2 2>/dev/null; }
retained_is() { [ "$(retained "$1")" = "$2" ]; }
# The UDP peer is answered within a second.
udp_answers() { [ "$("$peer" "$2" AT+GETVOL --wait 1)" = $'VOL='"$1"$'\r' ]; }

port="$(tcp_port)" tls="$(tcp_port)"
mosquitto_passwd -b -c "$dir/passwd" qx secret && chmod 600 "$dir/passwd"
# A certificate authority and the broker's certificate for 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=qx-test-ca -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null &&
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$dir/srv.key" -out "$dir/srv.csr" 2>/dev/null &&
  openssl x509 -req -in "$dir/srv.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile <(echo subjectAltName=IP:127.0.0.1,DNS:127.0.0.1) -out "$dir/srv.pem" 2>/dev/null || fail "test certificates"
cat >"$dir/broker.conf" <<CONF
user $(id -un)
persistence false
allow_anonymous false
password_file $dir/passwd
listener $port 127.0.0.1
listener $tls 127.0.0.1
certfile $dir/srv.pem
keyfile $dir/srv.key
CONF
start_broker() {
  mosquitto -c "$dir/broker.conf" >>"$dir/broker.log" 2>&1 &
  broker=$!
  wait_for "the broker listens" pub probe x 2>/dev/null
}
printf 'secret\n' >"$dir/pw" && chmod 600 "$dir/pw"
printf 'wrong\n' >"$dir/badpw" && chmod 600 "$dir/badpw"
url="mqtt://qx@127.0.0.1:$port"

# The command line: (arguments, exit status, what standard error says).
while IFS='|' read -r args status says; do
  [ -n "$args" ] || continue
  eval "\"$bin\" --no-overlay $args" >/dev/null 2>"$dir/cli.err"
  rc=$?
  [ "$rc" = "$status" ] || fail "$args: exit $rc, expected $status"
  head -n 1 "$dir/cli.err" | grep -qF -- "$says" && ! grep -v "^Try" "$dir/cli.err" | sed 1d | grep -q . ||
    fail "$args: $(cat "$dir/cli.err")"
done <<TABLE
--mqtt mqtt://qx:secret@127.0.0.1|2|no password in the URL
--mqtt http://127.0.0.1|2|--mqtt needs mqtt://
--mqtt mqtt://127.0.0.1:99999|2|is not a port
--ha-remove|2|need --mqtt URL
--mqtt $url --mqtt-password-file $dir/ca.pem|2|group or others may read it
--mqtt $url --mqtt-topic 'a/#'|2|--mqtt-topic needs
TABLE

# The broker is down when the daemon starts: the UDP peer is served all the same.
udp="$(free_port)"
pactl set-sink-volume @DEFAULT_SINK@ 25% && pactl set-sink-mute @DEFAULT_SINK@ 0
# Its password comes as a systemd credential.
mkdir -m 700 "$dir/cred" && cp -p "$dir/pw" "$dir/cred/mqtt-password"
CREDENTIALS_DIRECTORY="$dir/cred" "$bin" --port "$udp" --no-overlay --json --mqtt "$url" \
  --mqtt-topic test/a >"$dir/a.out" 2>"$dir/a.err" &
pids+=($!)
wait_for "the daemon says the broker is not there" has a.out '"state":"disconnected"'
wait_for "UDP is served without a broker" udp_answers 25 "$udp"
start_broker
wait_for "connected once the broker is up (backoff: within 15 s)" has a.out '"event":"mqtt","state":"connected"'
[ "$(count a.out '"state":"disconnected"')" = 1 ] || fail "a broker that is not there is said once"
mosquitto_sub "${auth[@]}" -p "$port" -t '#' -v >"$dir/all.out" &
pids+=($!)
wait_for "availability online" retained_is test/a/availability online
wait_for "the state is published" retained_is test/a/volume 25
retained_is test/a/mute OFF || fail "mute OFF"

# Discovery: valid JSON with the fields Home Assistant reads, one device for both entities.
node="$(hostname | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9_-]/_/g')"
retained "homeassistant/number/$node/volume/config" >"$dir/number.json"
retained "homeassistant/switch/$node/mute/config" >"$dir/switch.json"
python3 - "$dir/number.json" "$dir/switch.json" <<'PY' || fail "discovery configs"
import json, sys
n, s = (json.load(open(f)) for f in sys.argv[1:])
for c, topic in ((n, "volume"), (s, "mute")):
    assert c["state_topic"] == "test/a/" + topic and c["command_topic"] == "test/a/" + topic + "/set", c
    assert c["availability_topic"] == "test/a/availability" and c["unique_id"], c
    assert set(c["device"]) >= {"identifiers", "name", "manufacturer", "model", "sw_version"}, c
assert (n["min"], n["max"], n["step"], n["unit_of_measurement"], n["mode"]) == (0, 100, 1, "%", "slider"), n
assert n["device"] == s["device"] and n["unique_id"] != s["unique_id"]
PY

# Outside changes reach the state topics.
pactl set-sink-volume @DEFAULT_SINK@ 55%
wait_for "an outside change is published" retained_is test/a/volume 55
pactl set-sink-mute @DEFAULT_SINK@ 1
wait_for "an outside mute is published" retained_is test/a/mute ON
pactl set-sink-mute @DEFAULT_SINK@ 0
wait_for "an outside unmute is published" retained_is test/a/mute OFF

# Commands: (topic, payload, volume after, mute after). Garbage changes nothing.
while read -r topic payload vol mt; do
  pub "test/a/$topic" "$payload"
  wait_for "$topic '$payload' gives $vol % mute $mt" volume_is "$vol"
  wait_for "$topic '$payload' gives mute $mt" mute_is "$mt"
done <<'TABLE'
volume/set 37 37 no
volume/set 150 100 no
volume/set -5 0 no
volume/set 42.6 43 no
mute/set TOGGLE 43 yes
mute/set toggle 43 no
mute/set ON 43 yes
mute/set OFF 43 no
volume/set abc 43 no
volume/set 4x 43 no
mute/set maybe 43 no
TABLE
wait_for "the state follows the commands" retained_is test/a/volume 43
wait_for "garbage on mute/set is said" has a.out "test/a/mute/set: 'maybe' is not ON, OFF or TOGGLE"
[ "$(count all.out 'test/a/volume 37')" = 1 ] || fail "one state message per change: $(grep -c 'test/a/volume 37' "$dir/all.out")"
[ "$(count a.out 'test/a/volume/set:')" = 1 ] || fail "garbage is said once per topic until a good command"

# Home Assistant comes online: the configs again.
configs() { count all.out "homeassistant/number/$node/volume/config"; }
more_configs() { [ "$(configs)" -gt "$1" ]; }
before="$(configs)"
pub homeassistant/status online
wait_for "configs re-sent on homeassistant/status" more_configs "$before"

# The broker killed and restarted: UDP obeyed throughout, everything published again.
kill -9 "$broker"
wait "$broker" 2>/dev/null
wait_for "the loss is said" has a.out '"state":"disconnected","broker":"127.0.0.1:'"$port"'","detail":"The connection was lost."'
"$peer" "$udp" AT+SETVOL=33
wait_for "UDP obeyed while the broker is gone" volume_is 33
start_broker
connected() { [ "$(count a.out '"state":"connected"')" = "$1" ]; }
wait_for "reconnected" connected 2
wait_for "the state after a reconnect" retained_is test/a/volume 33
retained_is test/a/availability online || fail "availability after a reconnect"
[ -n "$(retained "homeassistant/switch/$node/mute/config")" ] || fail "discovery after a reconnect"

# A stalled broker: the UDP peer is answered as usual, changes go on.
kill -STOP "$broker"
pactl set-sink-volume @DEFAULT_SINK@ 60%
for v in 61 62 63; do "$peer" "$udp" AT+SETVOL=$v; done
wait_for "UDP answered beside a stalled broker" udp_answers 63 "$udp"
kill -CONT "$broker"
wait_for "the latest state once the broker answers" retained_is test/a/volume 63

# Commands that come while the volume component waits on a stalled sound server are obeyed, in
# order, once it answers.
pulse="$(cat "$QX_PULSE_PIDFILE")"
kill -STOP "$pulse"
pub test/a/volume/set 70 && pub test/a/mute/set ON && pub test/a/volume/set 71
sleep 0.5
kill -CONT "$pulse"
wait_for "commands kept while the component was busy" volume_is 71
wait_for "... all of them" mute_is yes
pub test/a/mute/set OFF
wait_for "unmuted" mute_is no

# A wrong password: one line with the broker's reason; its UDP peer is served.
udp2="$(free_port)"
"$bin" --port "$udp2" --no-overlay --mqtt "$url" --mqtt-password-file "$dir/badpw" --mqtt-topic test/b \
  >"$dir/b.out" 2>"$dir/b.err" &
pids+=($!)
wait_for "a refused login is said" has b.out "login refused: Connection Refused: not authorised."
wait_for "UDP served beside a refused login" udp_answers 71 "$udp2"
[ "$(count b.out mqtt:)" = 1 ] || fail "a refused login is one line: $(cat "$dir/b.out")"

# mqtts: the certificate is checked, against --mqtt-cafile or the system's store.
"$bin" --port "$(free_port)" --no-overlay --mqtt "mqtts://qx@127.0.0.1:$tls" --mqtt-password-file "$dir/pw" \
  --mqtt-topic test/c --no-ha-discovery >"$dir/c.out" 2>"$dir/c.err" &
pids+=($!)
wait_for "an unknown authority is said" has c.out "TLS: certificate verify failed"
[ "$(count c.out mqtt:)" = 1 ] || fail "a certificate failure is one line: $(cat "$dir/c.out")"
# A retained command is an old one: not obeyed when the daemon subscribes.
mosquitto_pub "${auth[@]}" -p "$port" -t test/d/volume/set -m 90 -r
"$bin" --port "$(free_port)" --no-overlay --json --mqtt "mqtts://qx@127.0.0.1:$tls" --mqtt-password-file "$dir/pw" \
  --mqtt-cafile "$dir/ca.pem" --mqtt-topic test/d --no-ha-discovery >"$dir/d.out" 2>"$dir/d.err" &
d=$!
pids+=($d)
wait_for "mqtts with the test's authority" retained_is test/d/availability online
pub test/d/volume/set 64
wait_for "mqtts commands" volume_is 64
has d.out '"volume":90' && fail "a retained command was obeyed"

# kill -9: the broker publishes the will; a clean stop publishes offline itself.
kill -9 "$d"
wait "$d" 2>/dev/null
wait_for "the will after kill -9" retained_is test/d/availability offline
kill -TERM "${pids[0]}"
wait "${pids[0]}" || fail "a clean stop exits 0"
retained_is test/a/availability offline || fail "offline on a clean stop"

# --ha-remove: the configs are cleared, and the program exits.
"$bin" --mqtt "$url" --mqtt-password-file "$dir/pw" --mqtt-topic test/a --ha-remove >"$dir/rm.out" 2>&1 ||
  fail "--ha-remove: $(cat "$dir/rm.out")"
[ -z "$(retained "homeassistant/number/$node/volume/config")" ] || fail "--ha-remove clears the number"
[ -z "$(retained "homeassistant/switch/$node/mute/config")" ] || fail "--ha-remove clears the switch"
echo "qxvolumed mqtt: ok"
