#!/usr/bin/env bash
# tavrel-cli serve scraped by a real Prometheus (Debian's prometheus and
# promtool, started here as plain processes with a config and a data folder
# in the lab's scratch directory, never the system service). Run me through
# scripts/lab.sh:
#
#   serve_prometheus_lab.sh CLI site    one emulator of 256 devices, two with
#                                       hostile names: promtool accepts
#                                       /metrics; Prometheus scraping every
#                                       second counts 256 up; HTTP SD gives 256
#                                       targets; 3 taken down are 0, and stay
#                                       0 with their names past the watch's
#                                       removal (serve remembers them)
#   serve_prometheus_lab.sh CLI sites   the routed lab: one serve per adapter
#                                       (two sites), one Prometheus scraping
#                                       both, a second federating from it,
#                                       which answers for both sites
#   serve_prometheus_lab.sh CLI alerts RULES AMCONFIG
#                                       one emulator of 20 devices; Prometheus
#                                       with the shipped rules (their for:
#                                       shortened to seconds) and Alertmanager
#                                       with the shipped configuration, sending
#                                       to a webhook receiver of ours: 3 taken
#                                       down give the down alert naming them,
#                                       resolved when they come back; serve
#                                       stopped (SIGSTOP) gives the searcher's
#                                       alert and none for a device; a restart
#                                       with its state folder keeps the devices
#   serve_prometheus_lab.sh CLI tls     serve with a web configuration (a
#                                       certificate and CA made here by
#                                       openssl, a bcrypt user): Prometheus
#                                       scrapes it over https with basic_auth
#                                       and the CA file (up 1, 256 devices);
#                                       a wrong and a missing password get
#                                       401 with WWW-Authenticate; plain HTTP
#                                       to the TLS port is told so; after
#                                       SIGHUP with a client certificate
#                                       required, the scrape with one is up
#                                       and the one without is down; a bad
#                                       file on SIGHUP keeps the one in use;
#                                       listening beyond loopback warns once
#                                       without a web configuration, never
#                                       with one
#
# Prints one line per check; exits 0 when all hold.
set -uo pipefail

cli=${1:?usage: serve_prometheus_lab.sh PATH-TO-tavrel-cli site|sites|alerts|tls}
mode=${2:?usage: serve_prometheus_lab.sh PATH-TO-tavrel-cli site|sites|alerts|tls}
[ -n "${LAB_APP_NS:-}" ] || { echo "serve_prometheus_lab: run me through scripts/lab.sh; I broadcast" >&2; exit 2; }
command -v prometheus >/dev/null && command -v promtool >/dev/null ||
    { echo "serve_prometheus_lab: needs Debian's prometheus package (scripts/deps.sh)" >&2; exit 2; }
# shellcheck source=emulator_control.sh
. "$(dirname "${BASH_SOURCE[0]}")/emulator_control.sh"
# shellcheck source=tls_certs.sh
. "$(dirname "${BASH_SOURCE[0]}")/tls_certs.sh"

