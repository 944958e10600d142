// The datagram endpoint: a POSIX UDP socket whose "data waiting"
// notification arrives on the user-interface thread.
//
// One notification per datagram: the notifier is switched off when it fires
// and switched on again by the next ReceiveFrom, so a handler that shows a
// message box before it reads does not spin, and a handler that never reads
// leaves the endpoint deaf. Failures return -1; LastError() then gives the
// errno value that the user is shown.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

class QSocketNotifier;
struct sockaddr_in;

namespace platform {

// An errno value in words, as both programs show it to the user.
QString errorText(int error);

// Where a datagram came from, and the interface it arrived on (its index;
// 0 unless EnableArrivalInterface was called).
struct Arrival {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    int interfaceIndex = 0;
};

// One datagram of a batch: to this address (first octet highest) and port.
struct Destination {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// How one datagram leaves: by the routing table (interfaceIndex 0), or out
// of the adapter with this index (IP_PKTINFO); onLink adds "do not route"
// (MSG_DONTROUTE): the destination is taken to be on that adapter's link
// whatever the routes say, so that no gateway stands in for it and an
// address outside every subnet of the adapter is asked for by ARP there.
// Neither needs a privilege.
struct Path {
    int interfaceIndex = 0;
    bool onLink = false;
    bool operator==(const Path&) const = default;
};

// One datagram as a send is about to hand it to the kernel.
struct Outgoing {
    std::uint32_t address = 0;  // first octet highest
    std::uint16_t port = 0;
    Path path;
    std::span<const std::uint8_t> bytes;
};

// How far a batch got: how many left, and why the next one did not (0 when all left).
struct BatchSent {
    std::size_t sent = 0;
    int error = 0;
};

class UdpEndpoint : public QObject {
public:
    static constexpr int ReceiveBufferSize = 4096;

    explicit UdpEndpoint(QObject* parent = nullptr);
    ~UdpEndpoint() override;

    // Opens a datagram socket bound to port (0: the system chooses) on
    // bindAddress (nullptr or "": every local address).
    bool Create(std::uint16_t port = 0, const char* bindAddress = nullptr);
    bool SetBroadcast(bool enable);
    // Asks the kernel for a receive buffer of the given size; gives what it granted.
    int SetReceiveBuffer(int bytes);
    int ReceiveBufferBytes() const;
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    std::uint16_t LocalPort() const;
    int Descriptor() const { return m_fd; }

    // host: a dotted IPv4 address (one trailing blank allowed), else a host
    // name. Neither: -1 with EINVAL.
    int SendTo(const void* buffer, int length, unsigned port, const std::string& host, int flags = 0);
    // The same to a numeric address (first octet highest), along `path`.
    int SendVia(const void* buffer, int length, unsigned port, std::uint32_t address, Path path);

    // Test seam: sees each datagram of SendTo and SendVia before it is
    // sent, and may change it (a stand-in address for one that no test may
    // send to); false keeps it back (the send still reports success).
    using SendSeam = std::function<bool(Outgoing&)>;
    void SetSendSeam(SendSeam seam) { m_sendSeam = std::move(seam); }
    // Reads one datagram. A datagram longer than length fails with -1 (EMSGSIZE).
    int ReceiveFrom(void* buffer, int length, std::string& address, unsigned& port, int flags = 0);
    // The same for a reader that needs only the sender's port: no address text is made.
    int ReceiveFrom(void* buffer, int length, unsigned& port, int flags = 0);
    // The same with the sender's address as octets and the arrival interface.
    int ReceiveFrom(void* buffer, int length, Arrival& from);

    // Datagrams tell the interface they arrived on (IP_PKTINFO).
    bool EnableArrivalInterface();
    // The name of the interface with this index (Arrival::interfaceIndex),
    // empty when unknown; asked of the system once per index.
    const std::string& InterfaceName(int index);
    // Sends the same bytes to each destination in turn, without waiting for
    // room in the send buffer, and says how far it got.
    BatchSent SendToEach(const void* buffer, int length, std::span<const Destination> to);

    static int LastError();
    // LastError() in words.
    static QString LastErrorText();

protected:
    // One call per waiting datagram; errorCode is 0 or an errno value.
    virtual void OnReceive(int errorCode);

private:
    void notifierFired();
    int receive(void* buffer, int length, sockaddr_in& remote, int flags, int* interfaceIndex = nullptr);
    int send(const void* buffer, int length, unsigned port, std::uint32_t address, Path path, int flags);
    void rearm();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::map<int, std::string> m_interfaceNames;
    SendSeam m_sendSeam;
};

}  // namespace platform
