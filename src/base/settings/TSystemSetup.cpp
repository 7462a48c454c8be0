// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/settings/TSystemSetup.h"

#include "platform/Logging.h"
#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/presence/TPresence.h"
#include "base/protocol/TUserList.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QCoreApplication>

namespace qem {

// The index of each item is its bit in UserLike, so reordering the list changes the meaning of
// bits already stored.
const char* const kHobbyItems[8] = {"旅游购物", "影视音乐", "IT数码", "读书休闲",
                                    "名车鉴赏", "体育运动", "家居装饰", "其他"};
// Each bit is a distinct power of two, so S_ShowType can hold any combination of the five details.
const TShowTypeItem kShowTypeItems[5] = {
    {"主机名", 1}, {"IP地址", 2}, {"Mac地址", 4}, {"个性签名", 8}, {"电话号码", 16}};

namespace {

// Uploaded heads and photos share one folder; the record stores only their file names, which are
// resolved against this folder.
QString headFolder(TQemCore& core) { return core.Paths().DataFolder() + QStringLiteral("/UserHead"); }

// Deletes a picture of the head folder; names that are not plain file names
// (a record edited by hand) are left alone. Failures are logged only.
void removePicture(const QString& folder, const QByteArray& name)
{
    // Names come from the user record and are trimmed first. An empty name means there is no
    // picture, so nothing is deleted.
    const QByteArray n = name.trimmed();
    if (n.isEmpty() || !TPresence::IsPlainFileName(n)) return;
    // Record names are GBK and are converted to Unicode only to build the file-system path.
    QFile f(folder + QLatin1Char('/') + GbkToUnicode(n));
    if (f.exists() && !f.remove()) qCWarning(lcCore) << "cannot delete the picture" << f.fileName() << f.errorString();
}

void writePicture(const QString& folder, const QByteArray& name, const QByteArray& bytes)
{
    // QSaveFile replaces the target only on commit, so a failed write leaves any earlier picture
    // of that name unchanged.
    QSaveFile f(folder + QLatin1Char('/') + GbkToUnicode(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        qCWarning(lcCore) << "cannot write the picture" << f.fileName() << f.errorString();
}

// The number is clamped to 0..999 and padded on the right, so 7 gives "700" and 42 gives "420".
QByteArray threeDigits(int n)
{
    QByteArray s = QByteArray::number(qBound(0, n, 999));
    while (s.size() < 3) s.append('0');
    return s;
}

QString desktopExecQuoted(const QString& path)
{
    QString q;
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            q += QLatin1Char('\\');
        q += c;
    }
    q.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

// Groups are kept in first-seen order; repeats and empty groups are skipped.
QList<QByteArray> DepartmentList(const TUserList& users)
{
    QList<QByteArray> list;
    for (const auto& u : users) {
        const QByteArray g = u->Info.UserGroup;
        if (!g.isEmpty() && !list.contains(g)) list.append(g);
    }
    return list;
}

TSetupForm LoadSetupForm(TQemCore& core)
{
    TSetupForm f;
    // The form works on a copy, so nothing in the core changes until ApplySetupForm.
    f.Settings = core.Settings();
    f.PopKeepTimeText = QString::number(f.Settings.PopKeepTime);
    f.AlsoAddresses = core.StoredAlsoAddresses();
    const TUserObject* self = core.LocalUser();
    // With no local user only the system page is filled; the personal fields keep their defaults.
    if (!self) return f;
    const TUserInfo& u = self->Info;
    f.Name = u.UserName;
    f.Group = u.UserGroup;
    f.Birthday = DaysToDateTime(u.UserBirthday).date();
    // Gender -1, 0 and 1 map to 0, 1 and 2; any other value is clamped into that range.
    f.SexIndex = qBound(0, u.UserGender + 1, 2);
    // The stored head number n shows as index n - 2, so "5" gives 3. Text that is not a number
    // reads as 0 and clamps to 0.
    f.HeadIndex = qBound(0, u.UserHead.trimmed().toInt() - 2, 70);
    f.Sign = u.UserSign;
    f.Memo = core.Presence().LocalRemark();
    f.HomePhone = u.UserHomePhone;
    f.OfficePhone = u.UserOfficePhoto;
    f.Sim = u.UserSim;
    f.Mail = u.UserMail;
    f.Fax = u.UserFax;
    f.Like = u.UserLike;
    // A custom head is shown only when its file is a plain name that still exists in the head
    // folder; otherwise the built-in head is shown.
    const QByteArray inHead = u.UserInHead.trimmed();
    if (!inHead.isEmpty() && TPresence::IsPlainFileName(inHead)
        && QFileInfo::exists(headFolder(core) + QLatin1Char('/') + GbkToUnicode(inHead)))
        f.CustomHead = true;
    // PendingPhoto starts as the stored name, so Apply sees no photo change unless an upload or a
    // clear replaced it.
    f.PendingPhoto = u.UserPhoto;
    const QByteArray photo = u.UserPhoto.trimmed();
    f.PhotoShown = !photo.isEmpty() && TPresence::IsPlainFileName(photo)
        && QFileInfo::exists(headFolder(core) + QLatin1Char('/') + GbkToUnicode(photo));
    return f;
}

// Draws again until prefix + id + ".bmp" differs from the trimmed current name, ignoring case.
// With key "AB", current "0ab123.bmp" and a draw of 123, "0AB123.bmp" matches, so another number
// is drawn.
QByteArray NewPictureId(const QByteArray& localKey, const QByteArray& current, char prefix,
                        const std::function<int()>& random)
{
    for (;;) {
        QByteArray id = localKey + threeDigits(random());
        if (QByteArray(1, prefix).append(id).append(".bmp").compare(current.trimmed(), Qt::CaseInsensitive) != 0)
            return id;
    }
}

void SetUploadedHead(TSetupForm& form, const QByteArray& localKey, const QByteArray& currentInHead,
                     const QByteArray& head40, const QByteArray& head20, const std::function<int()>& random)
{
    form.CustomHead = true;
    // Prefix '0' is the name the 40x40 head is written under, so the comparison guards exactly the
    // file Apply replaces; the 20x20 copy uses "1".
    form.PendingHeadId = NewPictureId(localKey, currentInHead, '0', random);
    form.Head40 = head40;
    form.Head20 = head20;
}

void SetUploadedPhoto(TSetupForm& form, const QByteArray& localKey, const QByteArray& currentPhoto,
                      const QByteArray& photo128, const std::function<int()>& random)
{
    form.PhotoBitmap = photo128;
    form.PhotoShown = !photo128.isEmpty();
    // Clearing the photo, an empty bitmap, leaves PendingPhoto empty, so Apply deletes the old
    // photo and writes none.
    form.PendingPhoto =
        photo128.isEmpty() ? QByteArray() : "2" + NewPictureId(localKey, currentPhoto, '2', random) + ".bmp";
}

// Dropping the pending id and bitmaps makes Apply take its built-in branch, which deletes the
// uploaded head files.
void ChooseBuiltInHead(TSetupForm& form, int index)
{
    form.CustomHead = false;
    form.PendingHeadId.clear();
    form.Head40.clear();
    form.Head20.clear();
    form.HeadIndex = index;
}

QString CheckSetupForm(const TSetupForm& form)
{
    bool number = false;
    const int seconds = form.PopKeepTimeText.trimmed().toInt(&number);
    // The time is checked only while a notification that uses it is on. "2" with PopMsg on is
    // refused. "abc" with both notifications off passes, and Apply then stores 3.
    if ((!number || seconds < 3) && (form.Settings.LoginOutMsg || form.Settings.PopMsg))
        return QStringLiteral("提示显示时间不能小于3秒！");
    return {};
}

namespace {
// A function-local static, so SetProgramArguments at start and any later ForThisProgram share the
// same list.
QStringList& ProgramArguments()
{
    static QStringList arguments;
    return arguments;
}
} // namespace

void TAutostart::SetProgramArguments(const QStringList& arguments) { ProgramArguments() = arguments; }

TAutostart TAutostart::ForThisProgram()
{
    TAutostart a;
    a.Folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    a.Program = QCoreApplication::applicationFilePath();
    a.WorkDir = QCoreApplication::applicationDirPath();
    a.Arguments = ProgramArguments();
    return a;
}

QString TAutostart::EntryPath() const { return Folder + QStringLiteral("/qem.desktop"); }

QString TAutostart::ExecLine() const
{
    // The program and each argument are quoted one by one and then joined by spaces, so arguments
    // containing spaces stay whole.
    QStringList parts{desktopExecQuoted(Program)};
    for (const QString& a : Arguments) parts.append(desktopExecQuoted(a));
    return parts.join(QLatin1Char(' '));
}

bool TAutostart::Write(bool* created) const
{
    if (created) *created = false;
    if (!QDir().mkpath(Folder)) return false;
    // Existence is checked before writing, so created reports true only when the entry is new.
    const bool existed = QFileInfo::exists(EntryPath());
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Qem2010\nExec=%1\nPath=%2\n"
                                        "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
                             .arg(ExecLine(), WorkDir);
    QSaveFile f(EntryPath());
    const QByteArray bytes = text.toUtf8();
    if (!(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit())) return false;
    // created is set only after commit succeeds; any earlier failure leaves it false.
    if (created) *created = !existed;
    return true;
}

// A missing entry already counts as removed.
bool TAutostart::Remove() const { return !QFile::exists(EntryPath()) || QFile::remove(EntryPath()); }

bool ParseAddressList(const QString& text, QStringList* out, QString* bad)
{
    QStringList list;
    // Runs of commas, semicolons and white space split the text; empty pieces are dropped, so an
    // empty text gives an empty list and true.
    for (const QString& item : text.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
        QHostAddress a;
        // IPv6 and malformed items stop the parse at the first bad one, and *out is left
        // untouched.
        if (!a.setAddress(item) || a.protocol() != QAbstractSocket::IPv4Protocol) {
            if (bad) *bad = item;
            return false;
        }
        // Duplicates are recognised by the address's normalised text and kept once, in first
        // order.
        if (!list.contains(a.toString())) list.append(a.toString());
    }
    if (out) *out = list;
    return true;
}

TSetupResult ApplySetupForm(TQemCore& core, const TSetupForm& form, const TAutostart& autostart)
{
    TSetupResult result;
    TUserObject* self = core.LocalUser();
    const QString folder = headFolder(core);
    // The folder is created up front so that writePicture has somewhere to write.
    QDir().mkpath(folder);
    const QByteArray oldInHead = self ? self->Info.UserInHead.trimmed() : QByteArray();
    const QByteArray oldPhoto = self ? self->Info.UserPhoto.trimmed() : QByteArray();
    // The stored head name without its one-character prefix (id + ".bmp"). It locates the sibling
    // files "1" + rest (20x20) and "3" + rest.
    const QByteArray rest = oldInHead.mid(1);

    // Head files.
    QByteArray inHead = oldInHead;
    if (form.CustomHead) {
        const QByteArray newName = form.PendingHeadId.isEmpty() ? QByteArray() : "0" + form.PendingHeadId + ".bmp";
        // File work happens only for a new id; a custom head that was kept leaves its files alone.
        if (!newName.isEmpty() && newName != oldInHead) {
            removePicture(folder, oldInHead);
            if (!rest.isEmpty()) removePicture(folder, "1" + rest);
            writePicture(folder, newName, form.Head40);
            writePicture(folder, "1" + form.PendingHeadId + ".bmp", form.Head20);
            inHead = newName;
        }
    } else {
        // Going back to a built-in head deletes the 40x40 file, and, when there is an id, the "1"
        // and "3" siblings too.
        removePicture(folder, oldInHead);
        if (!rest.isEmpty()) {
            removePicture(folder, "1" + rest);
            removePicture(folder, "3" + rest);
        }
        inHead.clear();
    }

    // Photo file.
    if (form.PendingPhoto.trimmed() != oldPhoto) {
        removePicture(folder, oldPhoto);
        if (form.PhotoShown && !form.PendingPhoto.isEmpty() && !form.PhotoBitmap.isEmpty())
            writePicture(folder, form.PendingPhoto, form.PhotoBitmap);
    }

    // The personal record.
    if (self) {
        TUserInfo& u = self->Info;
        const QByteArray name = form.Name.trimmed();
        // An empty name becomes the computer name. This and the other texts are cut to GBK byte
        // limits (20, 40, 80, 100).
        u.UserName = name.isEmpty() ? core.ComputerName() : CutGbk(name, 20);
        u.UserGroup = CutGbk(form.Group.trimmed(), 20);
        // This reverses the mapping LoadSetupForm made from gender to SexIndex.
        u.UserGender = form.SexIndex - 1;
        u.UserMac = core.LocalKey();
        u.UserIp = core.LocalIp().toLatin1();
        // An invalid birthday keeps the stored one.
        if (form.Birthday.isValid()) u.UserBirthday = DateTimeToDays(form.Birthday.startOfDay());
        u.UserHead = QByteArray::number(form.HeadIndex + 2);
        u.UserInHead = inHead;
        u.UserSign = CutGbk(form.Sign.trimmed(), 80);
        u.UserLike = form.Like;
        u.UserPhoto = form.PendingPhoto.trimmed();
        u.UserHomePhone = CutGbk(form.HomePhone.trimmed(), 20);
        u.UserOfficePhoto = CutGbk(form.OfficePhone.trimmed(), 20);
        u.UserSim = CutGbk(form.Sim.trimmed(), 20);
        u.UserFax = CutGbk(form.Fax.trimmed(), 20);
        u.UserMail = CutGbk(form.Mail.trimmed(), 40);
        self->Picture = -1;
        result.UserSaved = core.Presence().SaveLocalUser(CutGbk(form.Memo.trimmed(), 100));
    }

    // Start with the desktop session.
    if (autostart.Folder.isEmpty()) {
        // no desktop session to start with (scripts)
    } else if (form.Settings.AutoRun) {
        if (!autostart.Write(&result.AutostartCreated))
            qCWarning(lcCore) << "cannot write the autostart entry" << autostart.EntryPath();
    } else if (!autostart.Remove()) {
        qCWarning(lcCore) << "cannot delete the autostart entry" << autostart.EntryPath();
    }

    // The settings record.
    TQemSysInfo settings = form.Settings;
    bool number = false;
    const int seconds = form.PopKeepTimeText.trimmed().toInt(&number);
    // A number from 0 to 99 is kept, anything else becomes 3. "5" gives 5; "120" or "x" gives 3.
    settings.PopKeepTime = number && seconds >= 0 && seconds <= 99 ? quint16(seconds) : 3;
    // Compared before SetSettings, because afterwards the core already holds the new value.
    result.Recaption = settings.ShowType != core.Settings().ShowType;
    result.SettingsSaved = core.SetSettings(settings);
    // A failure to store the extra addresses also reports the settings as unsaved.
    if (!core.SetAlsoAddresses(form.AlsoAddresses)) result.SettingsSaved = false;

    if (result.UserSaved) emit core.Presence().localUserChanged();
    // The announcement goes out even when a save failed, as long as the core is started and the
    // status is not invisible.
    if (core.Started() && core.Presence().Status() != kStatusInvisible) core.Presence().Announce(TMsgType::UserInfo);
    return result;
}

} // namespace qem

namespace qem {

// Qt key codes for A–Z and 0–9 equal their ASCII codes, and these are used directly as the low
// byte. F1..F12 map to 0x70..0x7B. Ctrl+Shift+Z gives 'Z' with the Ctrl and Shift bits set.
quint16 ShortcutFromKey(int qtKey, bool ctrl, bool shift, bool alt)
{
    int vk = 0;
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) {
        // Shift alone does not make a letter or digit a hot key; Ctrl or Alt is needed.
        if (!ctrl && !alt) return 0;   // a bare letter or a shifted one is typing, not a hot key
        vk = qtKey;
    } else if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) {
        vk = 0x70 + (qtKey - Qt::Key_F1);
    } else {
        return 0;
    }
    return quint16(vk | (ctrl ? kShortcutCtrl : 0) | (shift ? kShortcutShift : 0) | (alt ? kShortcutAlt : 0));
}

QString ShortcutText(quint16 value)
{
    const int vk = value & 0xFF;
    // A value whose low byte is zero shows "无" even when modifier bits are set.
    if (value == 0 || vk == 0) return QStringLiteral("无");
    QStringList parts;
    if (value & kShortcutCtrl) parts << QStringLiteral("Ctrl");
    if (value & kShortcutShift) parts << QStringLiteral("Shift");
    if (value & kShortcutAlt) parts << QStringLiteral("Alt");
    // 0x70..0x7B show as F1..F12. Letters and digits show as themselves. Any other code shows as
    // two hex digits, so 0x2E shows "0x2e".
    if (vk >= 0x70 && vk <= 0x7B) parts << QStringLiteral("F%1").arg(vk - 0x6F);
    else if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) parts << QString(QChar(vk));
    else parts << QStringLiteral("0x%1").arg(vk, 2, 16, QLatin1Char('0'));
    return parts.join(QStringLiteral(" + "));
}

} // namespace qem
