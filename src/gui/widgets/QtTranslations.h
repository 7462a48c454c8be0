// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's own texts (file, font and colour dialogs, standard buttons, edit menus)
// in the interface language, Simplified Chinese, from the Qt translations the
// system carries (Debian: qt6-translations-l10n).
namespace qem {

// Installs qtbase_zh_CN on the application once; false (logged) when the
// system has no such file, and then Qt's texts stay English.
bool LoadQtTranslations();

} // namespace qem
