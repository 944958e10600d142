// What serve remembers, kept in a file across restarts (--state): every
// device that has answered, with its last answer, when it was first and last
// heard, whether it was up and since when it is down, and when the first
// round of all this ended. JSON, one device a line:
//
//   {"tavrel-serve-state":1,"first_round":MS,"devices":[
//   {"reply":"HEX","port":N,"interface":"eth1","source":"a.b.c.d",
//    "outside_subnets":false,"shared_by":1,"up":true,
//    "first_seen":MS,"seen":MS,"down_since":MS},
//   ...]}
//
// MS: ms since the epoch (0: none). The answer is kept as the datagram it
// was (built again from its fields, in hex), so that it is read back by the
// protocol's own reader with its own checks, every byte of every text kept.
// The adapter's index is not kept: the kernel numbers its adapters anew at
// each boot, and the next answer brings it.
// The devices the operator expects are not in it: that list is read anew at
// each start.
//
// A file that is not one (cut short, changed by hand, another program's) is
// refused whole, with one line saying why: the program then starts with
// nothing remembered, and never trusts half a file.
#pragma once

#include "serve/servedstate.h"

#include <QByteArray>
#include <QString>

#include <vector>

class StateFile {
public:
    // Above what the device book's bounds let it write (16,384 devices and
    // 8 MiB of texts come to under 21 MiB); a larger file is not ours.
    static constexpr qint64 MaxBytes = 24 * 1024 * 1024;
    // The file's name in a folder given to --state (the service's StateDirectory=).
    static constexpr const char* FileName = "devices.json";
    static constexpr int Version = 1;

    struct State {
        qint64 firstRoundMs = 0;
        std::vector<ServedDevice> devices;  // heard ones only, in the order written

        bool operator==(const State&) const = default;
    };
    struct Loaded {
        State state;
        QString error;  // why the file could not be used; empty when it could, or is not there yet
    };

    // The file's bytes for the devices that have been heard.
    static QByteArray Encode(const std::vector<ServedDevice>& devices, qint64 firstRoundMs);
    // The state a file's bytes hold; the error names what is wrong, and
    // then the state is empty.
    static Loaded Decode(const QByteArray& bytes);

    // Where --state PATH keeps the state: PATH/devices.json when PATH is a
    // folder, else PATH.
    static QString PathFor(const QString& option);
    // Reads and decodes the file; a file not there yet is no error.
    static Loaded Load(const QString& path);
    // Writes the bytes in place of the file, atomically (a new file renamed
    // over the old one): a reader or a crash sees the old or the new file,
    // never a part. Empty on success, else why not.
    static QString Save(const QString& path, const QByteArray& bytes);
};
