#pragma once
// Read access to the window's update state for the hardening tests (Widget
// names this class as its friend). Everything else is judged through the
// widgets, as a user sees them.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "boxcatcher.h"
#include "device/usbhid.h"
#include "widget.h"

class WidgetProbe
{
public:
    static UsbHid *link(Widget &window) { return window.usbHid; }
    static bool updateBusy(Widget &window) { return window.updateBusy; }
    static bool polling(Widget &window) { return window.pollTimer && window.pollTimer->isActive(); }
};
