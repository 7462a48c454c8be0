// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Refuses input whose GBK form is longer than a number of bytes, so a line edit
// bound to a GBK field of the store never holds more than the field keeps.
#include "base/text/Gbk.h"

#include <QValidator>

namespace qem {

class TGbkLengthValidator : public QValidator {
public:
    TGbkLengthValidator(int maxBytes, QObject* parent = nullptr) : QValidator(parent), maxBytes_(maxBytes) {}
    State validate(QString& input, int&) const override
    {
        return UnicodeToGbk(input).size() <= maxBytes_ ? Acceptable : Invalid;
    }

private:
    int maxBytes_;
};

} // namespace qem
