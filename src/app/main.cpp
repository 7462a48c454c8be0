// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop messenger.
//
//   qem [--home DIR] [--ip ADDRESS] [--user-key KEY] [--name NAME] [--capture | --open-message] [--verbose]
//
// One copy runs per user and program folder: a second start asks the running
// copy to open its window (or to run the action asked for) and ends without
// showing anything.
// QEM_STARTUP_PROBE=1 prints "QEM_PROBE ..." lines on stderr when the main
// window is first painted, when a second start asks for the window and when an
// action (--capture, --open-message) is run.
#include "base/app/Assets.h"
#include "base/app/TDataPaths.h"
#include "base/app/TQemCore.h"
#include "base/update/TUpdateService.h"
#include "gui/chat/TViewScheme.h"
#include "gui/legacy/TFrmImport.h"
#include "gui/main/TTalkWindowsHook.h"
#include "gui/history/TFrm_MsgManage.h"
#include "gui/main/TfrmAO.h"
#include "gui/settings/TfrmSystemSetup.h"
#include "platform/Logging.h"
#include "base/settings/TSystemSetup.h"
#include "gui/widgets/QtTranslations.h"
#include "gui/widgets/TPrompt.h"
#include "platform/FileManagerAction.h"
#include "platform/LogFile.h"
#include "platform/TSingleInstance.h"
#include "gui/groups/TGroupTree.h"
#include "gui/groupsend/TfrmGroupSend.h"
#include "gui/remote/TRemoteAssistWindows.h"
#include "gui/chat/TChatWindows.h"
#include "gui/main/TUserTree.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QRegularExpression>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <cstdio>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: qem [--home DIR] [--ip ADDRESS] [--user-key KEY] [--name NAME] [--capture | --open-message]\n"
    "           [--verbose]\n"
    "\n"
    "  --home DIR        the program folder that holds QemData (default: $QEM_HOME, the\n"
    "                    executable's folder when writable and not under /usr, else\n"
    "                    $XDG_DATA_HOME/qem)\n"
    "  --ip ADDRESS      the local address to use\n"
    "  --user-key KEY    the user key (12 hexadecimal digits) instead of the network card's\n"
    "  --name NAME       the display name when the local user is first created\n"
    "  --capture         capture the screen (in the running copy, else once started)\n"
    "  --open-message    open the oldest unread message or the main window, as the\n"
    "                    message hot key does (for the desktop's keyboard settings)\n"
    "  --verbose         write debug messages to the log too (QemData/Log/qem.log)\n";

struct TAppOptions {
    QString home, ip, userKey, name;
    std::optional<qem::platform::TSingleInstance::TAction> action;
    bool verbose = false;
};

// Takes our options out of argv (Qt would read "--name" as its own), leaving
// the rest for QApplication. False with a reason on a missing or bad value.
bool TakeOptions(int& argc, char** argv, TAppOptions& out, QString& reason)
{
    const std::map<std::string, QString TAppOptions::*> options = {
        {"--home", &TAppOptions::home},
        {"--ip", &TAppOptions::ip},
        {"--user-key", &TAppOptions::userKey},
        {"--name", &TAppOptions::name},
    };
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string name = eq == std::string::npos ? arg : arg.substr(0, eq);
        if (arg == "--verbose") {
            out.verbose = true;
            continue;
        }
        if (arg == "--capture" || arg == "--open-message") {
            if (out.action) {
                reason = QStringLiteral("--capture and --open-message are one action at a time");
                return false;
            }
            out.action = arg == "--capture" ? qem::platform::TSingleInstance::TAction::Capture
                                            : qem::platform::TSingleInstance::TAction::OpenMessage;
            continue;
        }
        auto it = options.find(name);
        if (it == options.end()) {
            argv[kept++] = argv[i];
            continue;
        }
        QString value;
        if (eq != std::string::npos) value = QString::fromLocal8Bit(arg.substr(eq + 1));
        else if (i + 1 < argc) value = QString::fromLocal8Bit(argv[++i]);
        if (value.isEmpty()) {
            reason = QStringLiteral("%1 needs a value").arg(QString::fromStdString(name));
            return false;
        }
        out.*(it->second) = value;
    }
    argc = kept;
    argv[argc] = nullptr;
    if (!out.userKey.isEmpty() && !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{12}$")).match(out.userKey).hasMatch()) {
        reason = QStringLiteral("--user-key needs 12 hexadecimal digits");
        return false;
    }
    return true;
}

bool ProbeOn() { return !qEnvironmentVariableIsEmpty("QEM_STARTUP_PROBE"); }

