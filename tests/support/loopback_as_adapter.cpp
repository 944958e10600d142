// Preloaded into tavrel-cli by the program tests (LD_PRELOAD): the machine's
// interface list then holds the loopback interface alone, shown as an
// ordinary adapter that is up and can broadcast (127.0.0.1/8, broadcast
// 127.255.255.255), and no other. The program refuses loopback and would
// broadcast on the first real adapter by default; this way a test can name
// `--interface lo`, and a search that names no adapter still stays on this
// machine. A datagram to the limited broadcast 255.255.255.255 (which the
// search sends out of each adapter) goes to its loopback stand-in instead
// (standin.h): no test sends to 255.255.255.255 outside a lab namespace.
#include "standin.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace {

// One entry and everything it points to, in one allocation.
struct Entry {
    ifaddrs entry;
    sockaddr_storage address;
    sockaddr_storage netmask;
    sockaddr_storage broadcast;
    char name[IF_NAMESIZE];
};

using GetIfAddrs = int (*)(ifaddrs**);
using FreeIfAddrs = void (*)(ifaddrs*);

void copyAddress(sockaddr_storage& to, const sockaddr* from, sockaddr*& field)
{
    if (!from) {
        field = nullptr;
        return;
    }
    const std::size_t size = from->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_storage);
    std::memcpy(&to, from, size);
    field = reinterpret_cast<sockaddr*>(&to);
}

}  // namespace

extern "C" int getifaddrs(ifaddrs** list)
{
    static const auto real = reinterpret_cast<GetIfAddrs>(dlsym(RTLD_NEXT, "getifaddrs"));
    static const auto realFree = reinterpret_cast<FreeIfAddrs>(dlsym(RTLD_NEXT, "freeifaddrs"));
    ifaddrs* all = nullptr;
    if (!real || !realFree || real(&all) != 0)
        return -1;
    ifaddrs* head = nullptr;
    ifaddrs** tail = &head;
    for (const ifaddrs* it = all; it; it = it->ifa_next) {
        if (!(it->ifa_flags & IFF_LOOPBACK) || !it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        auto* e = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
        if (!e)
            break;
        std::strncpy(e->name, it->ifa_name, IF_NAMESIZE - 1);
        e->entry.ifa_name = e->name;
        e->entry.ifa_flags = (it->ifa_flags & ~static_cast<unsigned>(IFF_LOOPBACK)) | IFF_BROADCAST;
        copyAddress(e->address, it->ifa_addr, e->entry.ifa_addr);
        copyAddress(e->netmask, it->ifa_netmask, e->entry.ifa_netmask);
        sockaddr_in broadcast{};
        broadcast.sin_family = AF_INET;
        broadcast.sin_addr.s_addr = htonl(0x7fffffff);  // 127.255.255.255
        copyAddress(e->broadcast, reinterpret_cast<const sockaddr*>(&broadcast), e->entry.ifa_broadaddr);
        *tail = &e->entry;
        tail = &e->entry.ifa_next;
    }
    realFree(all);
    *list = head;
    return 0;
}

extern "C" void freeifaddrs(ifaddrs* list)
{
    while (list) {
        ifaddrs* next = list->ifa_next;
        std::free(list);  // the entry is the first member of its allocation
        list = next;
    }
}

namespace {

using SendTo = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
using SendMsg = ssize_t (*)(int, const msghdr*, int);
using SendMmsg = int (*)(int, mmsghdr*, unsigned, int);

// The stand-in for a destination of the limited broadcast, else nullptr.
const sockaddr* standIn(const void* name, socklen_t size, sockaddr_in& replaced)
{
    if (!name || size < sizeof(sockaddr_in))
        return nullptr;
    std::memcpy(&replaced, name, sizeof replaced);
    if (replaced.sin_family != AF_INET || ntohl(replaced.sin_addr.s_addr) != testing_support::LimitedBroadcastAddress)
        return nullptr;
    replaced.sin_addr.s_addr = htonl(testing_support::LimitedBroadcastStandIn);
    return reinterpret_cast<const sockaddr*>(&replaced);
}

}  // namespace

extern "C" ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const sockaddr* to, socklen_t length)
{
    static const auto real = reinterpret_cast<SendTo>(dlsym(RTLD_NEXT, "sendto"));
    sockaddr_in replaced{};
    const sockaddr* instead = standIn(to, length, replaced);
    return real(fd, buffer, size, flags, instead ? instead : to, length);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    static const auto real = reinterpret_cast<SendMsg>(dlsym(RTLD_NEXT, "sendmsg"));
    sockaddr_in replaced{};
    if (!message || !standIn(message->msg_name, message->msg_namelen, replaced))
        return real(fd, message, flags);
    msghdr copy = *message;
    copy.msg_name = &replaced;
    return real(fd, &copy, flags);
}

extern "C" int sendmmsg(int fd, mmsghdr* messages, unsigned count, int flags)
{
    static const auto real = reinterpret_cast<SendMmsg>(dlsym(RTLD_NEXT, "sendmmsg"));
    // Replaced in place: the caller's addresses are its own to lose.
    for (unsigned i = 0; i < count; ++i) {
        sockaddr_in replaced{};
        if (standIn(messages[i].msg_hdr.msg_name, messages[i].msg_hdr.msg_namelen, replaced))
            std::memcpy(messages[i].msg_hdr.msg_name, &replaced, sizeof replaced);
    }
    return real(fd, messages, count, flags);
}
