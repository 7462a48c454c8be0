// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TWhiteboard: the shared boards of the discussion groups.
//
// One member presents a board and any other member of the group may view it live.
// The presenter's copy captures its board every 500 ms (through the Capture hook:
// the desktop window grabs its drawing area, qemctl makes a picture of its own) and
// sends the latest picture on the picture stream to every member that views it; a
// picture not yet delivered to anybody goes out as soon as a viewer comes, and the
// last one is sent again every 500 ms, also while the window is in the background.
// A viewer shows the pictures of the one presenter it views (viewing another one
// first leaves the first).
//
// Per group the board keeps its state (0 idle, 1 presenting, 2 viewing, 3 both),
// the presenter being viewed, and per member its mark (0 nothing, 1 presents,
// 2 viewed by the local user) and whether it views the local board.
//
// Runs on the UI thread; the picture stream hands received pictures over to it.
#include "base/protocol/TDispatcher.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace qem {

class TQemCore;
class TGroupService;
struct TPicHead;

enum TBoardState { kBoardIdle = 0, kBoardPresenting = 1, kBoardViewing = 2, kBoardBoth = 3 };
enum TBoardMark { kMarkNone = 0, kMarkPresents = 1, kMarkViewed = 2 };

// The board of one discussion group.
struct TBoard {
    int State = kBoardIdle;
    QString ViewedIp;                 // the presenter being viewed (empty when none)
    QByteArray ViewedKey;
    QHash<QByteArray, int> Marks;     // member key -> TBoardMark (absent: none)
    QHash<QByteArray, bool> Viewers;  // member key -> views the local board
    // Presenting: the latest captured picture (a bitmap file image), whether it
    // reached a viewer yet, and when it was captured.
    QByteArray Image;
    bool Sent = true;
    QElapsedTimer LastCapture;
    quint64 PicturesSent = 0;         // pictures handed to the stream (diagnostics, tests)

    bool Presenting() const { return State == kBoardPresenting || State == kBoardBoth; }
    bool Viewing() const { return State == kBoardViewing || State == kBoardBoth; }
    int Mark(const QByteArray& key) const { return Marks.value(key, kMarkNone); }
};

// A bitmap file image of 8 bits per pixel: pixels holds one palette index per
// pixel, rows top to bottom; palette holds up to 256 colours 0x00RRGGBB.
QByteArray EncodeBitmap8(int width, int height, const QByteArray& pixels, const QList<quint32>& palette);

// The state after starting or ending presenting, viewing or leaving.
int BoardStateAfterStart(int state);
int BoardStateAfterEnd(int state);
int BoardStateAfterView(int state);
int BoardStateAfterLeave(int state);

class TWhiteboard : public QObject {
    Q_OBJECT
public:
    static constexpr int kCaptureMs = 500;   // a new capture when more than 499 ms passed
    static constexpr int kTickMs = 20;

    TWhiteboard(TQemCore& core, TGroupService& groups, QObject* parent = nullptr);
    ~TWhiteboard() override;

    // The board of a group (null while nothing happened on it).
    const TBoard* Board(const QByteArray& id) const;
    int State(const QByteArray& id) const;

    // Starts presenting (idle -> 1, viewing -> 3) and broadcasts the start. False
    // when the group is not an active discussion group or already presented.
    bool Start(const QByteArray& id);
    // Ends presenting (1 -> 0, 3 -> 2) and broadcasts the end.
    bool End(const QByteArray& id);
    // Views the board of a presenting member (leaving the one viewed before).
    bool View(const QByteArray& id, const QByteArray& presenterKey);
    // Stops viewing (2 -> 0, 3 -> 1).
    bool StopViewing(const QByteArray& id);
    // The window closes: viewing and presenting end with their messages and the
    // board forgets its marks (a window opened later asks again).
    void Close(const QByteArray& id);
    // Asks the subnet who presents a board of the group (a window shown the first time).
    void Query(const QByteArray& id);

    // Makes the current picture of a presented board: a bitmap file image, or empty
    // to keep the last one (the desktop window returns empty while it is not the
    // active window or minimised). Unset: nothing is captured.
    std::function<QByteArray(const QByteArray& id)> Capture;
    // Whether the discussion window of a group is showing (notices then show there).
    std::function<bool(const QByteArray& id)> IsWindowShowing;

signals:
    // The state, the viewed presenter or a member mark of a board changed.
    void boardChanged(const QByteArray& id);
    // A member started (or answered that it presents) or ended its board.
    void boardStarted(const QByteArray& id, const QByteArray& key, const QString& ip);
    void boardEnded(const QByteArray& id, const QByteArray& key, const QString& ip);
    // A picture of the viewed presenter arrived (a bitmap file image).
    void boardPicture(const QByteArray& id, const QString& ip, const QByteArray& picture);

private:
    TBoard& board(const QByteArray& id);
    bool active(const QByteArray& id) const;
    bool member(const QByteArray& id, const QByteArray& key) const;
    bool accept(const TIncoming& in) const;
    void send(TMsgType type, const QString& ip, const QByteArray& id);
    void onStarted(const TIncoming& in, bool notice);
    void onEnded(const TIncoming& in);
    void onViewer(const TIncoming& in, bool views);
    void onQuery(const TIncoming& in);
    void onPicture(const TPicHead& head, const QByteArray& data, const QString& ip);
    void notice(const QByteArray& id, const TIncoming& in, const char* what);
    void tick();
    void updateTimer();

    TQemCore& core_;
    TGroupService& groups_;
    QHash<QByteArray, TBoard> boards_;
    QTimer timer_;
};

} // namespace qem
