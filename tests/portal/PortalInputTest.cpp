// SPDX-License-Identifier: GPL-3.0-or-later
// Remote input through the desktop portal's RemoteDesktop session, against a
// stand-in portal on a private session bus (no GNOME or KDE here): the calls
// leave in the order and with the D-Bus signatures the portal defines, the
// pointer is placed on the granted monitor stream, and a refusal is reported.
// The stand-in is this program started again with --stand-in: it owns
// org.freedesktop.portal.Desktop, answers every request, and prints each call as
// one line "Interface.Method signature arguments...", an option map as
// {key=value,...} without the request's own tokens.
#include <gtest/gtest.h>

#include "platform/desktop/InputInjector.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>

#include <cstdio>

namespace {

// Marshalled as a D-Bus struct of two ints; it carries a stream's position and size.
struct TIntPair {
    int A = 0, B = 0;
};
// One entry of the streams list in Start's results, marshalled as (ua{sv}): a node id and a
// property map.
struct TStream {
    uint Node = 0;
    QVariantMap Properties;
};

// These four operators let QtDBus marshal the two structs; they take effect only once RunStandIn
// has called qDBusRegisterMetaType.
QDBusArgument& operator<<(QDBusArgument& arg, const TIntPair& p)
{
    arg.beginStructure();
    arg << p.A << p.B;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, TIntPair& p)
{
    arg.beginStructure();
    arg >> p.A >> p.B;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const TStream& s)
{
    arg.beginStructure();
    arg << s.Node << s.Properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, TStream& s)
{
    arg.beginStructure();
    arg >> s.Node >> s.Properties;
    arg.endStructure();
    return arg;
}

} // namespace

// The types must be declared at global scope, outside the anonymous namespace, before
// QVariant::fromValue or qDBusRegisterMetaType can use them.
Q_DECLARE_METATYPE(TIntPair)
Q_DECLARE_METATYPE(TStream)

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The stand-in portal: monitor stream 42 at (100, 50), 800x600; Start refused
// (the user said no) when refuseStart.
class TStandIn : public QDBusVirtualObject {
public:
    explicit TStandIn(bool refuseStart) : refuseStart_(refuseStart) {}
    // No introspection data is offered; only handleMessage takes part in the calls here.
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override
    {
        // Takes the last part of the interface name plus the member; for example,
        // org.freedesktop.portal.RemoteDesktop with Start becomes "RemoteDesktop.Start".
        const QString member = m.interface().section(QLatin1Char('.'), -1) + QLatin1Char('.') + m.member();
        QStringList line{member, m.signature()};
        for (const QVariant& v : m.arguments()) {
            // Object paths print as bare paths and doubles as numbers; nested containers arrive as
            // QDBusArgument and are read as option maps; anything else that converts to text
            // prints as text.
            if (v.canConvert<QDBusObjectPath>() && v.userType() == qMetaTypeId<QDBusObjectPath>())
                line << v.value<QDBusObjectPath>().path();
            else if (v.userType() == QMetaType::Double) line << QString::number(v.toDouble());
            else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
                // An option map: its plain entries but the request's own tokens.
                const QVariantMap map = qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
                QStringList entries;
                for (auto e = map.begin(); e != map.end(); ++e)
                    if (!e.key().endsWith(QLatin1String("token")) || e.key() == QLatin1String("restore_token"))
                        entries << e.key() + QLatin1Char('=') + e.value().toString();
                line << QLatin1Char('{') + entries.join(QLatin1Char(',')) + QLatin1Char('}');
            } else if (v.canConvert<QString>()) line << v.toString();
        }
        // Each line is flushed at once, because the parent reads the pipe line by line and would
        // otherwise wait on buffered output.
        std::printf("%s\n", qPrintable(line.join(QLatin1Char(' '))));
        std::fflush(stdout);

