#include "ctl.h"
#include "platform.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace Ctl {

int runOnStandardStreams(const QStringList &arguments)
{
    // A reader that goes away must not end the program mid-transfer: its
    // writes fail instead, and the verdicts go on to standard error.
    CtlPlatform::ignoreBrokenPipe();
    CtlPlatform::setUpTerminal();
    // The descriptors themselves, not the C library's streams: those buffer
    // fully when not a terminal, so a pipe or a file would get every line at
    // exit. Unbuffered, each line reaches the reader when it is written.
    QFile out;
    QFile err;
    out.open(CtlPlatform::descriptorOf(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(CtlPlatform::descriptorOf(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered);
    Io io;
    io.out = &out;
    io.err = &err;
    // A terminal that cannot move its cursor gets the lines a pipe gets.
    io.outIsTerminal = CtlPlatform::drawsInPlace(stdout) && qgetenv("TERM") != "dumb";
    io.outColumns = [] { return CtlPlatform::terminalColumns(stdout); };
    io.inIsTerminal = CtlPlatform::isTerminal(stdin);
    io.readAnswer = [] {
        QTextStream in(stdin);
        return in.readLine();
    };
    return run(arguments, io);
}

} // namespace Ctl
