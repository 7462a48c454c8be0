// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/groups/TWhiteboard.h"

#include <QPointer>

#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/net/PicDatagram.h"
#include "base/text/Gbk.h"

namespace qem {

// Returns empty when a side is zero or negative, when pixels holds fewer than width*height bytes,
// or when the palette has more than 256 colours. Otherwise it writes a 14-byte file header, a
// 40-byte info header, 4 bytes per palette colour, then the rows padded to a multiple of 4 bytes.
// For example, width 5, height 3 and 2 colours give stride 8, offset 62, image size 24 and an
// 86-byte result.
QByteArray EncodeBitmap8(int width, int height, const QByteArray& pixels, const QList<quint32>& palette)
{
    if (width <= 0 || height <= 0 || pixels.size() < qsizetype(width) * height || palette.size() > 256) return {};
    // Rounds the width up to a multiple of 4: width 5 gives 8, and width 4 stays 4.
    const int stride = (width + 3) & ~3;
    const int colours = int(palette.size());
    const quint32 offset = 14 + 40 + quint32(colours) * 4;
    const quint32 imageSize = quint32(stride) * quint32(height);
    QByteArray out;
    out.reserve(int(offset + imageSize));
    // Both writers put the low byte first, as the bitmap format requires.
    auto u16 = [&out](quint32 v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&u16](quint32 v) { u16(v & 0xFFFF); u16(v >> 16); };
    out.append("BM", 2);
    // The total file size, followed by the reserved zero field and the offset of the pixel data.
    u32(offset + imageSize);
    u32(0);
    u32(offset);
    u32(40);                 // BITMAPINFOHEADER
    u32(quint32(width));
    // A positive height marks the rows as stored bottom-up, so the loop below writes the last
    // source row first.
    u32(quint32(height));    // bottom-up rows
    u16(1);
    u16(8);
    u32(0);                  // no compression
    u32(imageSize);
    u32(2835);
    u32(2835);
    // The number of palette entries used; the 0 after it marks every colour as important.
    u32(quint32(colours));
    u32(0);
    for (quint32 c : palette) {
        // Each 0x00RRGGBB colour is written in the order blue, green, red, followed by a zero
        // byte.
        out.append(char(c & 0xFF)).append(char((c >> 8) & 0xFF)).append(char((c >> 16) & 0xFF)).append('\0');
    }
    for (int y = height - 1; y >= 0; --y) {
        out.append(pixels.constData() + qsizetype(y) * width, width);
        // Pads each row with stride-width zero bytes, which is 3 bytes for width 5.
        out.append(QByteArray(stride - width, '\0'));
    }
    return out;
}

int BoardStateAfterStart(int state)
{
    // Starting while viewing (2) or both (3) gives 3; from any other state it gives 1.
    return state == kBoardViewing || state == kBoardBoth ? kBoardBoth : kBoardPresenting;
}

int BoardStateAfterEnd(int state)
{
    // Ending from both (3) keeps viewing (2); from any other state it gives idle.
    return state == kBoardBoth || state == kBoardViewing ? kBoardViewing : kBoardIdle;
}

int BoardStateAfterView(int state)
{
    // Viewing while presenting (1) or both (3) gives 3; from any other state it gives 2.
    return state == kBoardPresenting || state == kBoardBoth ? kBoardBoth : kBoardViewing;
}

int BoardStateAfterLeave(int state)
{
    // Leaving from both (3) or presenting (1) gives 1; from any other state it gives idle.
    return state == kBoardBoth || state == kBoardPresenting ? kBoardPresenting : kBoardIdle;
}

TWhiteboard::TWhiteboard(TQemCore& core, TGroupService& groups, QObject* parent)
    : QObject(parent), core_(core), groups_(groups)
{
    TDispatcher& d = core_.Dispatcher();
    // Every handler goes through accept first. A start carries a notice, while an Open message
    // answers a Query and is taken in silently.
    d.Register(TMsgType::WhiteboardStarted, [this](const TIncoming& in) { if (accept(in)) onStarted(in, true); });
    d.Register(TMsgType::WhiteboardOpen, [this](const TIncoming& in) { if (accept(in)) onStarted(in, false); });
    d.Register(TMsgType::WhiteboardEnded, [this](const TIncoming& in) { if (accept(in)) onEnded(in); });
    d.Register(TMsgType::WhiteboardJoined, [this](const TIncoming& in) { if (accept(in)) onViewer(in, true); });
    d.Register(TMsgType::WhiteboardLeft, [this](const TIncoming& in) { if (accept(in)) onViewer(in, false); });
    d.Register(TMsgType::WhiteboardQuery, [this](const TIncoming& in) { if (accept(in)) onQuery(in); });
    // Board pictures come through the core's picture routes (which drop our own key);
    // the guard keeps a late picture from reaching a board service already gone.
    core_.PictureRoutes().Register(PicKindWhiteboard, [self = QPointer<TWhiteboard>(this)](
                                                          const TPicHead& head, const QByteArray& data, const QString& ip) {
        if (self) self->onPicture(head, data, ip);
    });
    // A group left or removed closes its window, and with it the board.
    connect(&groups_, &TGroupService::groupRemoved, this, &TWhiteboard::Close);
    // A removed member stops viewing the local board and loses its mark. Only a removed mark emits
    // boardChanged.
    connect(&groups_, &TGroupService::memberRemoved, this, [this](const QByteArray& id, const QByteArray& key) {
        auto it = boards_.find(id);
        if (it == boards_.end()) return;
        it->Viewers.remove(key);
        if (it->Marks.remove(key) > 0) emit boardChanged(id);
    });
    // The timer ticks every 20 ms but runs only while updateTimer finds a presented board.
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &TWhiteboard::tick);
}

