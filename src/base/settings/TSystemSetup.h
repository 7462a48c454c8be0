// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings dialog without the drawing: what it loads from the live user and
// settings, the checks and steps of OK (picture files, the user record, the
// autostart entry, the settings record, the announcement) and the ids of
// uploaded pictures. The dialog (gui/settings) fills a TSetupForm and calls
// ApplySetupForm; qemctl and the tests use the same calls.
#include "base/store/TQemSysInfo.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace qem {

class TQemCore;
class TUserList;

// The hobby items, bit i for item i of UserLike (GBK is made where shown).
extern const char* const kHobbyItems[8];
// The captions of the tree detail switches and their S_ShowType bits.
struct TShowTypeItem {
    const char* Caption;   // UTF-8
    int Bit;
};
extern const TShowTypeItem kShowTypeItems[5];

// Everything the dialog edits. Texts are GBK as typed (trimmed at OK).
struct TSetupForm {
    // personal details
    QByteArray Name, Group, Sign, Memo, HomePhone, OfficePhone, Sim, Mail, Fax;
    QDate Birthday;
    int SexIndex = 0;             // 0 "", 1 "女", 2 "男": UserGender + 1
    int HeadIndex = 0;            // built-in head i shows picture i + 2
    int Like = 0;                 // hobby bits
    // head and photo
    bool CustomHead = false;      // the head shown is an uploaded picture
    QByteArray PendingHeadId;     // id of a head uploaded while open; empty: the stored one
    QByteArray Head40, Head20;    // that head as 40x40 and 20x20 bitmaps (file contents)
    QByteArray PendingPhoto;      // the photo's file name ("2" + id + ".bmp"), empty: none
    QByteArray PhotoBitmap;       // a photo picked while open (file contents); empty: kept as is
    bool PhotoShown = false;      // the photo frame holds a picture
    // system page
    TQemSysInfo Settings;         // the record the system page edits
    QString PopKeepTimeText;      // "提示显示时间(S)" as typed
    QStringList AlsoAddresses;    // extra addresses announcements also go to
};

// The departments offered: every distinct non-empty UserGroup in list order.
QList<QByteArray> DepartmentList(const TUserList& users);

// The form as the dialog shows it on every open.
TSetupForm LoadSetupForm(TQemCore& core);

// A new picture id: localKey + three digits (random 0..999, "0" appended while
// shorter than 3), drawn again until prefix + id + ".bmp" differs, ignoring
// case, from current.
QByteArray NewPictureId(const QByteArray& localKey, const QByteArray& current, char prefix,
                        const std::function<int()>& random);

// "上传头像": the form shows the uploaded head (bitmaps at 40 and 20) under a new id.
void SetUploadedHead(TSetupForm& form, const QByteArray& localKey, const QByteArray& currentInHead,
                     const QByteArray& head40, const QByteArray& head20, const std::function<int()>& random);
// "上传照片" (a bitmap of 128x128) and "清除照片" (an empty bitmap).
void SetUploadedPhoto(TSetupForm& form, const QByteArray& localKey, const QByteArray& currentPhoto,
                      const QByteArray& photo128, const std::function<int()>& random);
// Choosing a built-in head: back from any uploaded one.
void ChooseBuiltInHead(TSetupForm& form, int index);

// The one refusal of OK: "提示显示时间不能小于3秒！" when the time is not a number
// of at least 3 and a notification is on; empty when the form may be applied.
QString CheckSetupForm(const TSetupForm& form);

// The autostart entry of the desktop session (freedesktop autostart). It
// starts the same profile: the copy's own --home, --ip and --user-key go on its
// command line, each argument quoted for the Exec key.
struct TAutostart {
    QString Folder; // $XDG_CONFIG_HOME/autostart; empty: left alone
    QString Program; // the program file
    QString WorkDir; // its folder
    QStringList Arguments; // after the program
    // The options this copy was started with (the desktop program sets them at start).
    static void SetProgramArguments(const QStringList& arguments);
    static TAutostart ForThisProgram();
    QString EntryPath() const;
    QString ExecLine() const;
    // Creates or rewrites the entry; created: there was none before.
    bool Write(bool* created = nullptr) const;
    bool Remove() const;    // true when no entry is left
};

// Parses a list of IPv4 addresses separated by ",", ";" or white space; false
// with the first bad item in *bad.
bool ParseAddressList(const QString& text, QStringList* out, QString* bad = nullptr);

struct TSetupResult {
    bool UserSaved = false;       // SaveUser went through
    bool SettingsSaved = false;   // WriteSettings went through
    bool Recaption = false;       // S_ShowType changed: every user node needs its caption again
    bool AutostartCreated = false; // the autostart entry was made where there was none
};

// OK after CheckSetupForm: picture files, the local user's record (SaveUser),
// the autostart entry, the settings (WriteSettings), the extra addresses and,
// unless invisible, the user-information announcement.
TSetupResult ApplySetupForm(TQemCore& core, const TSetupForm& form, const TAutostart& autostart);

} // namespace qem

namespace qem {

// Hot key values (low byte the virtual-key code, plus TShortcutBit modifiers)
// from and to a key of the keyboard: letters, digits and F1..F12 with at least
// one modifier (F keys also without); 0 for anything else.
quint16 ShortcutFromKey(int qtKey, bool ctrl, bool shift, bool alt);
// "Ctrl + Shift + Z"; "无" for 0.
QString ShortcutText(quint16 value);

} // namespace qem
