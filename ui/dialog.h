#pragma once
#include <QDialog>

namespace Ui {
class Dialog;
}

// The About box: picture, program name and version, the maker and its web link.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget *parent = nullptr);
    ~Dialog() override;

private:
    Ui::Dialog *ui;
};
