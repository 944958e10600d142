#include "tavrel.h"

#include <QApplication>

// The one application object, constructed before main() runs: it works out
// the broadcast address from the machine's first adapter.
CTavrelApp theApp;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrel"));
    theApp.InitInstance();
    return 0;
}
