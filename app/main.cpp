/*
 * Shows the updater window until Qt's event loop ends.
 */
#include <QApplication>

#include "applicationattributes.h"
#include "widget.h"

int main(int argc, char *argv[])
{
    // Qt needs some attributes set before QApplication exists.
    setApplicationAttributes();
    QApplication application(argc, argv);
    Widget window;
    window.show();
    return application.exec();
}
