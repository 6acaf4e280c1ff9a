// ThreadSanitizer support for Qt's event queue, linked into every program of
// the tsan build.
//
// Qt is not instrumented, and on Linux its QMutex is a futex taken in inline
// code inside libQt5Core, so ThreadSanitizer never sees the lock that orders a
// queued signal's posting (sender thread) before its delivery (receiver
// thread). Without help every queued hidLoadStartSignal / hidLoadEndSignal
// looks like a race on its arguments. Qt's own hooks give the edge back: the
// signal spy callbacks run in the emitting thread around QMetaObject::activate
// (the end callback after the event has been posted), and the event-notify
// callback runs in the receiving thread before each delivery. A release on
// one shared address at every emission and an acquire before every delivery
// orders everything emitted before a delivery ahead of it. That is a little
// coarser than Qt's real per-queue ordering, but accesses that no emission
// separates (a poll touching the device link while the worker transfers)
// are still reported.
#include <QObject>
#include <QtGlobal>

extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);

// Mirrors QtCore's private qobject_p.h (Qt 5.14 and later); the two begin
// callbacks share one signature, as do the two end callbacks.
struct QSignalSpyCallbackSet
{
    typedef void (*BeginCallback)(QObject *caller, int signalOrMethodIndex, void **argv);
    typedef void (*EndCallback)(QObject *caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callback_set);

extern "C" int rxQtEventSyncAnchor = 0; // referenced by the linker option that pulls this file in

namespace {

char eventQueueSync;

void releaseAtEmission(QObject *, int, void **)
{
    __tsan_release(&eventQueueSync);
}

void releaseAfterEmission(QObject *, int)
{
    __tsan_release(&eventQueueSync);
}

bool acquireBeforeDelivery(void **)
{
    __tsan_acquire(&eventQueueSync);
    return false; // deliver the event as usual
}

QSignalSpyCallbackSet callbacks = {releaseAtEmission, releaseAtEmission, releaseAfterEmission,
                                   releaseAfterEmission};

__attribute__((constructor)) void installQtEventSync()
{
    qt_register_signal_spy_callbacks(&callbacks);
    QInternal::registerCallback(QInternal::EventNotifyCallback, acquireBeforeDelivery);
}

} // namespace
