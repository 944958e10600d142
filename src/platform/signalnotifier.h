// Stop signals delivered through the event loop. The handler itself only
// writes the signal's number into a pipe; a socket notifier reads it on the
// thread that runs the loop, where the program can end what it is doing
// through its normal path (print what a search found, close a dialog).
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace platform {

class SignalNotifier : public QObject {
public:
    // Catches the given signals for as long as this object lives; the
    // previous dispositions come back when it goes. One at a time per process.
    explicit SignalNotifier(std::initializer_list<int> stopSignals, QObject* parent = nullptr);
    ~SignalNotifier() override;
    SignalNotifier(const SignalNotifier&) = delete;
    SignalNotifier& operator=(const SignalNotifier&) = delete;

    // Called on the loop's thread, once per signal received.
    std::function<void(int)> onSignal;

    // The conventional exit status of a program ended by the signal (128 + number).
    static int ExitStatus(int signal) { return 128 + signal; }

private:
    void readPipe();

    struct Saved;
    std::unique_ptr<Saved> m_saved;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace platform
