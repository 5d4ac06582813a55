#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Lays out files below the test program's directory, where the code under test looks for its
// runtime folders ("settings/", "internal_upg/", "Font/"). It owns the top folders it is given:
// removes them when it is made (leftovers of a killed run) and when it goes.
// Give the test executable a folder of its own (k3916_add_test OWN_DIR).
class ProgramDir {
public:
    explicit ProgramDir(const QStringList& tops);
    ~ProgramDir();
    ProgramDir(const ProgramDir&) = delete;
    ProgramDir& operator=(const ProgramDir&) = delete;

    // Absolute path of relative below the program's directory.
    QString path(const QString& relative) const;
    // Writes the file, creating its folders.
    void write(const QString& relative, const QByteArray& bytes) const;
    void make_dir(const QString& relative) const;
    QByteArray read(const QString& relative) const;
    bool exists(const QString& relative) const;
    void remove(const QString& relative) const;

private:
    void remove_tops() const;

    QString root_;
    QStringList tops_;
};