TWhiteboard::~TWhiteboard() = default;

const TBoard* TWhiteboard::Board(const QByteArray& id) const
{
    auto it = boards_.constFind(id);
    // The pointer points into boards_, so it should not be kept across calls that add or erase
    // boards.
    return it == boards_.constEnd() ? nullptr : &*it;
}

int TWhiteboard::State(const QByteArray& id) const
{
    const TBoard* b = Board(id);
    return b ? b->State : kBoardIdle;
}

TBoard& TWhiteboard::board(const QByteArray& id)
{
    // Creates an empty idle board on first use, so every accepted message leaves an entry behind.
    return boards_[id];
}

bool TWhiteboard::active(const QByteArray& id) const
{
    const TGroupEntry* e = groups_.Find(id);
    return e && e->Active() && e->IsDiscussion();
}

bool TWhiteboard::member(const QByteArray& id, const QByteArray& key) const
{
    const TGroupEntry* e = groups_.Find(id);
    return e && e->Members.contains(key);
}

bool TWhiteboard::accept(const TIncoming& in) const
{
    // Messages are dropped when they are our own, when the presence check on the sender fails, or
    // when they target anything but an active discussion group.
    if (in.Own) return false;
    if (!core_.Presence().TouchSender(in.Message.Head.SenderMac, in.SourceIp)) return false;
    return active(in.Message.Head.TargetKey);
}

void TWhiteboard::send(TMsgType type, const QString& ip, const QByteArray& id)
{
    // An empty address sends nothing, so leaving with no viewed presenter goes out silently.
    if (ip.isEmpty()) return;
    TMessage m;
    m.Head = core_.BuildHead(type, id);
    core_.SendMessage(ip, {}, m);
}

// ---- local operations ---------------------------------------------------------------------------

bool TWhiteboard::Start(const QByteArray& id)
{
    if (!active(id)) return false;
    TBoard& b = board(id);
    // The start is broadcast before the state changes. A board already presented is refused
    // without a message.
    if (b.Presenting()) return false;
    send(TMsgType::WhiteboardStarted, core_.BroadcastAddress(), id);
    b.State = BoardStateAfterStart(b.State);
    // With Sent set and the clock invalidated, the next tick captures at once and sends nothing
    // stale before that.
    b.Image.clear();
    b.Sent = true;
    b.LastCapture.invalidate();
    updateTimer();
    emit boardChanged(id);
    return true;
}