failures=0
check() { # check OK-STATUS TEXT
    if [ "$1" -eq 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi
}
wait_until() { # wait_until SECONDS COMMAND...: polls; only a guard against a hang
    local deadline=$((SECONDS + $1))
    shift
    while ((SECONDS <= deadline)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT

# Ports on the app namespace's own loopback, which nothing else uses.
readonly SERVE_A=19840 SERVE_B=19841 PROM=19090 FEDERATION=19091 ALERTMANAGER=19093 WEBHOOK=19095
# A device is 0 for misses - 1 rounds before it goes: 1.5 s, more than a
# scrape interval, so that Prometheus sees it.
interval=0.5 misses=4

serve_options=()
start_serve() { # start_serve LISTEN-PORT ADAPTER PORTS...: serve_pid is its id
    local listen=$1 adapter=$2 args=() p
    shift 2
    for p in "$@"; do args+=(--port "$p"); done
    "$cli" serve --listen "127.0.0.1:$listen" --interface "$adapter" "${args[@]}" \
        --interval "$interval" --misses "$misses" "${serve_options[@]}" >>"$LAB_DIR/serve-$listen.log" 2>&1 &
    serve_pid=$!
    pids+=($!)
    wait_until 10 curl -sf -o /dev/null "http://127.0.0.1:$listen/healthz"
}
start_prometheus() { # start_prometheus PORT CONFIG
    mkdir -p "$LAB_DIR/prom-$1"
    prometheus --config.file="$2" --storage.tsdb.path="$LAB_DIR/prom-$1" \
        --web.listen-address="127.0.0.1:$1" --log.level=warn >"$LAB_DIR/prom-$1.log" 2>&1 &
    pids+=($!)
    wait_until 20 curl -sf -o /dev/null "http://127.0.0.1:$1/-/ready"
}
# A PromQL query's result as "LABELS VALUE" lines, sorted.
query() { # query PORT PROMQL
    curl -sf "http://127.0.0.1:$1/api/v1/query" --data-urlencode "query=$2" |
        python3 -c 'import json,sys
for r in json.load(sys.stdin)["data"]["result"]:
    print(",".join(k + "=" + v for k, v in sorted(r["metric"].items())), r["value"][1])' | sort
}
value_is() { # value_is PORT PROMQL EXPECTED: the one result's value ("" for no result)
    [ "$(query "$1" "$2" | awk '{ print $NF }')" = "$3" ]
}

case $mode in
site)
    read -r -a fifos <<<"$LAB_DEVICE_CONTROLS"
    read -r -a logs <<<"$LAB_DEVICE_LOGS"
    # Names a careless exposition would break on.
    emu_command "${fifos[0]}" "${logs[0]}" "$(printf 'name 4 say "hi" \\ back\\slash \x1b[31m\x7f \x85\x9b \xff\xfe')" >/dev/null
    emu_command "${fifos[0]}" "${logs[0]}" "$(printf 'name 5 {a="b"} 1\x01\x02 \xc3\x28 #')" >/dev/null
    start_serve "$SERVE_A" "$LAB_APP_IF" $LAB_DEVICE_PORTS
    check $? "serve answers on 127.0.0.1:$SERVE_A"
    cat >"$LAB_DIR/prometheus.yml" <<CONFIG
global: {scrape_interval: 1s, evaluation_interval: 1s}
scrape_configs:
  - job_name: tavrel
    static_configs: [{targets: ['127.0.0.1:$SERVE_A']}]
  - job_name: tavrel-devices
    scrape_interval: 1m
    http_sd_configs: [{url: 'http://127.0.0.1:$SERVE_A/sd', refresh_interval: 1s}]
CONFIG
    start_prometheus "$PROM" "$LAB_DIR/prometheus.yml"
    check $? "Prometheus is ready"

    wait_until 15 value_is "$PROM" 'count(tavrel_device_up == 1)' 256
    check $? "count(tavrel_device_up == 1) is 256: $(query "$PROM" 'count(tavrel_device_up == 1)')"
    curl -sf "http://127.0.0.1:$SERVE_A/metrics" >"$LAB_DIR/metrics.txt"
    promtool check metrics <"$LAB_DIR/metrics.txt" >"$LAB_DIR/promtool.txt" 2>&1
    check $? "promtool check metrics passes with the hostile names: $(head -c 300 "$LAB_DIR/promtool.txt")"
    hostile=$(query "$PROM" 'tavrel_device_info{name=~".*back.slash.*"}' | wc -l)
    check $((hostile != 1)) "the hostile name is one series in Prometheus"
    sd_targets() {
        curl -sf "http://127.0.0.1:$PROM/api/v1/targets" |
            python3 -c 'import json,sys; print(sum(t["scrapePool"] == "tavrel-devices" for t in json.load(sys.stdin)["data"]["activeTargets"]))'
    }
    sd_256() { [ "$(sd_targets)" = 256 ]; }
    wait_until 15 sd_256
    check $? "HTTP SD: $(sd_targets) targets in /api/v1/targets"

    macs='02:00:5e:00:00:01|02:00:5e:00:00:02|02:00:5e:00:00:03'
    emu_command "${fifos[0]}" "${logs[0]}" "down 1-3" >/dev/null
    down=$(date +%s.%N)
    # Seen at 0 by some scrape (the state lasts a few rounds only).
    wait_until 15 value_is "$PROM" "count(min_over_time(tavrel_device_up{mac=~\"$macs\"}[1m]) == 0)" 3
    check $? "3 taken down are 0 ($(awk -v t="$down" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - t }') s)"
    # The watch removes them after `misses` silent rounds, the round under
    # way counted; serve keeps them, 0, with their names.
    sleep "$(awk -v i="$interval" -v m="$misses" 'BEGIN { print (m + 1) * i + 1 }')"
    kept=$(query "$PROM" "tavrel_device_info{mac=~\"$macs\"} * on(mac) group_left() (tavrel_device_up == 0)" | wc -l)
    check $((kept != 3)) "still 0 with their names past the watch's removal ($kept of 3)"
    check "$(value_is "$PROM" "count(tavrel_device_info{mac=~\"$macs\",name=~\"Device.*\"})" 3; echo $?)" \
        "their names are in tavrel_device_info"
    check "$(value_is "$PROM" 'count(tavrel_device_up == 1)' 253; echo $?)" "253 still up"
    ;;
sites)
    start_serve "$SERVE_A" "$LAB_APP_IF" $LAB_DEVICE_PORTS
    check $? "site a: serve on $LAB_APP_IF"
    start_serve "$SERVE_B" "$LAB_APP_IF2" $LAB_LAN2_PORTS
    check $? "site b: serve on $LAB_APP_IF2"
    cat >"$LAB_DIR/site.yml" <<CONFIG
global: {scrape_interval: 1s, evaluation_interval: 1s}
scrape_configs:
  - job_name: tavrel
    static_configs:
      - {targets: ['127.0.0.1:$SERVE_A'], labels: {site: a}}
      - {targets: ['127.0.0.1:$SERVE_B'], labels: {site: b}}
CONFIG
    cat >"$LAB_DIR/central.yml" <<CONFIG
global: {scrape_interval: 1s, evaluation_interval: 1s}
scrape_configs:
  - job_name: federate
    honor_labels: true
    metrics_path: /federate
    params: {'match[]': ['{job="tavrel"}']}
    static_configs: [{targets: ['127.0.0.1:$PROM']}]
CONFIG
    start_prometheus "$PROM" "$LAB_DIR/site.yml"
    check $? "the sites' Prometheus is ready"
    start_prometheus "$FEDERATION" "$LAB_DIR/central.yml"
    check $? "the central Prometheus is ready"
    both() { [ "$(query "$FEDERATION" 'count by (site) (tavrel_device_up == 1)' | tr '\n' ' ')" = "site=a 12 site=b 12 " ]; }
    wait_until 20 both
    check $? "the central Prometheus answers for both sites: $(query "$FEDERATION" 'count by (site) (tavrel_device_up == 1)' | tr '\n' ' ')"
    check "$(value_is "$FEDERATION" 'count(count by (interface) (tavrel_device_info))' 2; echo $?)" \
        "through two adapters: $(query "$FEDERATION" 'count by (site, interface) (tavrel_device_info)' | tr '\n' ' ')"
    ;;
tls)
    tls=$LAB_DIR/tls
    make_certs "$tls"
    check $? "openssl made a CA, the server's certificate and a client's"
    # htpasswd -B would do the same; the system's crypt, through Python's.
    hash=$(/usr/bin/python3 -W ignore -c 'import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10)))' 'lab s3cret')
    web() { # web [CLIENT-AUTH-TYPE]: the web configuration, written over
        {
            printf 'tls_server_config:\n  cert_file: tls.crt\n  key_file: tls.key\n'
            [ -z "${1:-}" ] || printf '  client_auth_type: %s\n  client_ca_file: ca.crt\n' "$1"
            printf 'basic_auth_users:\n  prometheus: %s\n' "$hash"
        } >"$tls/web.yml.new" && mv "$tls/web.yml.new" "$tls/web.yml"
    }
    web
    "$cli" serve --listen "127.0.0.1:$SERVE_A" --interface "$LAB_APP_IF" $(for p in $LAB_DEVICE_PORTS; do printf -- '--port %s ' "$p"; done) \
        --interval "$interval" --misses "$misses" --web-config "$tls/web.yml" -v >"$LAB_DIR/serve-$SERVE_A.log" 2>&1 &
    serve_pid=$!
    pids+=("$serve_pid")
    url=https://127.0.0.1:$SERVE_A
    https() { curl -s --cacert "$tls/ca.crt" "$@"; }
    wait_until 10 https -o /dev/null -f -u 'prometheus:lab s3cret' "$url/healthz"
    check $? "serve answers over https with the password"

    for who in "no password:" "a wrong password:-u prometheus:wrong"; do
        name=${who%%:*} option=${who#*:}
        # shellcheck disable=SC2086
        head=$(https -o /dev/null -D - $option "$url/metrics")
        echo "$head" | grep -q '^HTTP/1.1 401' && echo "$head" | grep -qi '^WWW-Authenticate: Basic'
        check $? "$name: 401 with WWW-Authenticate ($(echo "$head" | head -1 | tr -d '\r'))"
    done
    plain=$(curl -s "http://127.0.0.1:$SERVE_A/metrics")
    [[ $plain == *"This port speaks HTTPS."* ]]
    check $? "plain HTTP to the TLS port is told so: $(echo "$plain" | head -1)"
    https -o /dev/null -f -u 'prometheus:lab s3cret' -H 'Accept-Encoding: gzip' -D "$LAB_DIR/gzip.head" "$url/metrics"
    grep -qi '^Content-Encoding: gzip' "$LAB_DIR/gzip.head"
    check $? "/metrics gzipped when asked"

    job() { # job NAME [EXTRA-TLS] [PASSWORD]
        printf '  - job_name: %s\n    scheme: https\n    static_configs: [{targets: ["127.0.0.1:%s"]}]\n' "$1" "$SERVE_A"
        printf '    tls_config: {ca_file: "%s"%s}\n' "$tls/ca.crt" "${2:-}"
        printf '    basic_auth: {username: prometheus, password: "%s"}\n' "${3:-lab s3cret}"
    }
    {
        printf 'global: {scrape_interval: 1s, evaluation_interval: 1s}\nscrape_configs:\n'
        job tavrel
        job wrong "" wrong
        job with-cert ", cert_file: \"$tls/client.crt\", key_file: \"$tls/client.key\""
    } >"$LAB_DIR/prometheus.yml"
    start_prometheus "$PROM" "$LAB_DIR/prometheus.yml"
    check $? "Prometheus is ready"
    wait_until 20 value_is "$PROM" 'up{job="tavrel"}' 1
    check $? "Prometheus scrapes over https with basic_auth and the CA: up $(query "$PROM" 'up{job="tavrel"}')"
    wait_until 15 value_is "$PROM" 'count(tavrel_device_up{job="tavrel"} == 1)' 256
    check $? "and counts 256 devices up: $(query "$PROM" 'count(tavrel_device_up{job="tavrel"} == 1)')"
    wait_until 10 value_is "$PROM" 'up{job="wrong"}' 0
    check $? "with a wrong password it is down: up $(query "$PROM" 'up{job="wrong"}')"
    last_error() {
        curl -sf "http://127.0.0.1:$PROM/api/v1/targets" | python3 -c 'import json,sys
for t in json.load(sys.stdin)["data"]["activeTargets"]:
    if t["labels"]["job"] == sys.argv[1]: print(t["lastError"])' "$1"
    }
    [[ $(last_error wrong) == *401* ]]
    check $? "Prometheus was told 401: $(last_error wrong)"

    # A client certificate required from now on: SIGHUP reads the file again.
    web RequireAndVerifyClientCert
    kill -HUP "$serve_pid"
    wait_until 10 grep -q 'read the web configuration' "$LAB_DIR/serve-$SERVE_A.log"
    check $? "SIGHUP: serve read its web configuration again"
    https -o /dev/null -u 'prometheus:lab s3cret' "$url/healthz"
    check $((($? == 0))) "curl without a client certificate is refused"
    https -o /dev/null -f -u 'prometheus:lab s3cret' --cert "$tls/client.crt" --key "$tls/client.key" "$url/healthz"
    check $? "curl with the client certificate is served"
    now=$(date +%s)
    up_since() { # up_since JOB VALUE: the job's up has been VALUE in a scrape after the change
        [ "$(query "$PROM" "up{job=\"$1\"} and timestamp(up{job=\"$1\"}) > $((now + 1))" | awk '{ print $NF }')" = "$2" ]
    }
    wait_until 15 up_since with-cert 1
    check $? "Prometheus with its client certificate is still up"
    wait_until 15 up_since tavrel 0
    check $? "Prometheus without one is now down: $(last_error tavrel)"

    printf 'tls_server_config:\n  cert_file: missing.crt\n  key_file: tls.key\n' >"$tls/web.yml"
    kill -HUP "$serve_pid"
    wait_until 10 grep -q 'keeping the web configuration in use:' "$LAB_DIR/serve-$SERVE_A.log"
    check $? "SIGHUP with a file it cannot use: $(grep -o 'keeping.*' "$LAB_DIR/serve-$SERVE_A.log" | head -1)"
    https -o /dev/null -f -u 'prometheus:lab s3cret' --cert "$tls/client.crt" --key "$tls/client.key" "$url/healthz"
    check $? "the one in use is kept"

    # Beyond loopback: one warning line without a web configuration, none with one.
    warned() { # warned LISTEN [ARGS...]: the warning lines serve writes
        "$cli" serve --listen "$1" --interface "$LAB_APP_IF" --port 1 "${@:2}" 2>"$LAB_DIR/warn.log" &
        local p=$!
        sleep 0.5
        kill -TERM "$p"
        wait "$p"
        grep -c '^tavrel-cli: warning: ' "$LAB_DIR/warn.log"
    }
    web
    count=$(warned "0.0.0.0:$SERVE_B")
    check $((count != 1)) "--listen 0.0.0.0 without --web-config: $count warning line ($(grep warning "$LAB_DIR/warn.log"))"
    count=$(warned "198.18.0.1:$SERVE_B" --listen "127.0.0.1:$SERVE_B")
    check $((count != 1)) "--listen on the adapter and loopback: $count warning line"
    count=$(warned "0.0.0.0:$SERVE_B" --web-config "$tls/web.yml")
    check $((count != 0)) "with --web-config: $count warning lines"
    count=$(warned "127.0.0.1:$SERVE_B")
    check $((count != 0)) "on loopback only: $count warning lines"
    ;;
alerts)
    rules=${3:?usage: serve_prometheus_lab.sh CLI alerts RULES AMCONFIG}
    amconfig=${4:?usage: serve_prometheus_lab.sh CLI alerts RULES AMCONFIG}
    command -v prometheus-alertmanager >/dev/null ||
        { echo "serve_prometheus_lab: needs Debian's prometheus-alertmanager (scripts/deps.sh)" >&2; exit 2; }
    read -r -a fifos <<<"$LAB_DEVICE_CONTROLS"
    read -r -a logs <<<"$LAB_DEVICE_LOGS"
    # The shipped rules with their for: durations in seconds, so that an
    # alert fires within a test; every expression as shipped.
    sed -E 's/^( +for: )[0-9]+m$/\13s/' "$rules" >"$LAB_DIR/rules.yml"
    promtool check rules "$LAB_DIR/rules.yml" >/dev/null
    check $? "the rules, for: in seconds, pass promtool"
    # The shipped Alertmanager configuration (its inhibit rules), sending to
    # our receiver at once.
    sed -E -e "s|http://127.0.0.1:5001/tavrel|http://127.0.0.1:$WEBHOOK/|" \
        -e 's/^( +group_wait: ).*/\11s/' -e 's/^( +group_interval: ).*/\11s/' "$amconfig" >"$LAB_DIR/alertmanager.yml"
    # The receiver: every notification, one line of JSON each.
    python3 -c '
import http.server, sys
out = open(sys.argv[2], "a")
class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        out.write(body.decode().replace("\n", " ") + "\n")
        out.flush()
        self.send_response(200)
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Receiver).serve_forever()
' "$WEBHOOK" "$LAB_DIR/webhook.jsonl" >"$LAB_DIR/webhook.log" 2>&1 &
    pids+=($!)
    touch "$LAB_DIR/webhook.jsonl"
    mkdir -p "$LAB_DIR/am"
    prometheus-alertmanager --config.file="$LAB_DIR/alertmanager.yml" --storage.path="$LAB_DIR/am" \
        --web.listen-address="127.0.0.1:$ALERTMANAGER" --cluster.listen-address= --log.level=warn \
        >"$LAB_DIR/alertmanager.log" 2>&1 &
    pids+=($!)
    wait_until 20 curl -sf -o /dev/null "http://127.0.0.1:$ALERTMANAGER/-/ready"
    check $? "Alertmanager is ready"

    mkdir -p "$LAB_DIR/state"
    serve_options=(--state "$LAB_DIR/state")
    start_serve "$SERVE_A" "$LAB_APP_IF" $LAB_DEVICE_PORTS
    check $? "serve answers, its state in $LAB_DIR/state"
    cat >"$LAB_DIR/prometheus.yml" <<CONFIG
global: {scrape_interval: 1s, scrape_timeout: 900ms, evaluation_interval: 1s}
rule_files: ['$LAB_DIR/rules.yml']
alerting: {alertmanagers: [{static_configs: [{targets: ['127.0.0.1:$ALERTMANAGER']}]}]}
scrape_configs:
  - job_name: tavrel
    static_configs: [{targets: ['127.0.0.1:$SERVE_A']}]
CONFIG
    mkdir -p "$LAB_DIR/prom-$PROM"
    prometheus --config.file="$LAB_DIR/prometheus.yml" --storage.tsdb.path="$LAB_DIR/prom-$PROM" \
        --web.listen-address="127.0.0.1:$PROM" --rules.alert.resend-delay=1s --log.level=warn \
        >"$LAB_DIR/prom-$PROM.log" 2>&1 &
    pids+=($!)
    wait_until 20 curl -sf -o /dev/null "http://127.0.0.1:$PROM/-/ready"
    check $? "Prometheus is ready"
    wait_until 20 value_is "$PROM" 'count(tavrel_device_up == 1)' 20
    check $? "20 devices up"

    # The alerts the receiver got from line FROM on: "STATUS ALERTNAME MAC NAME IP", sorted, each once.
    received() { # received FROM
        tail -n +"$1" "$LAB_DIR/webhook.jsonl" | python3 -c '
import json, sys
seen = set()
for line in sys.stdin:
    for a in json.loads(line)["alerts"]:
        l = a["labels"]
        seen.add(" ".join([a["status"], l["alertname"], l.get("mac", "-"), l.get("name", "-").replace(" ", "_"), l.get("ip", "-")]))
print("\n".join(sorted(seen)))'
    }
    lines() { wc -l <"$LAB_DIR/webhook.jsonl"; }
    has() { received "$1" | grep -qE "$2"; } # has FROM REGEX
    count_of() { received "$1" | grep -cE "$2"; }

    # Three devices down: one notification naming each, with its name and address.
    macs='02:00:5e:00:00:0[123]'
    from=$(($(lines) + 1))
    emu_command "${fifos[0]}" "${logs[0]}" "down 1-3" >/dev/null
    down=$SECONDS
    three_down() { [ "$(count_of "$from" "^firing TavrelDeviceDown $macs Device_[0-9]+ 198\.")" = 3 ]; }
    wait_until 40 three_down
    check $? "3 taken down: TavrelDeviceDown for each, named, in $((SECONDS - down)) s: $(received "$from" | grep TavrelDeviceDown | tr '\n' ';')"
    check "$(count_of "$from" '^firing TavrelDeviceDown' | awk '{ exit !($1 == 3) }'; echo $?)" "and for no other device"
    from=$(($(lines) + 1))
    emu_command "${fifos[0]}" "${logs[0]}" "up 1-3" >/dev/null
    back=$SECONDS
    three_back() { [ "$(count_of "$from" "^resolved TavrelDeviceDown $macs")" = 3 ]; }
    wait_until 40 three_back
    check $? "back: the 3 resolved in $((SECONDS - back)) s"

    # The searcher stopped: its alert, and no storm of the devices' alerts,
    # neither new ones nor those that fire resolved. First the alerts of the
    # devices back (their status, pending again) have settled.
    sleep 6
    from=$(($(lines) + 1))
    kill -STOP "$serve_pid"
    stopped=$SECONDS
    searcher() { has "$from" '^firing TavrelSearcherDown'; }
    wait_until 40 searcher
    check $? "serve stopped (SIGSTOP): TavrelSearcherDown in $((SECONDS - stopped)) s"
    sleep 4
    kill -CONT "$serve_pid"
    resumed() { has "$from" '^resolved TavrelSearcherDown'; }
    wait_until 40 resumed
    check $? "resumed (SIGCONT): TavrelSearcherDown resolved after $((SECONDS - stopped)) s stopped or waiting"
    # Twice the rules' for: after it, for an alert that is only pending now.
    sleep 7
    storm=$(count_of "$from" '^(firing|resolved) Tavrel(Device|Address)')
    check "$storm" "no device alert fired or resolved meanwhile ($storm): $(received "$from" | tr '\n' ';')"

    # A restart with the state folder: every device remembered, first seen
    # as before, and the two that went while it was stopped are down.
    first_seen() {
        curl -sf "http://127.0.0.1:$SERVE_A/devices" |
            python3 -c 'import json,sys; print("\n".join(sorted(d["mac"] + " " + str(d["first_seen"]) for d in json.load(sys.stdin))))'
    }
    before=$(first_seen)
    kill -TERM "$serve_pid"
    wait "$serve_pid"
    check $? "serve ends on SIGTERM, its state written"
    emu_command "${fifos[0]}" "${logs[0]}" "down 4-5" >/dev/null
    start_serve "$SERVE_A" "$LAB_APP_IF" $LAB_DEVICE_PORTS
    check $? "serve again, from its state folder"
    after=$(first_seen)
    check "$([ "$before" = "$after" ] && [ "$(wc -l <<<"$after")" = 20 ]; echo $?)" \
        "the 20 devices remembered at once, first seen as before ($(wc -l <<<"$after"))"
    gone() {
        [ "$(curl -sf "http://127.0.0.1:$SERVE_A/devices" |
            python3 -c 'import json,sys; print(" ".join(sorted(d["mac"] for d in json.load(sys.stdin) if not d["up"] and d["down_since"])))')" = \
            "02:00:5e:00:00:04 02:00:5e:00:00:05" ]
    }
    wait_until 10 gone
    check $? "the two gone meanwhile are down in /devices"
    from_restart=$(($(lines) + 1))
    two_down() { [ "$(count_of "$from_restart" '^firing TavrelDeviceDown 02:00:5e:00:00:0[45] Device_')" = 2 ]; }
    wait_until 40 two_down
    check $? "and TavrelDeviceDown names them: $(received "$from_restart" | grep TavrelDeviceDown | tr '\n' ';')"
    check "$(value_is "$PROM" 'count(changes(tavrel_device_first_seen_timestamp_seconds[5m]) > 0)' ""; echo $?)" \
        "tavrel_device_first_seen_timestamp_seconds unchanged through the restart"
    check "$(count_of 1 '^firing TavrelDeviceNew'; true)" "no device was new: $(count_of 1 '^firing TavrelDeviceNew')"
    ;;
*)
    echo "serve_prometheus_lab: unknown mode $mode" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || for f in "$LAB_DIR"/serve-*.log "$LAB_DIR"/prom-*.log "$LAB_DIR"/alertmanager.log; do
    [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }
done
exit $((failures > 0))
