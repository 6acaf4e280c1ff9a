// A unit that another program keeps for itself, on Windows: the device link
// refuses it at the open and it is diagnosed as busy, rather than opened by
// hidapi's retry without read or write access and failing at its first read.
// A file stands in for the unit's device (Windows and Wine apply the same
// sharing rules to both; another program's handle is a handle of this test);
// the emulated bus answers hidapi for the file's path.
#include "device/deviceaccess.h"
#include "usbhidfixture.h"

#include <QTemporaryDir>

#include <windows.h>

using namespace TestSupport;

class TestHeldUnit : public QObject
{
    Q_OBJECT
private slots:
    void openRefusedAsTheSystemRefusesReadWrite_data();
    void openRefusedAsTheSystemRefusesReadWrite();
};

void TestHeldUnit::openRefusedAsTheSystemRefusesReadWrite_data()
{
    QTest::addColumn<int>("holderSharing"); // -1: no holder
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("failure");
    const int none = int(DeviceAccess::OpenFailure::Failed);
    QTest::newRow("held without sharing") << 0 << -1 << int(DeviceAccess::OpenFailure::InUse);
    QTest::newRow("held, writers refused") << int(FILE_SHARE_READ) << -1
                                           << int(DeviceAccess::OpenFailure::InUse);
    QTest::newRow("held, shared for reading and writing")
        << int(FILE_SHARE_READ | FILE_SHARE_WRITE) << 0 << none;
    QTest::newRow("nobody holds it") << -1 << 0 << none;
    // A device this user may not write (access denied, "denied") cannot be
    // stood in for under Wine, which runs the tests as the Unix user: as
    // root, a read-only file still opens for writing.
}

void TestHeldUnit::openRefusedAsTheSystemRefusesReadWrite()
{
    QFETCH(int, holderSharing);
    QFETCH(int, opened);
    QFETCH(int, failure);
    QTemporaryDir dir;
    const QString device = QDir::toNativeSeparators(dir.filePath(QStringLiteral("unit-device")));
    const auto *wide = reinterpret_cast<const wchar_t *>(device.utf16());
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (holderSharing >= 0) {
        holder = ::CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, DWORD(holderSharing), nullptr, OPEN_EXISTING,
                               0, nullptr);
        QVERIFY(holder != INVALID_HANDLE_VALUE);
    }

    SimBus::reset();
    SimBus::UnitConfig unit;
    unit.path = device.toStdString();
    SimBus::attach(unit);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const int result = hid.hidOpenPath(unit.path.c_str());
    const int error = hid.lastOpenError();
    const bool handle = hid.hidHandle != nullptr;
    hid.hidClose();
    if (holder != INVALID_HANDLE_VALUE)
        ::CloseHandle(holder);

    QCOMPARE(result, opened);
    QCOMPARE(handle, opened == 0);
    const QByteArray path = QByteArray::fromStdString(unit.path);
    QCOMPARE(int(DeviceAccess::diagnoseOpenFailure(path, error).failure), failure);
    if (opened == 0)
        QCOMPARE(error, 0);
    else
        QCOMPARE(SimBus::busCounters().opens, 0); // hidapi's open, with its retry, is never tried
}

QTEST_GUILESS_MAIN(TestHeldUnit)
#include "tst_heldunit.moc"
