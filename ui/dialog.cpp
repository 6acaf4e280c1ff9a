#include "dialog.h"
#include "ui_dialog.h"

#include "textfit.h"

#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>

namespace {
const char kAppNameChinese[] = "TORVANE 固件更新工具 版本: 0.1";
const char kAppNameEnglish[] = "TORVANE Fimrware Update Tool  Version: 0.1";
const char kCompanyChinese[] = "托尔万影像有限公司";
const char kCompanyEnglish[] = "TORVANE Imaging Co., Ltd.";
const char kAboutPicture[] = ":/resource/lens_image.png";
} // namespace

Dialog::Dialog(QWidget *parent)
    : QDialog(parent),
      ui(new Ui::Dialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The OK button fills its box's height: Qt 6's styles would make it one
    // pixel lower than Qt 5's do.
    if (QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok))
        ok->setMinimumHeight(ui->buttonBox->maximumHeight());

    // Without the picture the box keeps the form's placeholders, as built.
    QImage image;
    QPixmap pixmap;
    if (image.load(QString::fromLatin1(kAboutPicture)))
        pixmap = QPixmap::fromImage(image);
    if (!pixmap.isNull()) {
        ui->label_image->setScaledContents(true);
        ui->label_image->setPixmap(pixmap);

        if (QLocale().language() == QLocale::Chinese) {
            ui->label_app_name->setText(QString::fromUtf8(kAppNameChinese));
            ui->label_company->setText(QString::fromUtf8(kCompanyChinese));
        } else {
            ui->label_app_name->setText(QString::fromUtf8(kAppNameEnglish));
            ui->label_company->setText(QString::fromUtf8(kCompanyEnglish));
        }
    }
    // The name line is wider than its label in common desktop fonts.
    TextFit::fitTexts(this);
}

Dialog::~Dialog()
{
    delete ui;
}
