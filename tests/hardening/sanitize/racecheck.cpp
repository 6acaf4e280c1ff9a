// Proof for the tsan build that qteventsync.cpp does not hide real races: a
// worker and the main thread exchange queued signals (which must raise no
// report) and both also write one counter that no signal orders. The test
// passes only when ThreadSanitizer reports that race.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kRounds = 50;
constexpr unsigned long kPauseUs = 500;
int unorderedCounter = 0;

class Worker : public QObject
{
    Q_OBJECT
signals:
    void progress(int round);
    void finished();

public slots:
    void run()
    {
        for (int round = 0; round < kRounds; ++round) {
            ++unorderedCounter; // also written by the main thread while this loop runs
            emit progress(round);
            QThread::usleep(kPauseUs);
        }
        emit finished();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QThread thread;
    auto *worker = new Worker;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(worker, &Worker::progress, &application, [](int) { ++unorderedCounter; });
    QObject::connect(worker, &Worker::finished, &application, &QCoreApplication::quit);
    thread.start();
    QMetaObject::invokeMethod(worker, "run", Qt::QueuedConnection);
    const int result = application.exec();
    thread.quit();
    thread.wait();
    return result;
}

#include "racecheck.moc"
