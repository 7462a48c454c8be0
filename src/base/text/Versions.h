// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Four-part dotted version texts ("1.0.0.6"), as the update exchange compares them.
#include <QAnyStringView>

namespace qem {

// True when dotted version b is newer than dotted version a. Both must have exactly
// four parts separated by "."; the parts are compared as integers (read by
// ParseIntegerText, base/text/IntegerText.h) from the first to the fourth, and the
// first part that differs decides. Equal versions, a text that has not four parts,
// or a part that is not an integer give false.
bool IsNewerVersion(QAnyStringView a, QAnyStringView b);

} // namespace qem
