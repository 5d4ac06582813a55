/*
 * Converts whole files between plain text and Base64, in memory. The source is read and converted
 * completely before the destination is touched, so a refused input leaves the destination as it
 * was. Decoding and the damage check share decode_text and therefore agree on what counts as
 * damaged.
 */
#include "filecodebase64.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QTextCodec>

namespace {

// Text mode: carriage returns are dropped while reading. A file that cannot be opened reads as empty.
QByteArray read_whole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return file.readAll();
}

// Written beside dst and renamed over it: dst holds either its old or its new content.
void replace_whole(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    // After a failed open or a short write commit() is skipped, and QSaveFile drops its temporary
    // file when destroyed.
    if (file.open(QIODevice::WriteOnly | QIODevice::Text) && file.write(data) == data.size())
        file.commit();
}

bool is_text(const QByteArray& bytes)
{
    // A zero byte is valid UTF-8, so the codec below would not report it.
    if (bytes.contains('\0'))
        return false;
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a multi-byte character cut off at the end, which is not counted as
    // invalid.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

bool decode_text(const QByteArray& base64, QByteArray& text)
{
    return FileCodeBase64::decode(base64, text) && is_text(text);
}

} // namespace

void FileCodeBase64::file_encode(const QString& src, const QString& dst)
{
    const QByteArray plain = read_whole(src);
    if (plain.isEmpty())
        return;
    replace_whole(dst, plain.toBase64());
}

void FileCodeBase64::file_decode(const QString& src, const QString& dst)
{
    const QByteArray base64 = read_whole(src);
    if (base64.isEmpty())
        return;
    QByteArray text;
    if (!decode_text(base64, text)) {
        qWarning() << "Not the Base64 of a text, left as it is and read as empty:" << src;
        return;
    }
    replace_whole(dst, text);
}

bool FileCodeBase64::file_is_damaged(const QString& src)
{
    const QByteArray base64 = read_whole(src);
    QByteArray text;
    // A missing or empty file counts as undamaged.
    return !base64.isEmpty() && !decode_text(base64, text);
}

bool FileCodeBase64::decode(const QByteArray& base64, QByteArray& bytes)
{
    QByteArray compact;
    compact.reserve(base64.size());
    for (const char c : base64) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            compact.append(c);
    }
    // Tested after blanks are removed, since padded Base64 comes in groups of four: "QUI=" passes,
    // "QUI" is refused.
    if (compact.size() % 4 != 0)
        return false;
    auto result = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    // Assigned only on success, so a failed decode leaves the caller's bytes unchanged.
    bytes = *result;
    return true;
}
