#pragma once
// The "qem:" URL scheme through which conversation views read their page, the
// built-in pictures and the picture files under QemData (addresses in
// base/chat/MessageHtml.h), and the one browser profile all views share.
//
// Nothing of the web engine exists until the first view is shown: the profile is
// created on first use.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace qem {

// Registers the scheme with the web engine. Call once in main() before the
// QApplication is created. When the program runs as root it also turns off
// Chromium's sandbox (which refuses to start as root) unless the environment
// already says otherwise.
void RegisterViewScheme();

// The program folder that holds QemData; views and the scheme read pictures from
// its SendFace, ReceiveFace, face/DefaultFace and face/DefinedFace folders.
// Defaults to the executable's folder.
void SetViewProgramFolder(const QString& folder);
QString ViewProgramFolder();

// The off-the-record profile of every conversation view, with the qem scheme
// installed. Created on the first call.
QWebEngineProfile* MessageViewProfile();

// What a qem address stands for.
struct TViewResource {
    enum Kind { None, File, Data };
    Kind Type = None;
    QString Path;          // File: a Qt resource (":/...") or a file under QemData
    QByteArray Bytes;      // Data: generated content
    QByteArray MimeType;
};

// Resolves an address; None for anything the scheme does not serve: other hosts,
// paths that are not one plain file name, files not directly inside their folder,
// missing files, emoticon indexes outside 0..104.
// A built-in emoticon is the resource ":/face/<i>.gif", else the file <i>.gif in
// QemData/face/DefaultFace, else a drawn stand-in.
TViewResource ResolveViewAddress(const QUrl& address, const QString& programFolder);

// The local file a picture address names (sendface, receiveface, defaultface,
// definedface), whether or not it exists; empty for other addresses.
QString LocalPathOfAddress(const QUrl& address, const QString& programFolder);

class TViewSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit TViewSchemeHandler(QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

} // namespace qem
