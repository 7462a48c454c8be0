// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting on a condition while the event loop runs.
#include "support/TestSupport.h"

namespace qem::test {
using qem::test::WaitUntil;
} // namespace qem::test
