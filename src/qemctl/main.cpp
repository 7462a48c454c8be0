// SPDX-License-Identifier: GPL-3.0-or-later
// qemctl: the running copy without windows, for scripts, servers and tests.
//
//   qemctl [OPTIONS] COMMAND [ARGS...]
//
// Exit codes: 0 done, 1 the command failed (reason on stderr), 2 bad usage.
// Everything printed is UTF-8.
#include "base/app/TDataPaths.h"
#include "base/legacy/LegacyImport.h"
#include "base/settings/TSystemSetup.h"
#include "base/store/TDMOperate.h"
#include "CtlCommands.h"
#include "platform/TSingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <map>

namespace {

// These match the exit codes listed in the file header. Every run* function returns one of them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Printed to stdout for --help or -h, and to stderr after the reason for every usage error.
const char* const kUsage =
    "usage: qemctl [--home DIR] [--ip ADDRESS] [--user-key KEY] [--name NAME] [--also ADDRESS]... COMMAND\n"
    "\n"
    "commands:\n"
    "  init              prepare DIR/QemData and its database; prints the database path\n"
    "  run               a running copy on stdin/stdout (one JSON object per line each way)\n"
    "                    until stdin closes, {\"cmd\":\"quit\"}, SIGINT or SIGTERM\n"
    "  import-legacy FILE  copy an old Access database into the store once; prints the\n"
    "                    rows copied per table (exit 1 and nothing stored on failure); a\n"
    "                    store holding rows is first backed up beside itself as\n"
    "                    QemInfo.dz.before-import-TIME, printed as \"backup PATH\"\n"
    "  send TARGET TEXT  one message to a user key or an IPv4 address; exit 0 when\n"
    "                    acknowledged, 1 when not delivered\n"
    "  send-file PATH    hand PATH to the group send window of the desktop program\n"
    "                    running for DIR (as the file manager's action does); exit 1\n"
    "                    when none runs\n"
    "\n"
    "options:\n"
    "  --home DIR        the program folder (default: $QEM_HOME, the executable's folder\n"
    "                    when writable and not under /usr, else $XDG_DATA_HOME/qem)\n"
    "  --ip ADDRESS      the local address to use\n"
    "  --user-key KEY    the user key to use instead of the network card's\n"
    "  --name NAME       the display name\n"
    "  --also ADDRESS    (repeatable) another subnet's broadcast address or a host that\n"
    "                    announcements and group broadcasts also go to\n"
    "  --plain           no private conversations: no keys, no capability, nothing sealed\n"
    "                    (behaves as a copy that never heard of them)\n";

// Text is always converted to UTF-8 before printing, whatever the locale, as the header promises.
void printOut(const QString& text) { std::fputs(text.toUtf8().constData(), stdout); }
void printErr(const QString& text) { std::fputs(text.toUtf8().constData(), stderr); }

// Holds the parsed command line. command is the first word not starting with "--", and commandArgs
// collects every later such word, even words that come after options.
struct TCtlOptions {
    QString home;
    QString ip;
    QString userKey;
    QString name;
    QStringList also;
    bool plain = false;
    QString command;
    QStringList commandArgs;
};

// Options that take a value, as "--opt VALUE" or "--opt=VALUE", anywhere on the line.
const std::map<QString, QString TCtlOptions::*> kValueOptions = {
    {QStringLiteral("--home"), &TCtlOptions::home},
    {QStringLiteral("--ip"), &TCtlOptions::ip},
    {QStringLiteral("--user-key"), &TCtlOptions::userKey},
    {QStringLiteral("--name"), &TCtlOptions::name},
};

// False (with a reason) on an unknown option or a missing value.
bool parseArguments(const QStringList& args, TCtlOptions& out, QString& reason)
{
    // Options may sit anywhere, even between command arguments. Only arguments starting with "--"
    // are options, so a lone "-x" becomes the command or one of its arguments.
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--plain")) {
            out.plain = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            // Splits at the first '=', so "--name=a=b" sets the name to "a=b". "--plain=x" has
            // name "--plain", which is not in the map, so it is refused as an unknown option.
            const int eq = arg.indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? arg : arg.left(eq);
            auto it = kValueOptions.find(name);
            if (it == kValueOptions.end() && name != QLatin1String("--also")) {
                reason = QStringLiteral("unknown option %1").arg(name);
                return false;
            }
            QString value;
            if (eq >= 0) {
                value = arg.mid(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                reason = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            // An empty value is refused in both forms, "--home=" and "--home ''".
            if (value.isEmpty()) {
                reason = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            // Only --also gets here without a map entry. One value may hold several addresses, and
            // all of them are appended, so repeated --also options add up. The reason names the
            // offending part when the parser reports one.
            if (it == kValueOptions.end()) {
                QStringList parsed;
                QString bad;
                if (!qem::ParseAddressList(value, &parsed, &bad) || parsed.isEmpty()) {
                    reason = QStringLiteral("--also needs an IPv4 address, not %1").arg(bad.isEmpty() ? value : bad);
                    return false;
                }
                out.also << parsed;
                continue;
            }
            // Writes through the member pointer. A repeated option overwrites the earlier one, so
            // the last value wins.
            out.*(it->second) = value;
        } else if (out.command.isEmpty()) {
            out.command = arg;
        } else {
            out.commandArgs << arg;
        }
    }
    if (out.command.isEmpty()) {
        reason = QStringLiteral("no command");
        return false;
    }
    return true;
}

// Prints the reason, then the full usage text, both to stderr, and always returns exit code 2.
int usageError(const QString& reason)
{
    printErr(QStringLiteral("qemctl: %1\n").arg(reason));
    printErr(QString::fromUtf8(kUsage));
    return kExitUsage;
}

// init: QemData under the program folder, the legacy database moved in, the
// store created or brought up to date.
int runInit(const TCtlOptions& options)
{
    if (!options.commandArgs.isEmpty()) return usageError(QStringLiteral("init takes no arguments"));
    const qem::TDataPaths paths(qem::TDataPaths::ResolveProgramFolder(options.home));
    QString error;
    if (!paths.MakeDataFolder(&error)) {
        printErr(QStringLiteral("qemctl: init failed: %1\n").arg(error));
        return kExitFailed;
    }
    // A failed move is only a warning. Init goes on and prepares the database at the new path.
    if (!paths.MoveLegacyDatabase(&error))
        printErr(QStringLiteral("qemctl: warning: %1; the old database stays where it is\n").arg(error));
    qem::TDMOperate store;
    // Creates the database or brings an existing one up to date.
    if (!store.PrepareDatabase(paths.DatabasePath())) {
        printErr(QStringLiteral("qemctl: init failed: cannot prepare the database: %1\n").arg(store.LastError()));
        return kExitFailed;
    }
    // The path is the only line printed on stdout, which lets scripts capture it.
    printOut(QDir::toNativeSeparators(paths.DatabasePath()) + QLatin1Char('\n'));
    return kExitOk;
}

// import-legacy FILE: the store prepared as by init, then the old Access file
// copied into it in one transaction.
int runImportLegacy(const TCtlOptions& options)
{
    if (options.commandArgs.size() != 1) return usageError(QStringLiteral("import-legacy needs FILE"));
    const qem::TDataPaths paths(qem::TDataPaths::ResolveProgramFolder(options.home));
    QString error;
    qem::TDMOperate store;
    // If the folder cannot be made, the short-circuit skips the database, and the folder's error
    // is reported. Otherwise the store's last error is reported. Unlike init, this never moves the
    // legacy database.
    if (!paths.MakeDataFolder(&error) || !store.PrepareDatabase(paths.DatabasePath())) {
        printErr(QString::fromUtf8("qemctl: 数据库更新失败：%1\n").arg(error.isEmpty() ? store.LastError() : error));
        return kExitFailed;
    }
    qem::TAccessImportASqlite importer;
    if (!qem::RunLegacyImport(importer, options.commandArgs[0], paths.DatabasePath(), &error)) {
        printErr(QString::fromUtf8("qemctl: 导入数据失败：%1\n").arg(error));
        return kExitFailed;
    }
    // An earlier import counts as success (exit 0) with nothing copied.
    if (importer.AlreadyImported()) {
        printOut(QStringLiteral("already imported: nothing copied\n"));
        return kExitOk;
    }
    if (!importer.BackupPath().isEmpty())
        printOut(QStringLiteral("backup %1\n").arg(QDir::toNativeSeparators(importer.BackupPath())));
    // Prints one "TABLE ROWS" line per table, in the order Counts() gives them.
    for (const auto& [table, rows] : importer.Counts()) printOut(QStringLiteral("%1 %2\n").arg(table).arg(rows));
    return kExitOk;
}

qem::ctl::CtlOptions ctlOptions(const TCtlOptions& options)
{
    qem::ctl::CtlOptions o;
    o.Home = options.home;
    o.Ip = options.ip;
    // This conversion loses nothing, because main already required the key to be 12 hex digits.
    o.UserKey = options.userKey.toLatin1();
    o.Name = options.name;
    o.Also = options.also;
    o.Plain = options.plain;
    return o;
}

int runCopy(const TCtlOptions& options)
{
    if (!options.commandArgs.isEmpty()) return usageError(QStringLiteral("run takes no arguments"));
    return qem::ctl::RunCopy(ctlOptions(options));
}

int runSend(const TCtlOptions& options)
{
    if (options.commandArgs.size() != 2) return usageError(QStringLiteral("send needs TARGET and TEXT"));
    return qem::ctl::SendOnce(ctlOptions(options), options.commandArgs[0], options.commandArgs[1]);
}

int runSendFile(const TCtlOptions& options)
{
    if (options.commandArgs.size() != 1 || options.commandArgs[0].isEmpty())
        return usageError(QStringLiteral("send-file needs PATH"));
    // A relative PATH is resolved against this process's working directory and cleaned, so the
    // receiving program gets an absolute path.
    const QString path = QDir::cleanPath(QFileInfo(options.commandArgs[0]).absoluteFilePath());
    // The running program is looked up by program folder, so --home has to resolve to the same
    // folder the desktop program uses.
    qem::platform::TSingleInstance single(qem::TDataPaths::ResolveProgramFolder(options.home));
    if (!single.SendPath(path)) {
        printErr(QStringLiteral("qemctl: no running program took the path\n"));
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char* argv[])
{
    // The application object supplies the arguments and the event loop that the commands wait in.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Help wins over everything else, even bad options. "qemctl --bogus -h" prints usage and exits
    // 0, and "qemctl send KEY -h" prints help instead of sending "-h".
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        printOut(QString::fromUtf8(kUsage));
        return kExitOk;
    }

    TCtlOptions options;
    QString reason;
    if (!parseArguments(args, options, reason)) return usageError(reason);
    // The key's format is checked once, here, before any command runs, so every command can rely
    // on it.
    if (!options.userKey.isEmpty() && !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{12}$")).match(options.userKey).hasMatch())
        return usageError(QStringLiteral("--user-key needs 12 hexadecimal digits"));

    const std::map<QString, std::function<int(const TCtlOptions&)>> commands = {
        {QStringLiteral("init"), runInit},
        {QStringLiteral("run"), runCopy},
        {QStringLiteral("send"), runSend},
        {QStringLiteral("send-file"), runSendFile},
        {QStringLiteral("import-legacy"), runImportLegacy},
    };
    auto it = commands.find(options.command);
    // A command word missing from the table is a usage error (exit 2), not a failure.
    if (it == commands.end()) return usageError(QStringLiteral("unknown command %1").arg(options.command));
    return it->second(options);
}
