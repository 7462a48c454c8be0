// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/Identity.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace qem::platform;

namespace {

bool isKeyText(const QString& key)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{12}$"));
    return form.match(key).hasMatch();
}

// A network namespace of our own, removed again when the object dies. Nothing
// done inside it reaches the machine's interfaces.
class Namespace {
public:
    Namespace() : name_("qemid" + std::to_string(::getpid()))
    {
        if (::geteuid() == 0) ok_ = run("ip netns add " + name_);
    }
    ~Namespace()
    {
        if (ok_) run("ip netns del " + name_);
    }
    bool ok() const { return ok_; }

    // Runs "ip <args>" inside the namespace.
    bool ip(const std::string& args) const { return run("ip -n " + name_ + " " + args); }

    // Runs fn on a thread that has entered the namespace.
    void inside(const std::function<void()>& fn) const
    {
        std::thread t([&] {
            int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
            ::close(fd);
            fn();
        });
        t.join();
    }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::string name_;
    bool ok_ = false;
};

} // namespace

TEST(Identity, ValuesOfThisMachineHaveTheirForm)
{
    const QString key = FindUserKey();
    EXPECT_TRUE(key.isEmpty() || isKeyText(key)) << key.toStdString();

    const QString ip = FindLocalIp();
    EXPECT_EQ(IsConnectedToNetwork(), !ip.isEmpty());
    if (!ip.isEmpty()) {
        QHostAddress address(ip);
        EXPECT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol) << ip.toStdString();
        EXPECT_FALSE(address.isLoopback()) << ip.toStdString();
    }

    const QString name = FindComputerName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_LE(name.size(), 100);
}

TEST(Identity, VethInOwnNamespace)
{
    Namespace ns;
    if (!ns.ok()) GTEST_SKIP() << "needs root and ip netns";

    // Only a loopback interface (down): no key, no address.
    ns.inside([] {
        EXPECT_EQ(FindUserKey(), QString());
        EXPECT_EQ(FindLocalIp(), QString());
        EXPECT_FALSE(IsConnectedToNetwork());
    });
    ASSERT_TRUE(ns.ip("link set lo up"));
    ns.inside([] { EXPECT_EQ(FindLocalIp(), QString()) << "loopback never counts"; });

    // A veth pair with known addresses; the lower interface index gives the key.
    if (!ns.ip("link add qemv0 address 02:5a:00:00:00:a0 type veth peer name qemv1 address 02:5a:00:00:00:a1"))
        GTEST_SKIP() << "no veth support";
    ns.inside([] {
        const bool v1First = ::if_nametoindex("qemv1") < ::if_nametoindex("qemv0");
        EXPECT_EQ(FindUserKey(), QString::fromLatin1(v1First ? "025A000000A1" : "025A000000A0"));
        EXPECT_FALSE(IsConnectedToNetwork()) << "no address yet";
    });

    // An address on an interface that is down does not count; one that is up does.
    ASSERT_TRUE(ns.ip("addr add 10.201.1.1/24 dev qemv1"));
    ASSERT_TRUE(ns.ip("addr add 10.201.0.1/24 dev qemv0"));
    ns.inside([] { EXPECT_EQ(FindLocalIp(), QString()); });
    ASSERT_TRUE(ns.ip("link set qemv0 up"));
    ns.inside([] {
        EXPECT_EQ(FindLocalIp(), QStringLiteral("10.201.0.1"));
        EXPECT_TRUE(IsConnectedToNetwork());
    });
    ASSERT_TRUE(ns.ip("link set qemv1 up"));
    ns.inside([] {
        const bool v1First = ::if_nametoindex("qemv1") < ::if_nametoindex("qemv0");
        EXPECT_EQ(FindLocalIp(), QString::fromLatin1(v1First ? "10.201.1.1" : "10.201.0.1"));
    });
}
