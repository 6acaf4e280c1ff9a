// One program per unit: the unit lock between objects, between processes, and
// as the device link takes it for identification and transfer.
#include "usbhidfixture.h"

#include "device/unitlock.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <thread>

#include <cerrno>

#if defined(_WIN32)
#include "device/lockfolder_windows.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace TestSupport;

namespace {

// Another process holding the lock of `path` (the rxholdlock helper); killed,
// not asked to stop, when the holder goes away.
class LockHolder
{
public:
    explicit LockHolder(const QByteArray &path)
    {
        process.start(QStringLiteral(RX_HOLDLOCK_PROGRAM), {QString::fromLocal8Bit(path)});
        if (process.waitForStarted(5000) && process.waitForReadyRead(5000))
            answer = process.readLine().trimmed();
    }
    ~LockHolder() { kill(); }
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }
    QProcess process;
    QByteArray answer;
};

} // namespace

class TestUnitLock : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void oneHolderPerPath();
    void lockFileOpenToEveryUserAndNeverALink();
    void heldLockFileCannotBeDeletedOrRenamed();
    void lockFolderRights();
    void failedLockSaysWhy_data();
    void failedLockSaysWhy();
    void deviceNodeIsLockedItself();
    void otherProcessHoldsUntilItDies();
    void linkHoldsForIdentificationAndTransfer();
    void scanPassesOverLockedUnit();
};

void TestUnitLock::init()
{
    SimBus::reset();
    QVERIFY(!UnitLock::folder().isEmpty());
}

void TestUnitLock::oneHolderPerPath()
{
    // Paths are opaque: forms of other platforms, and two differing only in case.
    const QByteArray paths[] = {"/dev/hidraw3", "\\\\?\\HID#VID_0250&PID_0250#7&1a2b", "DevSrvsID:4294970000",
                                "/dev/HIDRAW3"};
    std::unique_ptr<UnitLock> first[4];
    for (int i = 0; i < 4; ++i) {
        first[i] = std::make_unique<UnitLock>();
        QCOMPARE(first[i]->acquire(paths[i]), UnitLock::Result::Taken);
    }
    UnitLock second;
    for (const QByteArray &path : paths)
        QCOMPARE(second.acquire(path), UnitLock::Result::Busy);
    QVERIFY(!second.held());
    first[0].reset(); // destroyed: released
    QCOMPARE(second.acquire(paths[0]), UnitLock::Result::Taken);
    first[1]->release();
    QCOMPARE(second.acquire(paths[1]), UnitLock::Result::Taken); // and lets go of paths[0]
    UnitLock third;
    QCOMPARE(third.acquire(paths[0]), UnitLock::Result::Taken);
}

void TestUnitLock::lockFileOpenToEveryUserAndNeverALink()
{
#if defined(_WIN32)
    QSKIP("POSIX modes and links");
#else
    UnitLock lock;
    QCOMPARE(lock.acquire("/dev/hidraw9"), UnitLock::Result::Taken);
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(UnitLock::filePath("/dev/hidraw9")).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0666)); // whatever the umask: another user must open it
    lock.release();

    // A link planted at a lock file's name is refused, and its target untouched.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("victim"));
    QFile victim(target);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();
    const QString lockPath = UnitLock::filePath("/dev/hidraw10");
    QFile::remove(lockPath);
    QVERIFY(QFile::link(target, lockPath));
    QCOMPARE(lock.acquire("/dev/hidraw10"), UnitLock::Result::Failed);
    QVERIFY(!lock.held());
    QCOMPARE(lock.failureReason(), lockPath + QStringLiteral(": ") + qt_error_string(ELOOP));
    QFile::remove(lockPath);
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("keep"));
#endif
}

