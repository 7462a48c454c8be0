// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace qem {

// The pictures and the sound the program carries, as Qt resource paths:
//   ":/face/<n>.gif"        built-in emoticon file n (emoticon number n + 1), n = 0 .. 104, 24 x 24
//   ":/face/wait.gif"       shown while a picture is being fetched (animated, 20 x 20)
//   ":/face/picker.png"     page 1 of the emoticon picker (450 x 203, 15 x 7 cells of 30 x 29)
//   ":/heads/<n>.png"       built-in head n, n = 0 .. 72, 40 x 40; ":/heads/small/<n>.png" at 20 x 20
//   ":/status/<s - 2>.png"  status picture for status s = 2 (away) .. 5 (invisible), 12 x 12
//   ":/icons/<16|20|32>/<name>.png", ":/icons/qem.png" (256) and ":/icons/qem-<size>.png"
//   ":/sound/notify.wav"    the notification sound
// Registers the resources. Call once at start, before the first use; calling again does no harm.
void InitAssets();

inline constexpr int kBuiltInEmoticonCount = 105;
inline constexpr int kBuiltInHeadCount = 73;
inline constexpr char kWaitPictureResource[] = ":/face/wait.gif";
inline constexpr char kPickerPageResource[] = ":/face/picker.png";
inline constexpr char kNotifySoundResource[] = ":/sound/notify.wav";

// ":/face/<index>.gif" for index 0 .. 104, else empty.
QString EmoticonResource(int index);
// ":/heads/<head>.png" (or ":/heads/small/<head>.png"); heads outside 0 .. 72 give head 2.
QString HeadResource(int head, bool small = false);
// ":/status/<status - 2>.png" for status 2 .. 5; online (1) and anything else have none: empty.
QString StatusResource(int status);
// ":/icons/<size>/<name>.png"; size is 16, 20 or 32.
QString IconResource(const QString& name, int size = 32);

}  // namespace qem
