// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qem::platform {
namespace {

using Mac = std::array<unsigned char, 6>;

struct Interface {
    unsigned index;
    std::string name;
};

// Every interface of this network namespace, by interface index.
std::vector<Interface> interfacesByIndex()
{
    std::vector<Interface> out;
    if (struct if_nameindex* list = ::if_nameindex()) {
        for (struct if_nameindex* p = list; p->if_index != 0 && p->if_name; ++p) out.push_back({p->if_index, p->if_name});
        ::if_freenameindex(list);
    }
    std::sort(out.begin(), out.end(), [](const Interface& a, const Interface& b) { return a.index < b.index; });
    return out;
}

// A socket only used as a handle for interface ioctls; it never sends.
class IoctlSocket {
public:
    IoctlSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~IoctlSocket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    IoctlSocket(const IoctlSocket&) = delete;
    IoctlSocket& operator=(const IoctlSocket&) = delete;
    bool ok() const { return fd_ >= 0; }

    bool request(unsigned long code, const std::string& name, ifreq& ifr) const
    {
        if (name.size() >= IFNAMSIZ) return false;
        std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
        return ::ioctl(fd_, code, &ifr) == 0;
    }

private:
    int fd_;
};

bool isLoopback(const IoctlSocket& s, const std::string& name)
{
    ifreq ifr{};
    return !s.request(SIOCGIFFLAGS, name, ifr) || (ifr.ifr_flags & IFF_LOOPBACK);
}

std::optional<Mac> usable(const unsigned char* bytes)
{
    Mac mac;
    std::memcpy(mac.data(), bytes, mac.size());
    if (std::all_of(mac.begin(), mac.end(), [](unsigned char b) { return b == 0; })) return std::nullopt;
    return mac;
}

// The burned-in address, as ethtool reports it.
std::optional<Mac> permanentAddress(const IoctlSocket& s, const std::string& name)
{
    // The request is a header followed by room for the address.
    alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + MAX_ADDR_LEN] = {};
    auto* query = reinterpret_cast<ethtool_perm_addr*>(buffer);
    query->cmd = ETHTOOL_GPERMADDR;
    query->size = MAX_ADDR_LEN;
    ifreq ifr{};
    ifr.ifr_data = reinterpret_cast<char*>(buffer);
    if (!s.request(SIOCETHTOOL, name, ifr) || query->size != 6) return std::nullopt;
    return usable(buffer + sizeof(ethtool_perm_addr));
}

std::optional<Mac> currentAddress(const IoctlSocket& s, const std::string& name)
{
    ifreq ifr{};
    if (!s.request(SIOCGIFHWADDR, name, ifr)) return std::nullopt;
    const auto family = ifr.ifr_hwaddr.sa_family;
    if (family != ARPHRD_ETHER && family != ARPHRD_IEEE802) return std::nullopt;
    return usable(reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data));
}

QString keyText(const Mac& mac)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac.data()), int(mac.size())).toHex().toUpper());
}

} // namespace

QString FindUserKey()
{
    IoctlSocket s;
    if (!s.ok()) return {};
    std::vector<Interface> candidates;
    for (Interface& nic : interfacesByIndex())
        if (!isLoopback(s, nic.name)) candidates.push_back(std::move(nic));
    for (const Interface& nic : candidates)
        if (auto mac = permanentAddress(s, nic.name)) return keyText(*mac);
    for (const Interface& nic : candidates)
        if (auto mac = currentAddress(s, nic.name)) return keyText(*mac);
    return {};
}

QString FindLocalIp()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    struct Found {
        unsigned index;
        in_addr addr;
    };
    std::vector<Found> found;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        if (!(p->ifa_flags & IFF_UP) || (p->ifa_flags & IFF_LOOPBACK)) continue;
        const in_addr addr = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr;
        if ((ntohl(addr.s_addr) >> 24) == 127) continue;
        // An address label such as "eth0:1" belongs to "eth0".
        std::string name = p->ifa_name ? p->ifa_name : "";
        name = name.substr(0, name.find(':'));
        found.push_back({::if_nametoindex(name.c_str()), addr});
    }
    ::freeifaddrs(list);
    if (found.empty()) return {};
    auto first = std::min_element(found.begin(), found.end(),
                                  [](const Found& a, const Found& b) { return a.index < b.index; });
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &first->addr, text, sizeof text)) return {};
    return QString::fromLatin1(text);
}

QString FindComputerName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return QString::fromLocal8Bit(name).left(100);
}

bool IsConnectedToNetwork()
{
    return !FindLocalIp().isEmpty();
}

} // namespace qem::platform