// Nobody pulls a held lock file away from its holder, so that a second
// program could take a fresh one of the same name: not by deleting it, not
// by renaming it.
void TestUnitLock::heldLockFileCannotBeDeletedOrRenamed()
{
#if !defined(_WIN32)
    QSKIP("POSIX locks the device node or a file in /tmp, whose sticky bit keeps others' files");
#else
    UnitLock lock;
    QCOMPARE(lock.acquire("sim:unit-1"), UnitLock::Result::Taken);
    const QString lockFile = QDir::toNativeSeparators(UnitLock::filePath("sim:unit-1"));
    const QString aside = lockFile + QStringLiteral(".aside");
    const auto *wide = reinterpret_cast<const wchar_t *>(lockFile.utf16());
    QVERIFY(!::DeleteFileW(wide));
    QVERIFY(!::MoveFileW(wide, reinterpret_cast<const wchar_t *>(aside.utf16())));
    QVERIFY(QFileInfo::exists(lockFile));
    UnitLock second;
    QCOMPARE(second.acquire("sim:unit-1"), UnitLock::Result::Busy);
    lock.release();
    QVERIFY(::DeleteFileW(wide)); // free, it goes as any file does
    QCOMPARE(second.acquire("sim:unit-1"), UnitLock::Result::Taken);
#endif
}

