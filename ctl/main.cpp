#include "ctl.h"
#include "platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile out;
    QFile err;
    out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    Ctl::Io io;
    io.out = &out;
    io.err = &err;
    io.outIsTerminal = CtlPlatform::isTerminal(stdout);
    io.inIsTerminal = CtlPlatform::isTerminal(stdin);
    io.readAnswer = [] {
        QTextStream in(stdin);
        return in.readLine();
    };
    return Ctl::run(QCoreApplication::arguments(), io);
}
