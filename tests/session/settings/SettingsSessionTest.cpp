// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog's OK without the dialog: copies (TQemCore) in this process
// on loopback addresses, a real store and real picture files in their folders.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/settings/TSystemSetup.h"
#include "base/text/Gbk.h"
#include "session/qemctl/StoreProbe.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <memory>

using namespace qem;
using namespace qem::test;

namespace {
struct Copy {
    TempHome home;
    std::unique_ptr<TQemCore> core;
    QList<QByteArray> changed;
    int localChanges = 0;

    Copy(const QString& ip, const QByteArray& key, const char* name, QStringList also = {})
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = ip;
        o.UserKey = key;
        o.Name = QString::fromUtf8(name);
        o.AckTimeout = std::chrono::milliseconds(1500);
        o.Also = std::move(also);
        core = std::make_unique<TQemCore>(o);
        QObject::connect(&core->Presence(), &TPresence::userChanged, [this](const QByteArray& k) { changed.append(k); });
        QObject::connect(&core->Presence(), &TPresence::localUserChanged, [this] { ++localChanges; });
    }
    bool Start()
    {
        QString error;
        return core->Start(&error);
    }
    TUserObject* User(const QByteArray& k) const { return core->Users().Find(k); }
    bool Online(const QByteArray& k) const { return User(k) && User(k)->Online; }
    QString HeadFolder() const { return core->Paths().DataFolder() + QStringLiteral("/UserHead/"); }
    QSet<QString> HeadFiles() const
    {
        const QStringList l = QDir(HeadFolder()).entryList(QDir::Files);
        return {l.begin(), l.end()};
    }
};

// A fixed sequence of "random" numbers.
std::function<int()> Numbers(QList<int> values)
{
    auto list = std::make_shared<QList<int>>(std::move(values));
    return [list] { return list->isEmpty() ? 0 : list->takeFirst(); };
}

const TAutostart kNoAutostart{};

} // namespace

// Another copy takes over the new details at once; an empty name becomes the
// computer name; the remark is kept across a restart; the tree is re-captioned
// only when the bits of S_ShowType change, not when a shown value does.
TEST(SettingsSession, OkAnnouncesDetailsAndRecaptionsOnlyOnNewShowType)
{
    Copy a(QStringLiteral("127.255.255.2"), "0B00000000A1", "甲");
    Copy b(QStringLiteral("127.255.255.3"), "0B00000000B2", "乙");
    ASSERT_TRUE(EditSettings(a.home.path(), [](TQemSysInfo& s) { s.ShowType = 8; }));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.Online("0B00000000B2") && b.Online("0B00000000A1"); }));

    TSetupForm form = LoadSetupForm(*a.core);
    EXPECT_EQ(form.Name, Gbk("甲"));
    EXPECT_EQ(form.Settings.ShowType, 8);
    form.Name = "   ";
    form.Group = Gbk(" 研发部 ");
    form.Sign = Gbk("出差中");
    form.Memo = Gbk("我的备注");
    form.Sim = "13800000000";
    form.SexIndex = 2;
    form.Like = 0b101;
    ChooseBuiltInHead(form, 5);
    ASSERT_TRUE(CheckSetupForm(form).isEmpty());
    const int localBefore = a.localChanges;
    TSetupResult r = ApplySetupForm(*a.core, form, kNoAutostart);
    EXPECT_TRUE(r.UserSaved);
    EXPECT_TRUE(r.SettingsSaved);
    EXPECT_FALSE(r.Recaption);
    EXPECT_EQ(a.localChanges, localBefore + 1);

    const QByteArray pcName = a.core->ComputerName();
    ASSERT_TRUE(WaitUntil([&] { return b.User("0B00000000A1")->Info.UserSign == Gbk("出差中"); }));
    const TUserInfo& seen = b.User("0B00000000A1")->Info;
    EXPECT_EQ(seen.UserName, pcName);
    EXPECT_EQ(seen.UserGroup, Gbk("研发部"));
    EXPECT_EQ(seen.UserSim, "13800000000");
    EXPECT_EQ(seen.UserHead, "7");
    EXPECT_EQ(seen.UserGender, 1);
    EXPECT_EQ(seen.UserLike, 5);
    EXPECT_TRUE(b.changed.contains("0B00000000A1"));

    const auto rows = StoredUsers(a.home.path());
    const TUserRow* self = FindUserRow(rows, "0B00000000A1");
    ASSERT_TRUE(self);
    EXPECT_EQ(self->UserIsSelf, 1);
    EXPECT_EQ(self->UserName, pcName);
    EXPECT_EQ(self->UserRemark, Gbk("我的备注"));

    // A new bit set re-captions.
    form = LoadSetupForm(*a.core);
    form.Settings.ShowType = 8 | 2;
    r = ApplySetupForm(*a.core, form, kNoAutostart);
    EXPECT_TRUE(r.Recaption);
    EXPECT_EQ(ReadStoredSettings(a.home.path()).ShowType, 10);

    // The remark survives a restart (the start rewrites the own row).
    b.core->Close();
    const QString home = a.home.path();
    a.core->Close();
    const TQemOptions o = a.core->Options();
    a.core = std::make_unique<TQemCore>(o);
    ASSERT_TRUE(a.Start());
    EXPECT_EQ(LoadSetupForm(*a.core).Memo, Gbk("我的备注"));
    EXPECT_EQ(FindUserRow(StoredUsers(home), "0B00000000A1")->UserRemark, Gbk("我的备注"));
}

