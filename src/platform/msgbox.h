// The application message box: a fixed text, OK, the exclamation icon and
// the program file's name as caption. It runs a nested loop, so ticks and
// datagrams go on being handled while it is open. Tests put a recorder in
// its place.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

void MessageBox(const QString& text);

using MessageHandler = std::function<void(const QString&)>;
// Replaces the box; returns the handler that was in place (empty: the real box).
MessageHandler SetMessageHandler(MessageHandler handler);

// A message that is not stacked: while one shown through this object is
// still open, further ones are dropped. Each box nests an event loop, so a
// flood of bad datagrams must not open boxes without bound; the datagrams go
// on being read meanwhile.
class SingleMessage {
public:
    void Show(const QString& text);

private:
    bool m_open = false;
};

// Records every text in order and returns at once. While it lives it is the
// message box; an optional hook runs inside each "box", where the real box
// would run its nested loop.
class MessageRecorder {
public:
    explicit MessageRecorder(std::function<void(const QString&)> whileOpen = {});
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    QStringList texts;
    int open = 0;     // boxes open right now (nesting depth)
    int deepest = 0;  // the greatest nesting seen

private:
    MessageHandler m_previous;
    std::function<void(const QString&)> m_whileOpen;
};

}  // namespace platform
