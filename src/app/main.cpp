// The desktop messenger.
#include <QApplication>

#include "gui/main/TfrmAO.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qem"));
    qem::TfrmAO window;
    window.show();
    return app.exec();
}