        // A property Get answers AvailableDeviceTypes with 3 and any other property with 4.
        if (m.member() == QLatin1String("Get")) {
            const QString property = m.arguments().value(1).toString();
            const QVariant value = property == QLatin1String("AvailableDeviceTypes") ? QVariant(3u) : QVariant(4u);
            bus.send(m.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        // Notify calls, and calls on any other path such as the session, get an empty reply, and
        // only when the caller asks for one.
        if (m.member().startsWith(QLatin1String("Notify")) || m.path() != kPath) {
            if (!m.isReplyRequired() || m.isDelayedReply()) return true;
            bus.send(m.createReply());
            return true;
        }
        // A request: its object path now, its Response signal after.
        QVariantMap options = m.arguments().last().toMap();
        // The option map usually arrives as a QDBusArgument, so toMap yields nothing and the map
        // is demarshalled explicitly.
        if (options.isEmpty() && !m.arguments().isEmpty())
            options = qdbus_cast<QVariantMap>(m.arguments().last().value<QDBusArgument>());
        // The request path is built from the caller's unique name without its leading colon, with
        // dots turned into underscores; for example ":1.23" becomes "1_23", followed by the
        // caller's handle_token.
        QString sender = m.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // The reply carrying the request path is sent first; the Response signal on that path
        // follows.
        bus.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        uint code = 0;
        QVariantMap results;
        // CreateSession returns a fixed session path, which every later expected call carries.
        if (m.member() == QLatin1String("CreateSession")) {
            results.insert(QStringLiteral("session_handle"),
                           QStringLiteral("/org/freedesktop/portal/desktop/session/1"));
        } else if (m.member() == QLatin1String("Start")) {
            // Start reports code 1 when refuseStart is set and 0 otherwise; the stream, the
            // devices and the restore token are included either way.
            code = refuseStart_ ? 1 : 0;
            TStream stream{42,
                           {{QStringLiteral("position"), QVariant::fromValue(TIntPair{100, 50})},
                            {QStringLiteral("size"), QVariant::fromValue(TIntPair{800, 600})}}};
            results.insert(QStringLiteral("devices"), 3u);
            results.insert(QStringLiteral("streams"), QVariant::fromValue(QList<TStream>{stream}));
            results.insert(QStringLiteral("restore_token"), QStringLiteral("token-1"));
        }
        // A targeted signal goes only to the calling connection, on the request path announced in
        // the reply.
        QDBusMessage response = QDBusMessage::createTargetedSignal(
            m.service(), request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << results;
        bus.send(response);
        return true;
    }

private:
    bool refuseStart_;
};

// The stand-in started for one test, and the lines it printed.
class TStandInProcess {
public:
    explicit TStandInProcess(bool refuseStart)
    {
        QStringList args{QStringLiteral("--stand-in")};
        if (refuseStart) args << QStringLiteral("--refuse-start");
        process_.start(QCoreApplication::applicationFilePath(), args);
        EXPECT_TRUE(WaitForLine(QStringLiteral("ready")));
    }
    ~TStandInProcess()
    {
        process_.kill();
        process_.waitForFinished();
    }
    // Polls the child's output while the event loop runs, and returns true once any line read so
    // far starts with start, including lines read earlier.
    bool WaitForLine(const QString& start)
    {
        return qem::test::WaitUntil([&] {
            read();
            for (const QString& l : lines_)
                if (l.startsWith(start)) return true;
            return false;
        });
    }
    QStringList Lines()
    {
        read();
        return lines_;
    }

private:
    // Only complete lines are taken; a partial line stays buffered in QProcess until its newline
    // arrives.
    void read()
    {
        while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
    }
    QProcess process_;
    QStringList lines_;
};

} // namespace

// Runs in the child: it registers the struct types, serves kPath and every path below it, then
// claims the well-known name. It returns 1 if either registration fails, and otherwise runs until
// killed.
int RunStandIn(bool refuseStart)
{
    qDBusRegisterMetaType<TIntPair>();
    qDBusRegisterMetaType<TStream>();
    qDBusRegisterMetaType<QList<TStream>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is static so it outlives the registration for the whole event loop.
    static TStandIn standIn(refuseStart);
    if (!bus.registerVirtualObject(kPath, &standIn, QDBusConnection::SubPath) || !bus.registerService(kService))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

TEST(PortalInput, CallsFollowThePortalAndThePointerLandsOnTheStream)
{
    TStandInProcess portal(false);
    auto injector = qem::platform::detail::OpenPortalInjector();
    ASSERT_TRUE(injector);
    EXPECT_STREQ(injector->Kind(), "portal");
    // Nothing reaches the desktop before it agreed.
    injector->MoveTo(1, 1);

    bool answered = false, ready = false;
    // Prepare answers through the callback once the portal's requests have been answered, so the
    // test waits for the flag.
    injector->Prepare([&](bool ok, const QString&) {
        answered = true;
        ready = ok;
    });
    ASSERT_TRUE(qem::test::WaitUntil([&] { return answered; }));
    ASSERT_TRUE(ready);

    injector->MoveTo(300, 200);
    injector->Button(qem::platform::TInputInjector::TButton::Right, true);
    // Key returns true for a key it can send; 'Q' is expected below as a keysym.
    EXPECT_TRUE(injector->Key('Q', true));
    EXPECT_FALSE(injector->Key(0xFF, true)); // no key of its own
    // Release closes the session; waiting for Session.Close makes sure every earlier call has
    // already been printed.
    injector->Release();
    ASSERT_TRUE(portal.WaitForLine(QStringLiteral("Session.Close")));

    QStringList calls;
    // Property reads and the ready line are filtered out, so only the portal calls are compared,
    // in order.
    for (const QString& l : portal.Lines())
        if (!l.startsWith(QLatin1String("Properties.")) && l != QLatin1String("ready")) calls << l;
    const QString session = QStringLiteral(" /org/freedesktop/portal/desktop/session/1");
    const QStringList expected = {
        QStringLiteral("RemoteDesktop.CreateSession a{sv} {}"),
        QStringLiteral("RemoteDesktop.SelectDevices oa{sv}") + session + QStringLiteral(" {persist_mode=2,types=3}"),
        QStringLiteral("ScreenCast.SelectSources oa{sv}") + session + QStringLiteral(" {multiple=false,types=1}"),
        QStringLiteral("RemoteDesktop.Start osa{sv}") + session + QStringLiteral("  {}"), // no parent window
        // The desktop's point 300,200 on the stream that starts at 100,50.
        QStringLiteral("RemoteDesktop.NotifyPointerMotionAbsolute oa{sv}udd") + session
            + QStringLiteral(" {} 42 200 150"),
        QStringLiteral("RemoteDesktop.NotifyPointerButton oa{sv}iu") + session
            + QStringLiteral(" {} 273 1"), // BTN_RIGHT
        QStringLiteral("RemoteDesktop.NotifyKeyboardKeysym oa{sv}iu") + session + QStringLiteral(" {} 113 1"), // q
        QStringLiteral("Session.Close"),
    };
    // Comparing the joined text makes a failure print both whole call lists.
    EXPECT_EQ(calls.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());

    // The next control restores the session the desktop allowed.
    answered = false;
    injector->Prepare([&](bool ok, const QString&) {
        answered = true;
        ready = ok;
    });
    ASSERT_TRUE(qem::test::WaitUntil([&] { return answered; }));
    EXPECT_TRUE(ready);
    // The second Prepare sends back the restore_token from the first Start in SelectDevices.
    EXPECT_TRUE(portal.Lines().contains(QStringLiteral("RemoteDesktop.SelectDevices oa{sv}") + session
                                        + QStringLiteral(" {persist_mode=2,restore_token=token-1,types=3}")));
}

TEST(PortalInput, ARefusalAtStartIsReportedAndNothingIsSent)
{
    TStandInProcess portal(true);
    auto injector = qem::platform::detail::OpenPortalInjector();
    ASSERT_TRUE(injector);
    bool answered = false, ready = true;
    // ready starts true, so only the callback can make it false.
    injector->Prepare([&](bool ok, const QString&) {
        answered = true;
        ready = ok;
    });
    ASSERT_TRUE(qem::test::WaitUntil([&] { return answered; }));
    EXPECT_FALSE(ready);
    // After the refusal, Key reports false, and neither call may reach the portal.
    injector->MoveTo(300, 200);
    EXPECT_FALSE(injector->Key('Q', true));
    // Session.Close arrives here without Release being called, so the injector closes the session
    // after the refusal.
    ASSERT_TRUE(portal.WaitForLine(QStringLiteral("Session.Close")));
    for (const QString& l : portal.Lines()) EXPECT_FALSE(l.contains(QLatin1String("Notify"))) << qPrintable(l);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("--stand-in"))) return RunStandIn(args.contains(QStringLiteral("--refuse-start")));
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::printf("SKIP: no session bus (run under dbus-run-session)\n");
        // Exit code 77 is the value that test runners such as Meson and Automake treat as skipped.
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
