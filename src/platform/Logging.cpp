// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Logging.h"

// Defines the five categories declared in the header, all matching Install's qem.* rule.
Q_LOGGING_CATEGORY(lcNet, "qem.net")
Q_LOGGING_CATEGORY(lcStore, "qem.store")
Q_LOGGING_CATEGORY(lcCore, "qem.core")
Q_LOGGING_CATEGORY(lcGui, "qem.gui")
Q_LOGGING_CATEGORY(lcScreen, "qem.screen")
