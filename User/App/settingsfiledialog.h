#pragma once

#include <QDialog>
#include <QFile>
#include <QString>

class QCloseEvent;
class Ui_SettingsFileDialog;

// The hidden editor of the settings file: shows its decoded text, saves an edit back and, at
// every close, stores the plain copy again.
class SettingsFileDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsFileDialog(QWidget* parent = nullptr);
    ~SettingsFileDialog() override;

public slots:
    // Escape: the same as the window's close button.
    void reject() override;

private slots:
    void on_pb_Cancle_clicked();
    void on_pb_SaveFile_clicked();
    void closeEvent(QCloseEvent* event) override;

private:
    // Writes the text to the plain copy and stores it; false with the reason when either failed.
    bool save(const QString& text, QString& error);

    Ui_SettingsFileDialog* ui;
    QString _TmpFile;
    QString _IniFile;
    QFile file;
    // The stored file held no settings text when the editor opened: its plain copy is not from
    // it, so only an explicit save may replace it.
    bool ini_damaged = false;
    bool saved = false;
};
