#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Turns a whole file into its Base64 text or back (the stored settings file and its plain copy).
// A destination is only ever replaced whole, so a crash never leaves it half written.
class FileCodeBase64 : public QObject {
    Q_OBJECT

public:
    FileCodeBase64() = default;

    // Replaces dst with the Base64 text of src. A missing or empty src changes nothing.
    static void file_encode(const QString& src, const QString& dst);
    // Replaces dst with the text whose Base64 src holds. A missing or empty src changes nothing,
    // nor does a damaged one (logged), so the caller never writes its garbage back.
    static void file_decode(const QString& src, const QString& dst);
    // True when src has content that is not the Base64 of a UTF-8 text.
    static bool file_is_damaged(const QString& src);

    // The bytes of a standard Base64 text ("=" padded; blanks and line breaks are ignored);
    // false when anything else is in it.
    static bool decode(const QByteArray& base64, QByteArray& bytes);
};
