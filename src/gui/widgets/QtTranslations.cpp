// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/QtTranslations.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace qem {

bool LoadQtTranslations()
{
    // Remembers the translator once it is installed, so later calls don't stack a second one. A
    // failed load leaves it null, so a later call tries again.
    static QTranslator* installed = nullptr;
    if (installed) return true;
    // Parented to the application object so it lives as long as the application; deleted at once
    // if loading fails.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        qCWarning(lcGui) << "Qt's Chinese texts not found in" << folder << "- Qt's dialogs stay in English";
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace qem
