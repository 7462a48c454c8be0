// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/share/TShareDownload.h"

#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/net/WirePath.h"

#include <QDir>

#include <cmath>

namespace qem {

// The bind address and stream trust are handed to the client here, before any Start, so every
// fetch goes out the way the core's own connections do.
TShareDownload::TShareDownload(TQemCore& core, QObject* parent)
    : QObject(parent), core_(core), client_(std::make_unique<TFileSendClient>())
{
    client_->SetBindAddress(core_.BindAddress());
    client_->SetStreamTrust(core_.StreamTrust());
    connect(client_.get(), &TFileSendClient::begun, this,
            [this](const QString&, const QString&, qint64 total, int purpose, int) {
                // The client's reports are forwarded only for the sharing purpose; the total is
                // kept so later progress reports can be turned into a percentage.
                if (purpose != kPurposeShare) return;
                total_ = total;
                emit begin(total);
            });
    connect(client_.get(), &TFileSendClient::progressed, this,
            [this](const QString&, const QString&, qint64 bytes, int purpose, int) {
                // A zero total is skipped, which avoids a division by zero. Example: 1,500 of
                // 4,000 bytes gives 37.5, which rounds to 38.
                if (purpose == kPurposeShare && total_ > 0)
                    emit progress(int(std::lround(double(bytes) / double(total_) * 100.0)));
            });
    connect(client_.get(), &TFileSendClient::ended, this,
            [this](const QString& target, const QString& host, int result, int purpose, int) {
                if (purpose != kPurposeShare) return;
                if (result == TFileSendClient::kFailed)
                    qCWarning(lcNet) << "download of a shared entry from" << host << "failed";
                emit ended(result, target);
            });
}

TShareDownload::~TShareDownload()
{
    // Stops the client before the member that owns it destroys it.
    client_->Stop();
}

QString TShareDownload::HostFor(const QString& rowIp) const
{
    if (rowIp == QLatin1String("127.0.0.1") && !core_.BindAddress().isEmpty()) return core_.BindAddress();
    return rowIp;
}

bool TShareDownload::Start(const QString& ip, const QByteArray& wirePath, const QString& target)
{
    if (client_->Busy() || target.isEmpty() || wirePath.isEmpty()) return false;
    QString local = target;
    // For a folder, "/home/u/dl" becomes "/home/u/dl/" and is created before the client starts, so
    // the contents have somewhere to land.
    if (IsWireFolderPath(wirePath)) {
        if (!local.endsWith(QLatin1Char('/'))) local += QLatin1Char('/');
        if (!QDir().mkpath(local)) {
            qCWarning(lcCore) << "cannot make the folder" << local << "for a download";
            return false;
        }
    }
    // Clears the previous total so that no percentage is emitted until begun reports the new one.
    total_ = 0;
    target_ = local;
    return client_->Start(HostFor(ip), core_.FilePort(), wirePath, local, kPurposeShare, 0);
}

bool TShareDownload::Busy() const
{
    return client_->Busy();
}

void TShareDownload::Cancel()
{
    client_->Cancel();
}

} // namespace qem
