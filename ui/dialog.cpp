#include "dialog.h"
#include "ui_dialog.h"

#include "textfit.h"
#include "texts.h"

#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>

namespace {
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

        const int english = QLocale().language() == QLocale::Chinese ? 0 : 1;
        ui->label_app_name->setText(QString::fromUtf8(Texts::choose(Texts::kAppName, english)));
        ui->label_company->setText(QString::fromUtf8(Texts::choose(Texts::kCompany, english)));
    }
    // The name line is wider than its label in common desktop fonts.
    TextFit::fitTexts(this);
}

Dialog::~Dialog()
{
    delete ui;
}