// "提示显示时间(S)" below 3 is refused only while a notification is on; what is
// accepted is stored as typed, a non-number as 3.
TEST(SettingsSession, PopupTimeCheck)
{
    Copy a(QStringLiteral("127.255.255.2"), "0B00000000A1", "甲");
    ASSERT_TRUE(a.Start());
    struct Case {
        const char* text;
        bool popMsg, loginOut, accepted;
        int stored;
    } cases[] = {
        {"2", false, false, true, 2}, {"2", true, false, false, 0}, {"2", false, true, false, 0},
        {"x", false, false, true, 3}, {"", true, true, false, 0},   {"3", true, true, true, 3},
        {"15", true, false, true, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(c.text)).arg(c.popMsg).arg(c.loginOut).toStdString());
        TSetupForm form = LoadSetupForm(*a.core);
        form.PopKeepTimeText = QString::fromUtf8(c.text);
        form.Settings.PopMsg = c.popMsg;
        form.Settings.LoginOutMsg = c.loginOut;
        const QString refusal = CheckSetupForm(form);
        if (!c.accepted) {
            EXPECT_EQ(refusal, QString::fromUtf8("提示显示时间不能小于3秒！"));
            continue;
        }
        ASSERT_TRUE(refusal.isEmpty());
        ASSERT_TRUE(ApplySetupForm(*a.core, form, kNoAutostart).SettingsSaved);
        EXPECT_EQ(ReadStoredSettings(a.home.path()).PopKeepTime, c.stored);
    }
}

// Uploading twice writes only the last head; going back to a built-in head
// deletes the custom files (all three variants); a photo is written under its
// new name and deleted when cleared. Names of the store that are not plain file
// names delete nothing outside the folder.
TEST(SettingsSession, HeadAndPhotoFiles)
{
    Copy a(QStringLiteral("127.255.255.2"), "0B00000000A1", "甲");
    ASSERT_TRUE(a.Start());
    const QByteArray key = "0B00000000A1";

    TSetupForm form = LoadSetupForm(*a.core);
    SetUploadedHead(form, key, a.User(key)->Info.UserInHead, "head40-first", "head20-first", Numbers({7}));
    EXPECT_EQ(form.PendingHeadId, key + "700");
    SetUploadedHead(form, key, a.User(key)->Info.UserInHead, "head40-last", "head20-last", Numbers({42}));
    SetUploadedPhoto(form, key, a.User(key)->Info.UserPhoto, "photo", Numbers({123}));
    ASSERT_TRUE(ApplySetupForm(*a.core, form, kNoAutostart).UserSaved);
    const QString head = QStringLiteral("0") + QString::fromLatin1(key) + QStringLiteral("420.bmp");
    const QString small = QStringLiteral("1") + QString::fromLatin1(key) + QStringLiteral("420.bmp");
    const QString photo = QStringLiteral("2") + QString::fromLatin1(key) + QStringLiteral("123.bmp");
    EXPECT_EQ(a.HeadFiles(), (QSet<QString>{head, small, photo}));
    EXPECT_EQ(ReadFile(a.HeadFolder() + head), "head40-last");
    EXPECT_EQ(ReadFile(a.HeadFolder() + small), "head20-last");
    EXPECT_EQ(a.User(key)->Info.UserInHead, head.toLatin1());
    EXPECT_EQ(a.User(key)->Info.UserPhoto, photo.toLatin1());

    // Reopened: the custom head is shown; a new id never repeats the current name.
    form = LoadSetupForm(*a.core);
    EXPECT_TRUE(form.CustomHead);
    EXPECT_TRUE(form.PhotoShown);
    EXPECT_EQ(NewPictureId(key, head.toLatin1().toLower(), '0', Numbers({420, 420, 9})), key + "900");

    // Back to a built-in head, photo cleared.
    ASSERT_TRUE(WriteFile(a.HeadFolder() + QStringLiteral("3") + QString::fromLatin1(key) + QStringLiteral("420.bmp"), "variant"));
    ASSERT_TRUE(WriteFile(a.home.path() + QStringLiteral("/outside.bmp"), "keep"));
    ChooseBuiltInHead(form, 3);
    SetUploadedPhoto(form, key, a.User(key)->Info.UserPhoto, {}, Numbers({}));
    ASSERT_TRUE(ApplySetupForm(*a.core, form, kNoAutostart).UserSaved);
    EXPECT_TRUE(a.HeadFiles().isEmpty());
    EXPECT_TRUE(a.User(key)->Info.UserInHead.isEmpty());
    EXPECT_TRUE(a.User(key)->Info.UserPhoto.isEmpty());
    EXPECT_EQ(a.User(key)->Info.UserHead, "5");

    // A hand-edited record naming a path outside the folder.
    a.User(key)->Info.UserInHead = "../../outside.bmp";
    form = LoadSetupForm(*a.core);
    EXPECT_FALSE(form.CustomHead);
    ASSERT_TRUE(ApplySetupForm(*a.core, form, kNoAutostart).UserSaved);
    EXPECT_TRUE(QFileInfo::exists(a.home.path() + QStringLiteral("/outside.bmp")));
}

