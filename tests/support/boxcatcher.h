#pragma once
// Finding the window's widgets by object name and answering the message boxes
// it raises, for every test that drives the real window.
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// Every warning box shown while a catcher lives is recorded and closed with OK.
class BoxCatcher : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        bool hasParent;
        int buttonCount;
    };

    BoxCatcher()
    {
        connect(&scanTimer, &QTimer::timeout, this, [this] { closeVisibleBoxes(); });
        scanTimer.start(kScanIntervalMs);
    }

    QList<Box> boxes;

    // "title: text" of every box caught, for failure messages.
    QString summary() const
    {
        QStringList lines;
        for (const Box &box : boxes)
            lines.append(box.title + QLatin1String(": ") + box.text);
        return lines.join(QLatin1String("; "));
    }

    static bool anyBoxOpen()
    {
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            if (qobject_cast<QMessageBox *>(window) && window->isVisible())
                return true;
        return QApplication::activeModalWidget() != nullptr;
    }

private:
    static constexpr int kScanIntervalMs = 20;

    void closeVisibleBoxes()
    {
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            boxes.append({box->windowTitle(), box->text(), box->icon(), box->parentWidget() != nullptr,
                          int(box->buttons().size())});
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        }
    }

    QTimer scanTimer;
};

template<typename T>
T *child(QWidget &window, const char *name)
{
    return window.findChild<T *>(QString::fromLatin1(name));
}
