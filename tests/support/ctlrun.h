#pragma once
// rx330ctl run in this process (programs that link rxctl), its output kept.
#include "ctl.h"

#include <QBuffer>
#include <QString>
#include <QStringList>

namespace TestSupport {

struct CtlRun
{
    int code = -1;
    QString out;
    QString err;
};

// `answer` is what the user types at a prompt.
inline CtlRun runCtl(const QStringList &arguments, bool outIsTerminal = false, bool inIsTerminal = false,
                     const QString &answer = QString())
{
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Ctl::Io io;
    io.out = &out;
    io.err = &err;
    io.outIsTerminal = outIsTerminal;
    io.inIsTerminal = inIsTerminal;
    io.readAnswer = [answer] { return answer; };
    CtlRun run;
    run.code = Ctl::run(QStringList {QStringLiteral("rx330ctl")} + arguments, io);
    run.out = QString::fromUtf8(out.data());
    run.err = QString::fromUtf8(err.data());
    return run;
}

} // namespace TestSupport
