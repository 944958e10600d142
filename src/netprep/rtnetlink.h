// The helper's one netlink socket: what the kernel says about an adapter,
// this machine's addresses and routes (asked without any right), and the
// few changes the helper makes. Built on libmnl.
#pragma once

#include "netpreprequest.h"

#include <functional>
#include <string>

struct mnl_socket;

namespace netprep {

class RtNetlink {
public:
    RtNetlink();
    ~RtNetlink();
    RtNetlink(const RtNetlink&) = delete;
    RtNetlink& operator=(const RtNetlink&) = delete;

    // False when the socket could not be opened.
    bool open() const { return m_socket != nullptr; }

    // The facts a request is checked against; false when the kernel could
    // not be asked.
    bool gather(const Request& request, Facts& facts);

    // Makes the change. `raise` and `drop` bracket the messages that change
    // a table: the kernel checks the sender's right at every such message.
    // Returns Done, or KernelRefused with `error` set.
    int apply(const Request& request, const std::function<void()>& raise, const std::function<void()>& drop,
              std::string& error);

private:
    int exchange(void* message, const std::function<bool(const void* header)>& onReply);

    mnl_socket* m_socket = nullptr;
    unsigned m_portId = 0;
    unsigned m_sequence = 0;
};

}  // namespace netprep