void Probe(const char* what, qint64 sinceMainMs)
{
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::fprintf(stderr, "QEM_PROBE %s epoch_us=%lld since_main_ms=%lld\n", what, static_cast<long long>(now.count()),
                 static_cast<long long>(sinceMainMs));
    std::fflush(stderr);
}

// SIGTERM and SIGINT end the program as "退出" does, without the question.
int g_signalPipe[2] = {-1, -1};
void OnSignal(int)
{
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &b, 1);
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 20, 32, 48, 64, 128}) icon.addFile(QStringLiteral(":/icons/qem-%1.png").arg(size), QSize(size, size));
    icon.addFile(QStringLiteral(":/icons/qem.png"));
    return icon;
}

} // namespace

int main(int argc, char* argv[])
{
    QElapsedTimer sinceMain;
    sinceMain.start();

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
    }
    TAppOptions parsed;
    QString reason;
    if (!TakeOptions(argc, argv, parsed, reason)) {
        std::fprintf(stderr, "qem: %s\n%s", qPrintable(reason), kUsage);
        return kExitUsage;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qem"));
    QApplication::setOrganizationName(QStringLiteral("Qem"));
    // The menu entry the desktop shows for our windows (dist/linux/org.qem.Qem.desktop).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.qem.Qem"));
    // The main window hides to the tray; only "退出" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    qem::InitAssets();
    if (app.arguments().size() > 1) {
        std::fprintf(stderr, "qem: unknown argument %s\n%s", qPrintable(app.arguments().at(1)), kUsage);
        return kExitUsage;
    }

    qem::TQemOptions options;
    options.Home = parsed.home;
    options.Ip = parsed.ip;
    options.UserKey = parsed.userKey.toLatin1();
    options.Name = parsed.name;

    // One running copy per user and program folder.
    const QString programFolder = qem::TDataPaths::ResolveProgramFolder(options.Home);
    qem::platform::TSingleInstance single(programFolder);
    if (!single.TryBecomePrimary()) {
        if (parsed.action) return single.SendAction(*parsed.action, 3000) ? kExitOk : kExitFailed;
        single.NotifyPrimary(3000);
        return kExitOk;
    }
    // The log, kept by the one running copy: QemData/Log/qem.log, rotated by size.
    qem::platform::TLogFile log(qem::TDataPaths(programFolder).LogPath());
    QString logError;
    if (log.Open(&logError)) log.Install(parsed.verbose);
    else qCWarning(lcCore) << "no log file:" << logError;

    QApplication::setWindowIcon(ProgramIcon());
    qem::LoadQtTranslations();
    // A face that carries the Chinese texts; fontconfig supplies the rest.
    QApplication::setFont(QFont(QStringList{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                                            QStringLiteral("Source Han Sans SC"), QStringLiteral("Microsoft YaHei"),
                                            QStringLiteral("SimSun")},
                                9));

    if (ProbeOn()) Probe("app_ready", sinceMain.elapsed());
    // An old Access database left in QemData is copied into the store first.
    if (!qem::ImportLegacyAtStart(qem::TDataPaths(qem::TDataPaths::ResolveProgramFolder(options.Home))))
        return kExitFailed;
    qem::TQemCore core(options);
    QString error;
    if (!core.Start(&error)) {
        qem::prompt::Notice(nullptr, error);
        return kExitFailed;
    }

    if (ProbeOn()) Probe("core_started", sinceMain.elapsed());
    qem::TfrmAO window(core);
    qem::SetViewProgramFolder(core.Paths().ProgramFolder());
    auto talkHook = std::make_unique<qem::TTalkWindowsHook>(
        core, [&window](const QByteArray& key) { window.ShowUserInfo(key); });
    // The message manager: one window, hidden until asked for from the main menu or
    // preset from the history pane of a chat or group window.
    qem::TFrm_MsgManage msgManage(core);
    window.SetMessageManagerHandler([&] { msgManage.ShowWindow(); });
    talkHook->SetHistoryBrowser([&](const QByteArray& key, const QByteArray& name, qem::TConversationKind kind) {
        msgManage.Preset(key, name, kind);
    });
    qem::TChatWindows& chatWindows = talkHook->Windows();
    window.SetChatWindows(std::move(talkHook));
    // Remote assistance: the questions, the viewing window, and this desktop's
    // screen and input lent to the colleague who helps.
    qem::TRemoteAssistWindows remoteWindows(core, chatWindows);
    if (!remoteWindows.UseDesktop()) qCWarning(lcCore) << "remote control of this desktop is not available";
    if (ProbeOn()) {
        QObject::connect(&window, &qem::TfrmAO::firstExposed, [&] { Probe("exposed", sinceMain.elapsed()); });
    }
    QObject::connect(&single, &qem::platform::TSingleInstance::openWindowRequested, &window, [&] {
        if (ProbeOn()) Probe("open_window", sinceMain.elapsed());
        window.OpenWindow();
    });
    // The actions a desktop binds to keys where the program cannot grab them (Wayland).
    auto runAction = [&](qem::platform::TSingleInstance::TAction action) {
        const bool capture = action == qem::platform::TSingleInstance::TAction::Capture;
        if (ProbeOn()) Probe(capture ? "action_capture" : "action_open_message", sinceMain.elapsed());
        if (capture) emit window.captureRequested();
        else window.TrayDoubleClick();
    };
    QObject::connect(&single, &qem::platform::TSingleInstance::actionRequested, &window, runAction);
    QObject::connect(&window, &qem::TfrmAO::exitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Group send: one window for the program's lifetime, hidden until asked for.
    // From the menus it opens with the colleagues chosen in the friend tree or on
    // the group page selected.
    qem::TfrmGroupSend groupSend(core);
    window.SetGroupSendHandler([&] {
        groupSend.ShowWindow();
        QList<QByteArray> chosen = qem::PreselectionFromTree(window.UserTree());
        if (chosen.isEmpty() && window.GroupTree()) chosen = window.GroupTree()->SelectedColleagues();
        groupSend.Preselect(chosen);
    });
    // Paths from the file manager's action come through the single-instance socket.
    QObject::connect(&single, &qem::platform::TSingleInstance::pathReceived, &groupSend,
                     [&](const QString& path) { groupSend.HandOverPath(path); });
    qem::platform::TFileManagerAction fileAction(single.ServerName() + QStringLiteral("-sendfile"),
                                                 QCoreApplication::applicationDirPath()
                                                     + QStringLiteral("/qem-sendfile"),
                                                 core.Paths().ProgramFolder(), u"Qem群发文件..."_s);
    if (!fileAction.Install()) qWarning("the file manager's send-file action is not available");
    // Updates: questions and notices in the program's own message box; the updater
    // started, the program ends without asking.
    if (qem::TUpdateService* updates = core.Updates()) {
        updates->Ask = [&window](const QString& text) { return qem::prompt::Ask(&window, text); };
        updates->Notice = [&window](const QString& text) { qem::prompt::Notice(&window, text); };
        QObject::connect(updates, &qem::TUpdateService::bringToFront, &window, [&] { window.OpenWindow(); });
        QObject::connect(updates, &qem::TUpdateService::exitRequested, &window, [&] { window.ExitProgram(false); },
                         Qt::QueuedConnection);
        QObject::connect(updates, &qem::TUpdateService::webChecked, &window,
                         [&](bool connected, bool newer, bool fromMenu) {
                             if (!fromMenu) return;
                             if (!connected) qem::prompt::Notice(&window, u"连接服务器失败！"_s);
                             else if (!newer) qem::prompt::Notice(&window, u"您当前使用的已经是最新版本了！"_s);
                         });
        window.SetUpdateHandler([updates] { updates->CheckWeb(true); });
    }
    // The settings dialog: one instance, reloaded on every open.
    std::unique_ptr<qem::TfrmSystemSetup> setup;
    window.SetSettingsHandler([&] {
        if (!setup) {
            setup = std::make_unique<qem::TfrmSystemSetup>(core);
            QObject::connect(setup.get(), &qem::TfrmSystemSetup::applied, &window, [&](bool recaption) {
                if (recaption) window.RecaptionTree();
            });
        }
        setup->Open();
    });
    // Start with the desktop session: the entry is made again at every start, and
    // starts this same profile.
    {
        QStringList same;
        if (!parsed.home.isEmpty()) same << QStringLiteral("--home") << QDir(parsed.home).absolutePath();
        if (!parsed.ip.isEmpty()) same << QStringLiteral("--ip") << parsed.ip;
        if (!parsed.userKey.isEmpty()) same << QStringLiteral("--user-key") << parsed.userKey;
        qem::TAutostart::SetProgramArguments(same);
    }
    if (core.Settings().AutoRun && !qem::TAutostart::ForThisProgram().Write())
        qCWarning(lcCore) << "cannot write the autostart entry";

    // The desktop session ends: no questions, but the offline notice and the tear-down.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&](QSessionManager&) { window.TearDown(); });

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &window, [&] {
            char b;
            [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &b, 1);
            window.ExitProgram(false);
        });
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    if (ProbeOn()) Probe("window_built", sinceMain.elapsed());
    window.FirstShow();
    if (parsed.action) QTimer::singleShot(0, &window, [&] { runAction(*parsed.action); });
    const int rc = app.exec();
    fileAction.Remove();
    window.TearDown();
    return rc;
}
