#include "gui/transfer/TTransferHooks.h"

#include "platform/desktop/ShellOpen.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace qem {

namespace {

// The save dialog opens where the last item was saved.
QString g_lastSaveFolder;

} // namespace

TTransferHooks TTransferHooks::Standard()
{
    TTransferHooks hooks;
    hooks.OpenFiles = [](QWidget* parent) {
        return QFileDialog::getOpenFileNames(parent, QString::fromUtf8("打开"));
    };
    hooks.ChooseFolder = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, QString::fromUtf8("选择操作目录"));
    };
    hooks.SaveTarget = [](QWidget* parent, const QString& caption) {
        const QString folder = g_lastSaveFolder.isEmpty() ? QDir::homePath() : g_lastSaveFolder;
        // The overwrite prompt is the dialog's default.
        const QString chosen =
            QFileDialog::getSaveFileName(parent, QString::fromUtf8("另存为"), QDir(folder).filePath(caption));
        if (!chosen.isEmpty()) g_lastSaveFolder = QFileInfo(chosen).absolutePath();
        return chosen;
    };
    hooks.ShowInFolder = [](const QString& file) { return platform::ShowInFileManager(file); };
    hooks.OpenFolder = [](const QString& folder) { return platform::OpenFolder(folder); };
    hooks.OpenPath = [](const QString& path) { return platform::OpenWithDefaultApp(path); };
    return hooks;
}

QString TransferProgressText(qint64 bytes, qint64 total)
{
    constexpr double kMiB = 1048576.0;
    return QString::asprintf("%.2fM/%.2fM", double(bytes) / kMiB, double(total) / kMiB);
}

int TransferPercent(qint64 bytes, qint64 total)
{
    if (total <= 0) return 0;
    return int(bytes * 100 / total);
}

} // namespace qem