bool TWhiteboard::End(const QByteArray& id)
{
    auto it = boards_.find(id);
    if (it == boards_.end() || !it->Presenting()) return false;
    send(TMsgType::WhiteboardEnded, core_.BroadcastAddress(), id);
    it->State = BoardStateAfterEnd(it->State);
    it->Image.clear();
    // Viewers are forgotten, so a later Start reaches only members that join again.
    it->Viewers.clear();
    updateTimer();
    emit boardChanged(id);
    return true;
}

bool TWhiteboard::View(const QByteArray& id, const QByteArray& presenterKey)
{
    if (!active(id) || presenterKey == core_.LocalKey()) return false;
    TBoard& b = board(id);
    const int mark = b.Mark(presenterKey);
    // Viewing the presenter already viewed succeeds without sending anything.
    if (mark == kMarkViewed) return true;
    if (mark != kMarkPresents) return false;
    const TUserObject* u = core_.Users().Find(presenterKey);
    if (!u) return false;
    if (b.Viewing()) {
        // One board at a time: the one viewed so far is left first.
        send(TMsgType::WhiteboardLeft, b.ViewedIp, id);
        if (b.Mark(b.ViewedKey) == kMarkViewed) b.Marks[b.ViewedKey] = kMarkPresents;
        b.State = BoardStateAfterLeave(b.State);
    }
    b.ViewedIp = QString::fromLatin1(u->Info.UserIp);
    b.ViewedKey = presenterKey;
    b.Marks[presenterKey] = kMarkViewed;
    send(TMsgType::WhiteboardJoined, b.ViewedIp, id);
    b.State = BoardStateAfterView(b.State);
    emit boardChanged(id);
    return true;
}

bool TWhiteboard::StopViewing(const QByteArray& id)
{
    auto it = boards_.find(id);
    if (it == boards_.end() || !it->Viewing()) return false;
    send(TMsgType::WhiteboardLeft, it->ViewedIp, id);
    if (it->Mark(it->ViewedKey) == kMarkViewed) it->Marks[it->ViewedKey] = kMarkPresents;
    it->ViewedIp.clear();
    it->ViewedKey.clear();
    it->State = BoardStateAfterLeave(it->State);
    emit boardChanged(id);
    return true;
}

void TWhiteboard::Close(const QByteArray& id)
{
    auto it = boards_.find(id);
    if (it == boards_.end()) return;
    // Both messages go out before the board is erased, and updateTimer may then stop the timer.
    if (it->Viewing()) send(TMsgType::WhiteboardLeft, it->ViewedIp, id);
    if (it->Presenting()) send(TMsgType::WhiteboardEnded, core_.BroadcastAddress(), id);
    boards_.erase(it);
    updateTimer();
    emit boardChanged(id);
}

void TWhiteboard::Query(const QByteArray& id)
{
    if (active(id)) send(TMsgType::WhiteboardQuery, core_.BroadcastAddress(), id);
}

// ---- received messages ----------------------------------------------------------------------------

void TWhiteboard::notice(const QByteArray& id, const TIncoming& in, const char* what)
{
    const QByteArray text = in.Message.Head.SenderName + UnicodeToGbk(QString::fromUtf8(what));
    groups_.StoreBoardNotice(id, in.SourceIp, text);
    // When IsWindowShowing is unset or returns false, the notice is queued as unread, but only
    // while the group is still known.
    if (IsWindowShowing && IsWindowShowing(id)) {
        emit groups_.groupRows(id);
    } else if (const TGroupEntry* e = groups_.Find(id)) {
        core_.Conversations().QueueUnread(id, true, KindOf(*e), e->Info.GroupName, text);
    }
}

void TWhiteboard::onStarted(const TIncoming& in, bool withNotice)
{
    const QByteArray& id = in.Message.Head.TargetKey;
    const QByteArray& key = in.Message.Head.SenderMac;
    if (withNotice) notice(id, in, " 发起了白板");
    // Kept by key: a presenter whose membership arrives later shows as one then.
    TBoard& b = board(id);
    // A mark that is already "viewed" is kept, so a repeated start or an Open answer does not drop
    // the live view.
    if (b.Mark(key) != kMarkViewed) b.Marks[key] = kMarkPresents;
    emit boardChanged(id);
    emit boardStarted(id, key, in.SourceIp);
}

