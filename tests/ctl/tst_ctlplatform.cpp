// rx330ctl's Windows platform file and the end of the session: the answer
// its hidden window gives, and the reason it hands the system, in which
// language (platform_windows.h puts stand-ins in place of the system's
// calls). The whole path under Wine: tests/windows/ctlprocess.sh session-end.
#include "platform.h"
#include "platform_windows.h"

#include "device/sessionendtext.h"

#include <QtTest>

#include <string>

namespace {

struct BlockCall {
    QString call;
    HWND window;
    QString reason;
    DWORD thread;
};
QList<BlockCall> blockCalls;

BOOL WINAPI createReason(HWND window, LPCWSTR reason)
{
    blockCalls.append({QStringLiteral("create"), window, QString::fromWCharArray(reason), GetCurrentThreadId()});
    return TRUE;
}

BOOL WINAPI destroyReason(HWND window)
{
    blockCalls.append({QStringLiteral("destroy"), window, QString(), GetCurrentThreadId()});
    return TRUE;
}

// Asks the window as Windows does before the session ends; the reason calls
// posted to its thread are handled before the question.
bool answersYes(HWND window)
{
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer))
        return false;
    return answer != 0;
}

} // namespace

class TestCtlPlatform : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionEndRefusedOnlyWhileTransfersRun();
    void reasonInTheUsersLanguage_data();
    void reasonInTheUsersLanguage();
};

void TestCtlPlatform::initTestCase()
{
    CtlPlatformWindows::windowsCalls() = {createReason, destroyReason};
}

void TestCtlPlatform::cleanupTestCase()
{
    CtlPlatform::removeInterruptCounter();
}

void TestCtlPlatform::sessionEndRefusedOnlyWhileTransfersRun()
{
    QVERIFY(!CtlPlatformWindows::sessionWindow()); // made only for a run
    CtlPlatform::installInterruptCounter();
    const HWND window = CtlPlatformWindows::sessionWindow();
    QVERIFY(window);
    // A top-level window (Windows asks no other), never shown, on a thread
    // of its own: the program's threads may all be busy.
    QCOMPARE(GetAncestor(window, GA_ROOT), window);
    QVERIFY(!IsWindowVisible(window));
    const DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
    QVERIFY(windowThread != GetCurrentThreadId());

    QVERIFY(answersYes(window)); // a run that transfers nothing yet
    CtlPlatform::setTransfersRunning(true);
    QVERIFY(!answersYes(window));
    CtlPlatform::setTransfersRunning(true); // said again: no second reason
    QVERIFY(!answersYes(window));
    CtlPlatform::setTransfersRunning(false);
    QVERIFY(answersYes(window));

    QCOMPARE(blockCalls.size(), 2);
    QCOMPARE(blockCalls.at(0).call, QStringLiteral("create"));
    QCOMPARE(blockCalls.at(1).call, QStringLiteral("destroy"));
    for (const BlockCall &call : blockCalls) {
        QCOMPARE(call.window, window);
        QCOMPARE(call.thread, windowThread); // the system takes it from the window's thread only
    }
    QCOMPARE(blockCalls.at(0).reason,
             QString::fromUtf8(CtlPlatformWindows::sessionEndReason(GetUserDefaultLCID())));
}

void TestCtlPlatform::reasonInTheUsersLanguage_data()
{
    QTest::addColumn<int>("locale");
    QTest::addColumn<QString>("reason");
    const QString chinese = QString::fromUtf8(SessionEndText::kChinese);
    const QString english = QString::fromUtf8(SessionEndText::kEnglish);
    QTest::newRow("zh-CN") << 0x0804 << chinese;
    QTest::newRow("zh-TW") << 0x0404 << chinese;
    QTest::newRow("zh-HK") << 0x0c04 << chinese;
    QTest::newRow("en-US") << 0x0409 << english;
    QTest::newRow("de-DE: English, as the window") << 0x0407 << english;
    QTest::newRow("ja-JP") << 0x0411 << english;
}

void TestCtlPlatform::reasonInTheUsersLanguage()
{
    QFETCH(int, locale);
    QFETCH(QString, reason);
    QCOMPARE(QString::fromUtf8(CtlPlatformWindows::sessionEndReason(LCID(locale))), reason);
}

QTEST_GUILESS_MAIN(TestCtlPlatform)
#include "tst_ctlplatform.moc"
