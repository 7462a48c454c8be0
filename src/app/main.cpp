// The desktop messenger.
#include <QApplication>

#include "gui/chat/TViewScheme.h"
#include "gui/main/TfrmAO.h"

int main(int argc, char* argv[])
{
    qem::RegisterViewScheme();   // before the application object
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qem"));
    qem::TfrmAO window;
    window.show();
    return app.exec();
}
