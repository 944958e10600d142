// The device table of tavrel-cli serve, kept live: follows /events and
// changes the rows as devices come, change and go, without a reload. The
// page reads the same without this script; the rows it makes are the ones
// the server writes. Device texts go in as text (textContent), never as
// markup, shown as the server shows them: control characters as \xNN.
"use strict";

// A device text as every output shows it to a person: C0, DEL and C1 (NUL
// too) as \xNN, a backslash doubled. Outside the page's function, so that
// a test can hold it against the server's form.
const printable = (text) =>
    String(text).replace(/[\u0000-\u001f\u007f-\u009f\\]/g,
        (c) => (c === "\\" ? "\\\\" : "\\x" + c.charCodeAt(0).toString(16).padStart(2, "0")));

(() => {
    const table = document.getElementById("devices");
    const found = document.getElementById("found");
    const live = document.getElementById("live");
    if (!table || !found || typeof EventSource === "undefined")
        return;
    const body = table.tBodies[0];
    const rows = new Map();
    for (const tr of body.rows)
        rows.set(tr.dataset.mac, tr);

    const two = (n) => String(n).padStart(2, "0");
    const durationText = (d) => `${d.days}d ${two(d.hours)}:${two(d.minutes)}:${two(d.seconds)}`;
    const statusClass = (s) => (s === 1 ? "status-warning" : s === 255 ? "status-fault" : "status-ok");
    const dotted = /^\d{1,3}(\.\d{1,3}){3}$/;

    const textCell = (text) => {
        const td = document.createElement("td");
        td.textContent = printable(text);
        return td;
    };
    const durationCell = (d) => {
        const td = document.createElement("td");
        const caption = document.createElement("span");
        caption.className = "caption";
        caption.textContent = printable(d.label);
        td.append(caption, " " + durationText(d));
        return td;
    };
    const ipCell = (ip) => {
        const td = document.createElement("td");
        if (!dotted.test(ip)) {
            td.textContent = printable(ip);
            return td;
        }
        const a = document.createElement("a");
        a.href = `http://${ip}/`;
        a.rel = "noopener noreferrer";
        a.textContent = ip;
        td.append(a);
        return td;
    };
    const seenCell = (time) => {
        const td = document.createElement("td");
        const t = document.createElement("time");
        t.dateTime = time;
        t.textContent = time;
        td.append(t);
        return td;
    };

    const fill = (tr, device, seen) => {
        tr.dataset.mac = device.mac;
        tr.className = statusClass(device.status);
        tr.replaceChildren(textCell(device.name), textCell(device.description), ipCell(device.ip),
            textCell(device.mac), textCell(device.interface), textCell(device.status),
            durationCell(device.left), durationCell(device.right), seenCell(seen));
        return tr;
    };
    const count = () => {
        found.textContent = String(rows.size);
    };

    const put = (device, seen) => {
        let tr = rows.get(device.mac);
        if (!tr) {
            tr = document.createElement("tr");
            rows.set(device.mac, tr);
            body.append(tr);
        }
        fill(tr, device, seen);
    };
    const remove = (device) => {
        const tr = rows.get(device.mac);
        if (tr) {
            tr.remove();
            rows.delete(device.mac);
        }
    };
    // The whole list as the server has it now: after a reconnection whose
    // missed events it no longer holds, and at the start.
    const replaceAll = (snapshot) => {
        rows.clear();
        const fresh = snapshot.map(({device, seen}) => {
            const tr = fill(document.createElement("tr"), device, seen);
            rows.set(device.mac, tr);
            return tr;
        });
        body.replaceChildren(...fresh);
    };

    const source = new EventSource("/events");
    source.onopen = () => {
        live.textContent = "live";
        live.className = "live";
    };
    source.onerror = () => {
        live.textContent = source.readyState === EventSource.CLOSED ? "stopped" : "reconnecting";
        live.className = "live lost";
    };
    source.onmessage = (message) => {
        let event;
        try {
            event = JSON.parse(message.data);
        } catch (e) {
            return;
        }
        switch (event.event) {
        case "added":
        case "changed":
            put(event.device, event.time);
            break;
        case "removed":
            remove(event.device);
            break;
        case "synced":
            if (Array.isArray(event.snapshot))
                replaceAll(event.snapshot);
            break;
        default:
            return;
        }
        count();
    };
})();
