#pragma once
#include "device/devicelink.h"

#include <QObject>
#include <QString>

// The window's device link: the plain DeviceLink (handle, lock, transport,
// engine; its discovery, exchanges, image record and record fields under
// their own names) with the transfer's slot and its reports as
// hidLoadEndSignal. Lives in the window's worker thread; the GUI thread
// calls discovery, loading and opening directly while no transfer runs (the
// window keeps the two apart).
class UsbHid : public QObject, public DeviceLink
{
    Q_OBJECT

public:
    explicit UsbHid(QObject *parent = nullptr) : QObject(parent) {}

signals:
    void hidLoadEndSignal(QString result, int percent);

public slots:
    void hidLoadSlot(QString info);
};