void TWhiteboard::onEnded(const TIncoming& in)
{
    const QByteArray& id = in.Message.Head.TargetKey;
    const QByteArray& key = in.Message.Head.SenderMac;
    notice(id, in, " 结束了白板");
    TBoard& b = board(id);
    // Stops viewing when the ended board is the one being viewed. This sends Left and resets the
    // mark, which the next line then removes.
    if (b.Viewing() && b.ViewedIp == in.SourceIp) StopViewing(id);
    b.Marks.remove(key);
    emit boardChanged(id);
    emit boardEnded(id, key, in.SourceIp);
}

void TWhiteboard::onViewer(const TIncoming& in, bool views)
{
    const QByteArray& id = in.Message.Head.TargetKey;
    const QByteArray& key = in.Message.Head.SenderMac;
    // Board pictures go only to listed members of the group.
    if (views && !member(id, key)) return;
    TBoard& b = board(id);
    if (views) b.Viewers[key] = true;
    else b.Viewers.remove(key);
    emit boardChanged(id);
}

void TWhiteboard::onQuery(const TIncoming& in)
{
    const TBoard* b = Board(in.Message.Head.TargetKey);
    // The answer goes only to the asker, which takes it in without a notice.
    if (b && b->Presenting()) send(TMsgType::WhiteboardOpen, in.SourceIp, in.Message.Head.TargetKey);
}

void TWhiteboard::onPicture(const TPicHead& head, const QByteArray& data, const QString& ip)
{
    // Rejects pictures of other kinds and our own pictures, even though the picture routes already
    // drop our own key.
    if (head.PicKind != PicKindWhiteboard || head.PicKey == core_.LocalKey()) return;
    if (!active(head.GroupID)) return;
    const TBoard* b = Board(head.GroupID);
    // Only the presenter this copy views, and only while it views it.
    if (!b || !b->Viewing() || b->ViewedIp != ip) return;
    emit boardPicture(head.GroupID, ip, data);
}

// ---- presenting ---------------------------------------------------------------------------------------

void TWhiteboard::updateTimer()
{
    bool any = false;
    // The timer runs while at least one board is presented and stops as soon as none is.
    for (const TBoard& b : std::as_const(boards_)) any = any || b.Presenting();
    if (any && !timer_.isActive()) timer_.start();
    if (!any) timer_.stop();
}

void TWhiteboard::tick()
{
    for (auto it = boards_.begin(); it != boards_.end(); ++it) {
        TBoard& b = *it;
        if (!b.Presenting()) continue;
        // With a capture at t=0, the ticks at 20 to 480 ms send nothing new; the tick at 500 ms
        // captures again.
        if (!b.LastCapture.isValid() || b.LastCapture.elapsed() >= kCaptureMs) {
            b.LastCapture.start();
            if (Capture) {
                QByteArray image = Capture(it.key());
                // An empty capture keeps the previous image, which is still marked for sending
                // again.
                if (!image.isEmpty()) b.Image = std::move(image);
            }
            // A new capture or not: the latest picture goes out again.
            b.Sent = false;
        }
        // Skips boards whose picture already went out, and boards that have no image yet.
        if (b.Sent || b.Image.isEmpty()) continue;
        TPicHead head;
        head.PicKind = PicKindWhiteboard;
        head.PicKey = core_.LocalKey();
        head.GroupID = it.key();
        int sent = 0;
        for (auto v = b.Viewers.cbegin(); v != b.Viewers.cend(); ++v) {
            // Only entries set to true count; unknown and offline users are skipped.
            if (!v.value()) continue;
            const TUserObject* u = core_.Users().Find(v.key());
            if (!u || !u->Online) continue;
            // A failure is logged by the stream; the next tick tries again.
            if (core_.SendPicture(QString::fromLatin1(u->Info.UserIp), head, b.Image)) ++sent;
        }
        // Sent is set only after at least one delivery. A picture with no viewers therefore goes
        // out on the first tick after someone joins.
        if (sent > 0) {
            b.Sent = true;
            b.PicturesSent += quint64(sent);
        }
    }
}

} // namespace qem
