// The device table of tavrel-cli serve, kept live: follows /events and keeps
// every device the stream has told of, up or down, in a table that is
// filtered, sorted, and drawn only where it is in view (thousands of rows
// would cost the browser hundreds of megabytes as elements). Without this
// script the page shows the server's own table. Device texts go in as text
// (textContent, title), never as markup, shown as the server shows them:
// control characters as \xNN.
"use strict";

// A device text as every output shows it to a person: C0, DEL and C1 (NUL
// too) as \xNN, a backslash doubled. Outside the page's function, so that
// a test can hold it against the server's form.
const printable = (text) =>
    String(text).replace(/[\u0000-\u001f\u007f-\u009f\\]/g,
        (c) => (c === "\\" ? "\\\\" : "\\x" + c.charCodeAt(0).toString(16).padStart(2, "0")));

(() => {
    const table = document.getElementById("devices");
    const scroller = document.getElementById("scroller");
    const filterBox = document.getElementById("filter");
    if (!table || !scroller || !filterBox || typeof fetch === "undefined" || typeof TextDecoderStream === "undefined")
        return;
    const $ = (id) => document.getElementById(id);
    const body = table.tBodies[0];
    const headRow = table.tHead.rows[0];
    const live = $("live");
    const empty = $("empty");
    const counts = {found: $("found"), up: $("up"), down: $("down"), shown: $("shown")};
    // Silence longer than two keep-alive periods: the stream is lost.
    const keepAliveMs = Number(document.body.dataset.keepAliveMs) || 15000;

    // The stream's state: whether the page is live, and has had a list.
    const state = {live: false, retryMs: 2000, lastId: "", heard: 0, abort: null, ready: false, shown: false};

    // ---- devices ----------------------------------------------------------

    // mac -> {mac, up, seen, downSince, firstSeen, expected, name, ..., haystack}
    const devices = new Map();
    let lastRound = null;  // when the last round ended: every device up answered in it
    const collator = new Intl.Collator(undefined, {numeric: true, sensitivity: "base"});
    const dotted = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
    const two = (n) => String(n).padStart(2, "0");
    const seconds = (d) => (d ? ((d.days * 24 + d.hours) * 60 + d.minutes) * 60 + d.seconds : -1);
    const durationText = (d) => (d ? `${d.days}d ${two(d.hours)}:${two(d.minutes)}:${two(d.seconds)}` : "");
    const ipNumber = (ip) => {
        const m = dotted.exec(ip);
        return m ? ((+m[1] * 256 + +m[2]) * 256 + +m[3]) * 256 + +m[4] : -1;
    };
    const timeOf = (text) => {
        const t = typeof text === "string" ? Date.parse(text) : NaN;
        return Number.isFinite(t) ? t : null;
    };
    // The window's colours by status byte: 1 yellow, 255 red, any other
    // green; none for a device that never answered.
    const band = (s) => (s === null ? "none" : s === 1 ? "yellow" : s === 255 ? "red" : "green");

    // The state the stream tells beside a device (what it leaves out stays).
    const entryOf = (m) => {
        const out = {};
        if ("up" in m)
            out.up = m.up === true;
        if ("seen" in m)
            out.seen = timeOf(m.seen);
        if ("first_seen" in m)
            out.firstSeen = timeOf(m.first_seen);
        if ("down_since" in m)
            out.downSince = timeOf(m.down_since);
        if ("expected" in m)
            out.expected = m.expected === true;
        return out;
    };
    const text = (v) => (typeof v === "string" ? printable(v) : "");
    const duration = (d) => (d && typeof d === "object" ? d : null);

    // A device's entry from what the stream says of it. An expected device
    // that never answered has its MAC and nothing else.
    const put = (device, changes) => {
        const mac = String(device.mac);
        const e = devices.get(mac) ||
            {mac, up: true, seen: null, downSince: null, firstSeen: null, expected: false};
        Object.assign(e, changes);
        e.name = text(device.name);
        e.description = text(device.description);
        e.ip = typeof device.ip === "string" ? device.ip : "";
        e.ipNumber = ipNumber(e.ip);
        e.interface = text(device.interface);
        e.status = Number.isInteger(device.status) ? device.status : null;
        e.left = duration(device.left);
        e.right = duration(device.right);
        e.leftLabel = e.left ? text(e.left.label) : "";
        e.rightLabel = e.right ? text(e.right.label) : "";
        // What the filter looks in, one field a line: name, description,
        // address and MAC (also as bare hex digits, so that 00:1a:2b,
        // 00-1A-2B and 001a2b all find it).
        e.haystack = [e.name, e.description, e.ip, mac, mac.replace(/[^0-9a-f]/gi, "")].join("\n").toLowerCase();
        devices.set(mac, e);
        return e;
    };

    // ---- the order and the filter --------------------------------------

    const byMac = (a, b) => (a.mac < b.mac ? -1 : a.mac > b.mac ? 1 : 0);
    const number = (f) => (a, b) => f(a) - f(b);
    // Down devices first, the longest down at the top; the up ones after.
    const stateKey = (e) => (e.up ? Infinity : e.downSince ?? -Infinity);
    const compare = {
        name: (a, b) => collator.compare(a.name, b.name),
        description: (a, b) => collator.compare(a.description, b.description),
        ip: number((e) => e.ipNumber),
        mac: byMac,
        interface: (a, b) => collator.compare(a.interface, b.interface),
        status: number((e) => e.status ?? -1),
        left: number((e) => seconds(e.left)),
        right: number((e) => seconds(e.right)),
        state: (a, b) => (stateKey(a) === stateKey(b) ? 0 : stateKey(a) < stateKey(b) ? -1 : 1),
        seen: number((e) => (e.up ? Number.MAX_SAFE_INTEGER : e.seen ?? -1)),
    };
    const sort = {key: "ip", direction: 1};
    const order = (a, b) => (compare[sort.key](a, b) || byMac(a, b)) * sort.direction;

    let sorted = [];      // every device, in the table's order
    let view = [];        // those the filter lets through, in order
    // The filter: its text in lower case, and a MAC written with dashes or
    // colons as bare hex digits too.
    let filter = null;

    const matches = (e) => e.haystack.includes(filter.text) || (filter.hex !== "" && e.haystack.includes(filter.hex));

    // Moves the changed devices to their places: one by one when they are
    // few, else by sorting all again.
    const reorder = (changed) => {
        if (changed.size > 64 || changed.size * 8 > sorted.length) {
            sorted = Array.from(devices.values()).sort(order);
            return;
        }
        for (const e of changed) {
            const at = sorted.indexOf(e);
            if (at >= 0) {
                const fits = (at === 0 || order(sorted[at - 1], e) <= 0) &&
                    (at === sorted.length - 1 || order(e, sorted[at + 1]) <= 0);
                if (fits)
                    continue;
                sorted.splice(at, 1);
            }
            let low = 0;
            let high = sorted.length;
            while (low < high) {
                const mid = (low + high) >> 1;
                if (order(sorted[mid], e) < 0)
                    low = mid + 1;
                else
                    high = mid;
            }
            sorted.splice(low, 0, e);
        }
    };

    // ---- drawing ----------------------------------------------------------

    const keys = Array.from(headRow.cells, (th) => th.dataset.key);
    const headings = new Map(Array.from(headRow.cells, (th) => [th.dataset.key, th]));
    const overscan = 8;
    let rowHeight = 0;
    const spacerTop = document.createElement("tr");
    const spacerBottom = document.createElement("tr");
    for (const spacer of [spacerTop, spacerBottom]) {
        spacer.className = "spacer";
        spacer.setAttribute("aria-hidden", "true");
        const td = document.createElement("td");
        td.colSpan = keys.length;
        spacer.append(td);
    }
    body.replaceChildren(spacerTop, spacerBottom);
    const drawn = new Map();   // entry -> its row while it is drawn
    const spare = [];          // rows out of use

    // The captions of the two durations, in their headings when all devices
    // share them (then the cells show the values alone).
    const captions = {left: "", right: ""};
    const sharedCaption = (side) => {
        let label = null;
        for (const e of devices.values()) {
            if (!e[side])
                continue;  // never answered
            const l = side === "left" ? e.leftLabel : e.rightLabel;
            if (label === null)
                label = l;
            else if (label !== l)
                return "";
        }
        return label || "";
    };
    const setCaptions = () => {
        for (const side of ["left", "right"]) {
            const shared = sharedCaption(side);
            if (shared === captions[side])
                continue;
            captions[side] = shared;
            const th = headings.get(side);
            if (th && th.button)
                th.button.firstChild.textContent = shared || th.dataset.label;
        }
    };

    // Times for people, from the server's clock (the browser's may differ:
    // the stream's events tell by how much).
    let clockOffset = 0;  // the browser's clock less the server's
    const serverNow = () => Date.now() - clockOffset;
    const ago = (ms) => {
        const s = Math.max(0, Math.floor(ms / 1000));
        if (s < 60)
            return `${s} s`;
        const m = Math.floor(s / 60);
        if (m < 60)
            return `${m} min`;
        const h = Math.floor(m / 60);
        if (h < 48)
            return `${h} h ${m % 60} min`;
        return `${Math.floor(h / 24)} d ${h % 24} h`;
    };
    const when = (t) => (t === null ? "unknown" : new Date(t + clockOffset).toLocaleString());

    // A device that is up answered in the last round.
    const lastSeen = (e) => (e.up && lastRound !== null && (e.seen === null || lastRound > e.seen) ? lastRound : e.seen);
    const stateText = (e, now) => (e.up ? "up" : e.downSince !== null ? `down ${ago(now - e.downSince)}`
        : e.expected && e.seen === null ? "expected" : "down");
    const seenText = (t, now) => (t === null ? "never" : now - t < 1000 ? "now" : `${ago(now - t)} ago`);
    const cellTexts = (e, now) => {
        const withCaption = (side, label, d) =>
            (!d ? "" : captions[side] ? durationText(d) : `${label} ${durationText(d)}`);
        return {
            name: e.name,
            description: e.description,
            ip: e.ip,
            mac: e.mac,
            interface: e.interface,
            status: e.status === null ? "" : String(e.status),
            left: withCaption("left", e.leftLabel, e.left),
            right: withCaption("right", e.rightLabel, e.right),
            state: stateText(e, now),
            seen: seenText(lastSeen(e), now),
        };
    };
    const titles = (e) => {
        const first = e.firstSeen === null ? "" : `; first seen ${when(e.firstSeen)}`;
        const expected = e.expected ? "; expected" : "";
        const seen = lastSeen(e);
        return {
            state: (e.up ? "answering" : e.downSince !== null ? `down since ${when(e.downSince)}`
                : e.seen === null ? "never answered" : "down") + first + expected,
            seen: seen === null ? "never answered" : `last answer ${when(seen)}`,
            status: e.status === null ? "no answer yet" : `status ${e.status}, ${band(e.status)} as in the window`,
        };
    };

    const makeRow = () => {
        const tr = document.createElement("tr");
        tr.cells_ = {};
        for (const key of keys) {
            const td = document.createElement("td");
            td.className = "c-" + key;
            tr.cells_[key] = td;
            tr.append(td);
        }
        // The address as a link to the device's own page; the status as a
        // badge in the window's colour, with its byte as text.
        const a = document.createElement("a");
        a.rel = "noopener noreferrer";
        tr.link = a;
        const badge = document.createElement("span");
        badge.className = "badge";
        tr.cells_.status.append(badge);
        tr.badge = badge;
        tr.shown = {};
        return tr;
    };
    const setText = (tr, key, text, title) => {
        if (tr.shown[key] === text && tr.shown[key + "/title"] === title)
            return;
        tr.shown[key] = text;
        tr.shown[key + "/title"] = title;
        const td = tr.cells_[key];
        if (key === "ip") {
            if (ipNumber(text) >= 0) {
                tr.link.href = `http://${text}/`;
                tr.link.textContent = text;
                td.replaceChildren(tr.link);
            } else {
                td.textContent = text;
            }
        } else if (key === "status") {
            tr.badge.textContent = text;
            tr.badge.hidden = text === "";
        } else {
            td.textContent = text;
        }
        td.title = title;
    };
    const fillRow = (tr, e, index, now) => {
        const texts = cellTexts(e, now);
        const hover = titles(e);
        for (const key of keys)
            setText(tr, key, texts[key], hover[key] ?? texts[key]);
        const className = `band-${band(e.status)}${e.status !== null && e.status !== 0 ? " nonzero" : ""}` +
            (e.up ? "" : " down") + (e.expected ? " expected" : "");
        if (tr.className !== className)
            tr.className = className;
        const rowIndex = String(index + 2);  // the headings are row 1
        if (tr.getAttribute("aria-rowindex") !== rowIndex)
            tr.setAttribute("aria-rowindex", rowIndex);
        tr.dataset.mac = e.mac;
    };

    const measure = () => {
        const probe = makeRow();
        fillRow(probe, {mac: "00:00:00:00:00:00", name: "M", description: "M", ip: "0.0.0.0", interface: "M",
            status: 0, left: {days: 0, hours: 0, minutes: 0, seconds: 0}, right: {days: 0, hours: 0, minutes: 0, seconds: 0},
            leftLabel: "", rightLabel: "", up: true, seen: null, downSince: null, firstSeen: null, expected: false},
        0, 0);
        body.insertBefore(probe, spacerBottom);
        rowHeight = probe.getBoundingClientRect().height || 24;
        probe.remove();
    };

    // Draws the rows in view (and a few more either side), keeping the rows
    // that stay in place so that focus and selection in them survive.
    const draw = () => {
        if (!rowHeight)
            measure();
        const headHeight = table.tHead.getBoundingClientRect().height;
        const top = Math.max(0, scroller.scrollTop - headHeight);
        const first = Math.max(0, Math.floor(top / rowHeight) - overscan);
        const last = Math.min(view.length, Math.ceil((top + scroller.clientHeight) / rowHeight) + overscan);
        const wanted = view.slice(first, last);
        const keep = new Set(wanted);
        for (const [e, tr] of drawn) {
            if (!keep.has(e)) {
                drawn.delete(e);
                tr.remove();
                spare.push(tr);
            }
        }
        const now = serverNow();
        let next = spacerTop.nextSibling;
        wanted.forEach((e, i) => {
            let tr = drawn.get(e);
            if (!tr) {
                tr = spare.pop() || makeRow();
                drawn.set(e, tr);
            }
            fillRow(tr, e, first + i, now);
            if (next === tr)
                next = tr.nextSibling;
            else
                body.insertBefore(tr, next);
        });
        spacerTop.firstChild.style.height = `${first * rowHeight}px`;
        spacerBottom.firstChild.style.height = `${(view.length - last) * rowHeight}px`;
        spacerTop.hidden = first === 0;
        spacerBottom.hidden = last === view.length;
        table.setAttribute("aria-rowcount", String(view.length + 1));
        empty.hidden = view.length > 0;
        empty.textContent = !state.ready ? "Waiting for the list of devices\u2026"
            : devices.size ? "No device matches the filter." : "No device yet.";
    };

    const showCounts = () => {
        if (!state.ready)
            return;  // the server's counts stand until its list is here
        let up = 0;
        for (const e of devices.values())
            up += e.up ? 1 : 0;
        const format = (n) => n.toLocaleString("en");
        counts.found.textContent = format(devices.size);
        counts.up.textContent = format(up);
        counts.down.textContent = format(devices.size - up);
        counts.shown.textContent = filter ? `${format(view.length)} of ${format(devices.size)} shown` : "";
    };

    // What has changed since the last frame, drawn once in the next.
    const pending = {all: false, changed: new Set(), filter: false};
    let frame = 0;
    const schedule = () => {
        if (!frame)
            frame = requestAnimationFrame(update);
    };
    const update = () => {
        frame = 0;
        const data = pending.all || pending.changed.size > 0;
        if (pending.all)
            sorted = Array.from(devices.values()).sort(order);
        else if (pending.changed.size)
            reorder(pending.changed);
        if (data || pending.filter)
            view = filter ? sorted.filter(matches) : sorted;
        if (pending.filter)
            scroller.scrollTop = 0;
        if (data)
            setCaptions();
        pending.all = pending.filter = false;
        pending.changed.clear();
        draw();
        showCounts();
    };

    // ---- headings: sort by a click ------------------------------------

    const showSort = () => {
        table.dataset.sort = sort.key;
        for (const [key, th] of headings) {
            if (key === sort.key)
                th.setAttribute("aria-sort", sort.direction > 0 ? "ascending" : "descending");
            else
                th.removeAttribute("aria-sort");
        }
    };
    for (const [key, th] of headings) {
        const button = document.createElement("button");
        button.type = "button";
        const label = document.createElement("span");
        th.dataset.label = th.textContent;
        label.textContent = th.textContent;
        const arrow = document.createElement("span");
        arrow.className = "arrow";
        arrow.setAttribute("aria-hidden", "true");
        button.append(label, arrow);
        button.addEventListener("click", () => {
            sort.direction = sort.key === key ? -sort.direction : 1;
            sort.key = key;
            showSort();
            pending.all = true;
            schedule();
        });
        th.replaceChildren(button);
        th.button = button;
    }
    showSort();

    // ---- the filter -------------------------------------------------------

    filterBox.addEventListener("input", () => {
        const text = filterBox.value.trim().toLowerCase();
        filter = text === "" ? null
            : {text, hex: /^[0-9a-f]{1,2}([:-][0-9a-f]{1,2})+[:-]?$/.test(text) ? text.replace(/[:-]/g, "") : ""};
        pending.filter = true;
        schedule();
    });
    scroller.addEventListener("scroll", schedule, {passive: true});
    new ResizeObserver(() => {
        rowHeight = 0;  // the font or its size may have changed
        schedule();
    }).observe(scroller);

    // The times in view, kept current.
    setInterval(() => {
        if (document.hidden || !devices.size)
            return;
        const now = serverNow();
        for (const [e, tr] of drawn)
            fillRow(tr, e, Number(tr.getAttribute("aria-rowindex")) - 2, now);
    }, 1000);

    // ---- the stream -------------------------------------------------------

    // One event of the stream; true when it brought the whole list.
    const apply = (event) => {
        const time = timeOf(event.time);
        const device = event.device && typeof event.device === "object" ? event.device : null;
        switch (event.event) {
        case "added":
        case "changed": {
            // An answer (serve's "up" follows for a device that was down).
            const known = devices.has(String(device.mac));
            const e = put(device, {up: true, seen: time, downSince: null});
            if (!known && e.firstSeen === null)
                e.firstSeen = time;
            pending.changed.add(e);
            break;
        }
        case "up":
        case "down":
            pending.changed.add(put(device, entryOf(event)));
            break;
        case "removed": {
            // The watch's removal: serve keeps the device, down (its own
            // "down" came first), until it is forgotten.
            const e = devices.get(String(device.mac));
            if (e && e.up) {
                put(device, {up: false, downSince: time});
                pending.changed.add(e);
            }
            break;
        }
        case "forgotten":
            if (devices.delete(String(device.mac)))
                pending.all = true;
            break;
        case "round":
            lastRound = time;
            break;
        case "synced":
            if (!Array.isArray(event.snapshot))
                return false;  // the watch's own, after its first round
            devices.clear();
            for (const entry of event.snapshot)
                put(entry.device, {up: true, ...entryOf(entry)});
            lastRound = null;
            pending.all = true;
            return true;
        default:
            break;
        }
        return false;
    };

    const showLive = (text, isLive) => {
        state.live = isLive;
        if (isLive && !state.shown) {
            state.shown = true;
            performance.mark("tavrel-live");
        }
        if (live.textContent !== text)
            live.textContent = text;
        live.className = isLive ? "live" : "live lost";
    };

    // Server-Sent Events read by hand, not by EventSource: a stream that
    // falls silent while its connection stays open (a hung server, a link
    // gone without a word) is dropped here and opened again with the last
    // id, which a new EventSource would not send; and every byte that comes
    // (an event, the keep-alive event, a comment) says the server speaks.
    const connect = async () => {
        const controller = new AbortController();
        state.abort = controller;
        const headers = {Accept: "text/event-stream"};
        const resumed = state.lastId !== "" && state.ready;
        if (resumed)
            headers["Last-Event-ID"] = state.lastId;
        let current = false;  // this connection brought the page up to date
        let offset = Infinity;  // the least delay of an event, less the clocks' difference
        state.heard = Date.now();
        try {
            const response = await fetch("/events", {headers, cache: "no-store", signal: controller.signal});
            if (!response.ok || !response.body)
                throw new Error(`/events: ${response.status}`);
            const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
            let line = [];                // the line not yet ended, in pieces
            let data = [];
            let id = state.lastId;
            for (;;) {
                const {value, done} = await reader.read();
                if (done)
                    break;
                state.heard = Date.now();
                let from = 0;
                for (;;) {
                    const end = value.indexOf("\n", from);
                    if (end < 0) {
                        if (from < value.length)
                            line.push(value.slice(from));
                        break;
                    }
                    line.push(value.slice(from, end));
                    from = end + 1;
                    let text = line.length === 1 ? line[0] : line.join("");
                    line = [];
                    if (text.endsWith("\r"))
                        text = text.slice(0, -1);
                    if (text === "") {
                        // The end of an event.
                        state.lastId = id;
                        if (data.length) {
                            const payload = data.join("\n");
                            data = [];
                            let event = null;
                            try {
                                event = JSON.parse(payload);
                            } catch (e) {
                                event = null;
                            }
                            if (event) {
                                // An event is written as it is made: its time
                                // less the time it came is the clocks'
                                // difference plus its way here, the least of
                                // which is the best guess.
                                const t = timeOf(event.time);
                                if (t !== null) {
                                    offset = Math.min(offset, Date.now() - t);
                                    clockOffset = offset;
                                }
                                if (apply(event)) {
                                    current = true;
                                    state.ready = true;
                                }
                                schedule();
                            }
                        }
                        continue;
                    }
                    if (text.startsWith(":"))
                        continue;  // a comment: the keep-alive
                    const colon = text.indexOf(":");
                    const field = colon < 0 ? text : text.slice(0, colon);
                    let fieldValue = colon < 0 ? "" : text.slice(colon + 1);
                    if (fieldValue.startsWith(" "))
                        fieldValue = fieldValue.slice(1);
                    if (field === "data")
                        data.push(fieldValue);
                    else if (field === "id" && !fieldValue.includes("\0"))
                        id = fieldValue;
                    else if (field === "retry" && /^\d+$/.test(fieldValue))
                        state.retryMs = Number(fieldValue);
                }
                // Live once the page holds what the server holds: its
                // snapshot, or the events missed while away; and nothing is
                // half read.
                if (resumed)
                    current = true;
                const whole = line.length === 0 && data.length === 0;
                if (current && whole && !state.live)
                    showLive("live", true);
            }
        } catch (e) {
            // Lost, refused or ended; tried again below.
        }
        if (state.abort === controller)
            state.abort = null;
        showLive("reconnecting", false);
        setTimeout(connect, state.retryMs);
    };

    // A server that stops speaking (hung, or a link that died without a
    // word) is not live: after two keep-alive periods of silence the stream
    // is dropped and opened again.
    setInterval(() => {
        if (state.abort && Date.now() - state.heard > 2 * keepAliveMs) {
            showLive("reconnecting", false);
            state.abort.abort();
        }
    }, 1000);

    document.documentElement.classList.add("scripted");
    scroller.hidden = false;
    $("filter-bar").hidden = false;
    showLive("connecting", false);
    schedule();
    connect();
})();