// The autostart entry: written when the setting is on (the program path and the
// copy's own options quoted for the desktop entry's Exec line, so the same profile
// starts), told as made only when there was none, removed when off.
TEST(SettingsSession, AutostartEntry)
{
    Copy a(QStringLiteral("127.255.255.2"), "0B00000000A1", "甲");
    ASSERT_TRUE(a.Start());
    TempHome config;
    TAutostart autostart{config.path() + QStringLiteral("/autostart"),
                         QStringLiteral("/opt/my \"qem\"/qem$1"),
                         QStringLiteral("/opt/my \"qem\""),
                         {QStringLiteral("--home"), QStringLiteral("/home/me/my 100%"), QStringLiteral("--ip"),
                          QStringLiteral("127.255.255.2")}};
    TSetupForm form = LoadSetupForm(*a.core);
    form.Settings.AutoRun = true;
    EXPECT_TRUE(ApplySetupForm(*a.core, form, autostart).AutostartCreated);
    const QString entry = QString::fromUtf8(ReadFile(autostart.EntryPath()));
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral(
        "\nExec=\"/opt/my \\\"qem\\\"/qem\\$1\" \"--home\" \"/home/me/my 100%%\" \"--ip\" \"127.255.255.2\"\n")))
        << entry.toStdString();
    EXPECT_TRUE(ReadStoredSettings(a.home.path()).AutoRun);
    EXPECT_FALSE(ApplySetupForm(*a.core, form, autostart).AutostartCreated) << "rewritten, not made";

    form.Settings.AutoRun = false;
    ApplySetupForm(*a.core, form, autostart);
    EXPECT_FALSE(QFileInfo::exists(autostart.EntryPath()));
}

// Copies on subnets the broadcast does not join (127.0.1.x and 127.0.2.x) meet
// through the extra addresses: one given for this run, one stored in the settings.
TEST(SettingsSession, ExtraAddressesJoinSubnets)
{
    QStringList parsed;
    QString bad;
    EXPECT_TRUE(ParseAddressList(QStringLiteral(" 127.0.2.255, 10.1.2.3;10.1.2.3 "), &parsed));
    EXPECT_EQ(parsed, (QStringList{QStringLiteral("127.0.2.255"), QStringLiteral("10.1.2.3")}));
    EXPECT_FALSE(ParseAddressList(QStringLiteral("10.0.0.1, host.example"), &parsed, &bad));
    EXPECT_EQ(bad, QStringLiteral("host.example"));

    Copy b(QStringLiteral("127.0.2.2"), "0B00000000B2", "乙");
    ASSERT_TRUE(b.Start());
    TSetupForm form = LoadSetupForm(*b.core);
    form.AlsoAddresses = {QStringLiteral("127.0.1.255")};
    ASSERT_TRUE(ApplySetupForm(*b.core, form, kNoAutostart).SettingsSaved);
    EXPECT_EQ(LoadSetupForm(*b.core).AlsoAddresses, QStringList{QStringLiteral("127.0.1.255")});

    Copy a(QStringLiteral("127.0.1.2"), "0B00000000A1", "甲", {QStringLiteral("127.0.2.255")});
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.Online("0B00000000B2") && b.Online("0B00000000A1"); }));
    // B's stored list is read back at its next start.
    b.core->Close();
    const TQemOptions o = b.core->Options();
    b.core = std::make_unique<TQemCore>(o);
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(b.core->AlsoAddresses(), QStringList{QStringLiteral("127.0.1.255")});
}
