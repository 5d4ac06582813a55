/*
 * Resolves each relative path against the directory of the running executable and does the file
 * work there. The constructor and destructor both go through remove_tops(), so a run starts and
 * ends without the given top folders, while files written outside them stay behind. A
 * QCoreApplication must exist first, because applicationDirPath() depends on it.
 */
#include "program_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

ProgramDir::ProgramDir(const QStringList& tops)
    : root_(QDir(QCoreApplication::applicationDirPath()).absolutePath())
    , tops_(tops)
{
    remove_tops();
}

ProgramDir::~ProgramDir()
{
    remove_tops();
}

QString ProgramDir::path(const QString& relative) const
{
    return root_ + "/" + relative;
}

void ProgramDir::write(const QString& relative, const QByteArray& bytes) const
{
    const QString file_path = path(relative);
    QDir().mkpath(QFileInfo(file_path).absolutePath());
    QFile file(file_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();   // the test cannot set up its files
}

void ProgramDir::make_dir(const QString& relative) const
{
    QDir().mkpath(path(relative));
}

QByteArray ProgramDir::read(const QString& relative) const
{
    QFile file(path(relative));
    // A file that cannot be opened reads the same as an empty one; exists() tells a missing file
    // apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ProgramDir::exists(const QString& relative) const
{
    return QFileInfo::exists(path(relative));
}

void ProgramDir::remove(const QString& relative) const
{
    const QFileInfo info(path(relative));
    if (info.isDir())
        QDir(info.absoluteFilePath()).removeRecursively();
    else
        QFile::remove(info.absoluteFilePath());
}

void ProgramDir::remove_tops() const
{
    for (const QString& top : tops_)
        remove(top);
}
