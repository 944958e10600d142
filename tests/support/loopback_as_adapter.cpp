// Preloaded into tavrel-cli by the program tests (LD_PRELOAD): the machine's
// interface list then holds the loopback interface alone, shown as an
// ordinary adapter that is up and can broadcast (127.0.0.1/8, broadcast
// 127.255.255.255), and no other. The program refuses loopback and would
// broadcast on the first real adapter by default; this way a test can name
// `--interface lo`, and a search that names no adapter still stays on this
// machine.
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
