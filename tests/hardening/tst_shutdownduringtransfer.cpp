// Closing the window while a transfer runs: the process waits for the
// transfer, the unit gets the whole image, and the process exits with 0
// (under the asan build also with no leak reported by LeakSanitizer).
#include <QProcess>
#include <QTest>

namespace {
constexpr int kProcessTimeoutMs = 180000;
}

class ShutdownDuringTransfer : public QObject
{
    Q_OBJECT

private slots:
    void closingMidTransferFinishesTransferAndExitsCleanly();
};

void ShutdownDuringTransfer::closingMidTransferFinishesTransferAndExitsCleanly()
{
    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(QStringLiteral(RX_CLOSE_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForFinished(kProcessTimeoutMs));
    const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    qInfo("%s", qPrintable(output.trimmed()));
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(errors.right(4000)));
    QVERIFY2(program.exitCode() == 0, qPrintable(QStringLiteral("exit code %1\n%2\n%3")
                                                     .arg(program.exitCode())
                                                     .arg(output, errors.right(4000))));
    QVERIFY(output.contains(QLatin1String("blocks acknowledged 128 of 128, end check received, image whole")));
}

QTEST_GUILESS_MAIN(ShutdownDuringTransfer)
#include "tst_shutdownduringtransfer.moc"
