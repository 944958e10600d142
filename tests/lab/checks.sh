#!/usr/bin/env bash
# What every lab script's checks share; source me. Each check prints one
# line, ok or FAIL, and counts the failures in $failures for the script's
# exit status.
failures=0

check() { # check OK-STATUS TEXT
    if [ "$1" -eq 0 ]; then echo "ok   $2"; else
        echo "FAIL $2"
        failures=$((failures + 1))
    fi
}

holds() { # holds ARITHMETIC: 0 when it is true, for check
    (($1)) && echo 0 || echo 1
}

# The kernel's count of UDP datagrams dropped for a full receive buffer.
rcvbuf_errors() {
    # The first Udp: line names the columns, the second holds the values.
    awk '/^Udp:/ { if (!seen) { for (i = 1; i <= NF; i++) if ($i == "RcvbufErrors") col = i; seen = 1 } else { print $col; exit } }' /proc/net/snmp
}

# The commissioning lab's gateway (scripts/lab.sh --commission): how many
# frames its counter NAME has counted, from_app (everything from the PC's
# MAC) or to_gateway (sent to the gateway's own MAC). Needs root.
gateway_frames() { # gateway_frames NAME
    PATH=$PATH:/usr/sbin:/sbin ip netns exec "$LAB_GATEWAY_NS" nft list counter netdev tavrel_lab_gateway "$1" |
        awk '$1 == "packets" { print $2; exit }'
}
