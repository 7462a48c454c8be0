// qemctl: the running copy without windows, for scripts, servers and tests.
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    std::fprintf(stderr, "usage: qemctl [--home DIR] COMMAND\n");
    return 2;
}