// The rights the lock folder is made with (lockfolder_windows.h), ACE by ACE:
// Wine keeps no rights of its own on files, so they are read from the
// descriptor that the programs and the installer hand to Windows.
void TestUnitLock::lockFolderRights()
{
#if !defined(_WIN32)
    QSKIP("Windows rights");
#else
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    QVERIFY(::ConvertStringSecurityDescriptorToSecurityDescriptorW(RX_LOCK_FOLDER_SDDL, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    QVERIFY(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    QVERIFY(control & SE_DACL_PROTECTED); // nothing inherited from ProgramData
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    QVERIFY(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present && dacl);

    // What each trustee may do: on the folder, and on the files made in it.
    struct Rights {
        ACCESS_MASK folder = 0;
        ACCESS_MASK files = 0;
    };
    std::map<QString, Rights> rights;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        QVERIFY(::GetAce(dacl, i, &ace));
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        QCOMPARE(int(allowed->Header.AceType), int(ACCESS_ALLOWED_ACE_TYPE));
        wchar_t *sid = nullptr;
        QVERIFY(::ConvertSidToStringSidW(&allowed->SidStart, &sid));
        Rights &trustee = rights[QString::fromWCharArray(sid)];
        ::LocalFree(sid);
        const BYTE flags = allowed->Header.AceFlags;
        if (!(flags & INHERIT_ONLY_ACE))
            trustee.folder |= allowed->Mask;
        if (flags & OBJECT_INHERIT_ACE)
            trustee.files |= allowed->Mask;
    }
    ::LocalFree(descriptor);

    const QString system = QStringLiteral("S-1-5-18"), administrators = QStringLiteral("S-1-5-32-544"),
                  users = QStringLiteral("S-1-5-32-545"), creatorOwner = QStringLiteral("S-1-3-0"),
                  ownerRights = QStringLiteral("S-1-3-4");
    for (const QString &full : {system, administrators}) {
        QCOMPARE(rights[full].folder, ACCESS_MASK(FILE_ALL_ACCESS));
        QCOMPARE(rights[full].files, ACCESS_MASK(FILE_ALL_ACCESS));
    }
    // Users list the folder and make files in it; no folders (a junction is
    // one), no deleting, no changing its rights.
    const ACCESS_MASK notForUsers = DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | FILE_ADD_SUBDIRECTORY
        | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
    QCOMPARE(rights[users].folder & (FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE),
             ACCESS_MASK(FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE));
    QCOMPARE(rights[users].folder & notForUsers, ACCESS_MASK(0));
    // Another user's lock file: to be read (all LockFileEx needs), nothing more.
    QCOMPARE(rights[users].files, ACCESS_MASK(FILE_GENERIC_READ));
    // Its creator, who owns it, no more: no rights to change, so that the
    // first user of a lock cannot shut the others out of it.
    QCOMPARE(rights[ownerRights].files, ACCESS_MASK(FILE_GENERIC_READ));
    QVERIFY(rights.find(creatorOwner) == rights.end());
    // The folder's owner (whoever ran a program first) may only read its rights.
    QCOMPARE(rights[ownerRights].folder, ACCESS_MASK(READ_CONTROL));
    QCOMPARE(int(rights.size()), 4); // nobody else
#endif
}

void TestUnitLock::failedLockSaysWhy_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<int>("error");
#if defined(_WIN32)
    // Windows calls both "path not found" (ERROR_PATH_NOT_FOUND).
    constexpr int kMissingFolder = 3, kFileForFolder = 3;
#else
    constexpr int kMissingFolder = ENOENT, kFileForFolder = ENOTDIR;
#endif
    QTest::newRow("missing folder") << "gone" << kMissingFolder;
    QTest::newRow("a file for a folder") << "file" << kFileForFolder;
}

// The programs go on without a lock they cannot have, and say why: the
// place and the system's words.
void TestUnitLock::failedLockSaysWhy()
{
    QFETCH(QString, folderName);
    QFETCH(int, error);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray folder = qgetenv("RX330_LOCK_DIR");
    qputenv("RX330_LOCK_DIR", QFile::encodeName(dir.filePath(folderName)));
    UnitLock lock;
    const UnitLock::Result result = lock.acquire("sim:unit-1");
    const QString lockFile = UnitLock::filePath("sim:unit-1");
    qputenv("RX330_LOCK_DIR", folder);
    QCOMPARE(result, UnitLock::Result::Failed);
    QCOMPARE(lock.failureReason(), lockFile + QStringLiteral(": ") + qt_error_string(error));
    QVERIFY(lockFile.startsWith(dir.filePath(folderName)));
    // Taken or busy carry no reason.
    QCOMPARE(lock.acquire("sim:unit-1"), UnitLock::Result::Taken);
    QVERIFY(lock.failureReason().isEmpty());
}

// hidraw's paths are device nodes (/dev/hidrawN): the lock is taken on the
// node itself, so only users who may open the unit can hold it, and a file
// planted in the lock folder holds nothing. A pseudo-terminal's node stands
// in for the hidraw node: a character device this test may open.
void TestUnitLock::deviceNodeIsLockedItself()
{
#if defined(_WIN32)
    QSKIP("device nodes are POSIX");
#else
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(terminal >= 0);
    QVERIFY(::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
    const QByteArray node = ::ptsname(terminal);
    const QString lockFile = UnitLock::filePath(node);

    // Another user's file at the name the node's lock file would have, held.
    QFile planted(lockFile);
    QVERIFY(planted.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(planted.handle(), LOCK_EX | LOCK_NB), 0);

    UnitLock lock;
    QCOMPARE(lock.acquire(node), UnitLock::Result::Taken);
    // The node carries the lock: a holder of the node is kept out, in this
    // process and in another.
    const int nodeFd = ::open(node.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    QVERIFY(nodeFd >= 0);
    QCOMPARE(::flock(nodeFd, LOCK_EX | LOCK_NB), -1);
    QCOMPARE(errno, EWOULDBLOCK);
    UnitLock second;
    QCOMPARE(second.acquire(node), UnitLock::Result::Busy);
    {
        LockHolder other(node);
        QCOMPARE(other.answer, QByteArray("busy"));
    }
    lock.release();
    QCOMPARE(::flock(nodeFd, LOCK_EX | LOCK_NB), 0);
    ::close(nodeFd);

    LockHolder holder(node);
    QCOMPARE(holder.answer, QByteArray("held"));
    QCOMPARE(lock.acquire(node), UnitLock::Result::Busy);
    holder.kill();
    QCOMPARE(lock.acquire(node), UnitLock::Result::Taken);
    planted.close();
    QFile::remove(lockFile);
    lock.release();
    ::close(terminal);
#endif
}

void TestUnitLock::otherProcessHoldsUntilItDies()
{
    LockHolder holder("sim:unit-1");
    QCOMPARE(holder.answer, QByteArray("held"));
    UnitLock lock;
    QCOMPARE(lock.acquire("sim:unit-1"), UnitLock::Result::Busy);
    QCOMPARE(lock.acquire("sim:unit-2"), UnitLock::Result::Taken);

    // The link leaves the unit alone: not opened, not a single request.
    SimBus::attach();
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    SimBus::resetCounters();
    QCOMPARE(hid.hidIdentify({"sim:unit-1", QStringLiteral("RX330A--2018"), QStringLiteral("00000001")}),
             LinkResult::kBusy);
    QCOMPARE(hid.hidOpenPath("sim:unit-1"), LinkResult::kBusy);
    QVERIFY(!hid.hidHandle);
    QCOMPARE(SimBus::busCounters().opens, 0);
    QCOMPARE(SimBus::counters(1).writes, 0);

    // Killed (no chance to unlock): the system lets go of its lock.
    holder.kill();
    QCOMPARE(lock.acquire("sim:unit-1"), UnitLock::Result::Taken);
    lock.release();
    QCOMPARE(hid.hidIdentify({"sim:unit-1", QStringLiteral("RX330A--2018"), QStringLiteral("00000001")}), 0);
    QCOMPARE(hid.serialText, QStringLiteral("00000001"));
}

void TestUnitLock::linkHoldsForIdentificationAndTransfer()
{
    SimBus::attach();
    const QByteArray image = longImage(8 * 1024);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);

    // During the identification's exchanges another holder is kept out.
    UnitLock::Result seenDuringIdentify = UnitLock::Result::Failed;
    std::thread contender([&] {
        QThread::msleep(5); // inside the identification's 20 ms settle pause
        UnitLock other;
        seenDuringIdentify = other.acquire("sim:unit-1");
    });
    QCOMPARE(hid.hidIdentify({"sim:unit-1", QStringLiteral("RX330A--2018"), QStringLiteral("00000001")}), 0);
    contender.join();
    QCOMPARE(seenDuringIdentify, UnitLock::Result::Busy);
    UnitLock other;
    QCOMPARE(other.acquire("sim:unit-1"), UnitLock::Result::Taken); // released with the close
    other.release();

    // From the open through the whole transfer, released when the link closes.
    loadAndOpen(hid, image);
    int busyReports = 0;
    int reports = 0;
    QObject::connect(&hid, &UsbHid::hidLoadEndSignal, &hid, [&](const QString &, int) {
        UnitLock contenderLock;
        ++reports;
        busyReports += contenderLock.acquire("sim:unit-1") == UnitLock::Result::Busy ? 1 : 0;
    });
    hid.hidLoadSlot(QString::fromLatin1(TransferReport::kStart));
    QVERIFY(reports > 2);
    QCOMPARE(busyReports, reports);
    hid.hidClose();
    QCOMPARE(other.acquire("sim:unit-1"), UnitLock::Result::Taken);
    other.release();

    // A transfer that ends by a fault closes the handle, and with it the lock.
    SimBus::TransportFaults firstWriteFails;
    firstWriteFails.failWriteNumber = 1;
    SimBus::setTransportFaults(1, firstWriteFails);
    SimBus::resetCounters();
    QCOMPARE(hid.hidOpenPath("sim:unit-1"), 0);
    QCOMPARE(hid.hidReadProductInfo(), -1);
    QVERIFY(!hid.hidHandle);
    QCOMPARE(other.acquire("sim:unit-1"), UnitLock::Result::Taken);
}

void TestUnitLock::scanPassesOverLockedUnit()
{
    SimBus::attach();
    SimBus::UnitConfig second;
    second.serial = std::wstring(L"00000002");
    SimBus::attach(second);
    UnitLock lock;
    QCOMPARE(lock.acquire("sim:unit-1"), UnitLock::Result::Taken);
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1);
    QCOMPARE(QByteArray(hid.devicePath), QByteArray("sim:unit-2"));
    QCOMPARE(SimBus::counters(1).writes, 0);
    SimBus::unplug(2);
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 0); // the window then shows what it shows for no unit
    QCOMPARE(SimBus::counters(1).writes, 0);
    lock.release();
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1);
    QCOMPARE(QByteArray(hid.devicePath), QByteArray("sim:unit-1"));
}

QTEST_GUILESS_MAIN(TestUnitLock)
#include "tst_unitlock.moc"
