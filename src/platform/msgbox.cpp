#include "msgbox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

MessageHandler& handler()
{
    static MessageHandler h;
    return h;
}

QString caption()
{
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? QStringLiteral("tavrel") : QFileInfo(path).completeBaseName();
}

}  // namespace

void MessageBox(const QString& text)
{
    if (handler()) {
        handler()(text);
        return;
    }
    // Over the window it is about: the modal dialog on top, else the active
    // window. A compositor places a box with a parent over that parent (on
    // Wayland a window without one is a stranger to the program's others).
    QWidget* over = QApplication::activeModalWidget();
    if (!over)
        over = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Warning, caption(), text, QMessageBox::Ok, over);
    box.exec();
}

void SingleMessage::Show(const QString& text)
{
    if (m_open)
        return;
    m_open = true;
    MessageBox(text);
    m_open = false;
}

MessageHandler SetMessageHandler(MessageHandler h) { return std::exchange(handler(), std::move(h)); }

MessageRecorder::MessageRecorder(std::function<void(const QString&)> whileOpen)
    : m_whileOpen(std::move(whileOpen))
{
    m_previous = SetMessageHandler([this](const QString& text) {
        texts << text;
        ++open;
        deepest = std::max(deepest, open);
        if (m_whileOpen)
            m_whileOpen(text);
        --open;
    });
}

MessageRecorder::~MessageRecorder() { SetMessageHandler(std::move(m_previous)); }

}  // namespace platform
