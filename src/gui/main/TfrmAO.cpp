#include "gui/main/TfrmAO.h"

namespace qem {

TfrmAO::TfrmAO(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Qem"));
    resize(260, 560);
}

} // namespace qem
