/*
 * Passes the decoded command line to Ctl::runOnStandardStreams and exits with its result; the
 * application object must exist before arguments() is read.
 */
#include "ctl.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return Ctl::runOnStandardStreams(QCoreApplication::arguments());
}
