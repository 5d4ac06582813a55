#include "settingsfiledialog.h"

#include "ui_settingsfiledialog.h"

#include "filecodebase64.h"
#include "settingmanage.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QSaveFile>

#include <optional>

namespace {

// The bytes up to the first NUL.
QByteArray up_to_nul(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

// The settings text the stored file holds; empty when it holds none.
QByteArray stored_text(const QString& path)
{
    QFile stored(path);
    QByteArray text;
    if (!stored.open(QIODevice::ReadOnly) || !FileCodeBase64::decode(stored.readAll(), text))
        return {};
    return text;
}

// The file's bytes; none when it is missing.
std::optional<QByteArray> file_bytes(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Replaces the file whole, so a failed write leaves it as it was; false with the reason.
bool replace_file(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode, QString& error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | mode) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    error = QDir::toNativeSeparators(path) + ": " + file.errorString();
    return false;
}

} // namespace

SettingsFileDialog::SettingsFileDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_SettingsFileDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);

    // The store writes its plain copy back and lets go of it: the editor starts from the stored file.
    SettingManage::destroy_instance();

    const QString dir = QDir(QCoreApplication::applicationDirPath()).absolutePath();
    _TmpFile = dir + "/settings/tmp";
    _IniFile = dir + "/settings/azM5MTYuaW5p";

    ini_damaged = FileCodeBase64::file_is_damaged(_IniFile);
    FileCodeBase64::file_decode(_IniFile, _TmpFile);

    file.setFileName(_TmpFile);
    if (file.open(QIODevice::ReadOnly)) {
        ui->txed_File->setPlainText(QString::fromUtf8(up_to_nul(file.readAll())));
        file.close();
    }
}

SettingsFileDialog::~SettingsFileDialog()
{
    delete ui;
}

void SettingsFileDialog::on_pb_Cancle_clicked()
{
    close();
}

void SettingsFileDialog::on_pb_SaveFile_clicked()
{
    QString error;
    if (!save(ui->txed_File->toPlainText(), error)) {
        // The edit stays in the editor, so it can be saved again or given up.
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), tr("保存失败：") + error,
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    saved = true;
    close();
}

bool SettingsFileDialog::save(const QString& text, QString& error)
{
    const QByteArray bytes = up_to_nul(text.toUtf8());
    // The plain copy as it is, put back when the stored file refuses the edit: every close
    // stores the plain copy, and so does a store opened meanwhile, yet a cancelled edit must not
    // be stored.
    const std::optional<QByteArray> before = file_bytes(_TmpFile);
    if (!replace_file(_TmpFile, bytes, QIODevice::Text, error))
        return false;
    // An empty text leaves the stored file as it is.
    if (bytes.isEmpty())
        return true;
    FileCodeBase64::file_encode(_TmpFile, _IniFile);
    // The plain copy was read back in text mode, without carriage returns.
    if (stored_text(_IniFile) != QByteArray(bytes).replace('\r', "")) {
        error = QDir::toNativeSeparators(_IniFile);
        QString ignored;
        if (before)
            replace_file(_TmpFile, *before, QIODevice::NotOpen, ignored);
        else
            QFile::remove(_TmpFile);
        return false;
    }
    return true;
}

void SettingsFileDialog::reject()
{
    // Escape closes like the window's close button, so the plain copy does not stay behind.
    close();
}

void SettingsFileDialog::closeEvent(QCloseEvent* event)
{
    // A plain copy beside a stored file that held no settings text is not from it: it replaces
    // that file only when saved, and stays otherwise.
    if (saved || !ini_damaged) {
        FileCodeBase64::file_encode(_TmpFile, _IniFile);
        // An open store owns the plain copy and stores it again when it goes.
        if (!SettingManage::isInited())
            QFile::remove(_TmpFile);
    }
    event->accept();
}
