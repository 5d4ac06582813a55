/*
 * Checks the Base64 storage of text files on real files in a temporary directory. Tests write a
 * source, run file_encode or file_decode, and compare the destination byte for byte, so both a
 * wrong result and an unwanted write show up. The last test calls decode() on bytes in memory: it
 * accepts any content, while the file functions also drop carriage returns on encoding and refuse
 * decoded text that is not UTF-8 or holds a NUL.
 */
#include "filecodebase64.h"

#include "log_capture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class FileCodeBase64Test : public ::testing::Test {
protected:
    QString path(const char* name) const { return tmp_.filePath(name); }

    // A failed ASSERT leaves this helper only, not the calling test. The file is closed on return,
    // so the code under test reads the full content.
    void write(const char* name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray read(const char* name) const
    {
        QFile file(path(name));
        // The marker keeps a file that cannot be opened apart from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir tmp_;
};

TEST_F(FileCodeBase64Test, FilesRoundTripThroughOneLineOfPaddedBase64)
{
    const struct {
        const char* name;
        QByteArray plain;
        QByteArray after;  // carriage returns are dropped on the way
    } cases[] = {
        {"one byte", "a", "a"},
        {"two bytes", "ab", "ab"},
        {"three bytes", "abc", "abc"},
        {"CR LF lines", "[Config]\r\nLogo=1\r\n", "[Config]\nLogo=1\n"},
        {"Chinese UTF-8", "[Version]\nV=测试版本 V1\n", "[Version]\nV=测试版本 V1\n"},
        {"long text", QByteArray(1000, 'x') + "\n", QByteArray(1000, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("plain", c.plain);
        FileCodeBase64::file_encode(path("plain"), path("stored"));
        // Encoding itself drops the carriage returns, as the stored text is already that of
        // c.after. The short cases cover the padding: a gives YQ==, ab gives YWI= and abc gives
        // YWJj.
        EXPECT_EQ(read("stored"), c.after.toBase64());
        FileCodeBase64::file_decode(path("stored"), path("back"));
        EXPECT_EQ(read("back"), c.after);
    }
}

TEST_F(FileCodeBase64Test, MissingOrEmptySourceLeavesTheDestinationAlone)
{
    write("empty", "");
    write("kept", "old content");
    for (const char* src : {"missing", "empty"}) {
        SCOPED_TRACE(src);
        FileCodeBase64::file_encode(path(src), path("not_made"));
        FileCodeBase64::file_decode(path(src), path("not_made"));
        EXPECT_FALSE(QFile::exists(path("not_made")));
        FileCodeBase64::file_encode(path(src), path("kept"));
        FileCodeBase64::file_decode(path(src), path("kept"));
        EXPECT_EQ(read("kept"), "old content");
    }
}

TEST_F(FileCodeBase64Test, LineBreaksAndBlanksInTheBase64AreIgnored)
{
    const QByteArray plain = "[Config]\nLanguage=1\nUpgPath=pkg\n";
    const QByteArray one_line = plain.toBase64();
    QByteArray broken;
    // The 32 plain bytes give 44 characters, cut into 11 groups of four. Blank and tab follow the
    // groups at i = 0, 8, 16 and so on, CR LF those at 4, 12, 20.
    for (int i = 0; i < one_line.size(); i += 4)
        broken += one_line.mid(i, 4) + (i % 8 ? "\r\n" : " \t");
    write("stored", broken);
    FileCodeBase64::file_decode(path("stored"), path("plain"));
    EXPECT_EQ(read("plain"), plain);
}

TEST_F(FileCodeBase64Test, DamagedSourceIsNotDecodedAndIsReported)
{
    // The first three fail as Base64; in the second, 16 bytes encode to 24 characters, and the 23
    // left are no whole number of groups. The last two decode well but are refused for their
    // content. The explicit length 16 keeps the bytes after the NUL, where a plain C string would
    // end.
    const struct {
        const char* name;
        QByteArray stored;
    } cases[] = {
        {"not Base64", "[Config]\nLogo=1\n"},
        {"cut short", QByteArray("[Config]\nLogo=1\n").toBase64().chopped(1)},
        {"padding inside", "QUJD" "QQ==" "QUJD"},
        {"not UTF-8", QByteArray("[Config]\nV=\xff\xfe\n").toBase64()},
        {"NUL byte", QByteArray("[Config]\0Logo=1\n", 16).toBase64()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("stored", c.stored);
        write("plain", "previous plain copy");
        EXPECT_TRUE(FileCodeBase64::file_is_damaged(path("stored")));
        // Started after file_is_damaged, so the one line naming the file comes from file_decode.
        LogCapture log;
        FileCodeBase64::file_decode(path("stored"), path("plain"));
        EXPECT_EQ(read("plain"), "previous plain copy");
        EXPECT_EQ(log.count_containing(path("stored")), 1);
    }
    write("empty", "");
    write("good", QByteArray("[Config]\n").toBase64());
    for (const char* sound : {"missing", "empty", "good"})
        EXPECT_FALSE(FileCodeBase64::file_is_damaged(path(sound))) << sound;
}

// A crash while writing must never leave a half-written destination: it is replaced by a new
// file, so a second name of the old file still holds the old content.
TEST_F(FileCodeBase64Test, DestinationIsReplacedWholeNeverRewrittenInPlace)
{
    write("plain", "[Config]\nLogo=1\n");
    write("stored", QByteArray("[Config]\nLogo=0\n").toBase64());
    // A hard link gives the old file a second name; rewriting in place would show the new text
    // under both.
    ASSERT_EQ(::link(path("stored").toLocal8Bit().constData(),
                     path("stored_link").toLocal8Bit().constData()), 0);
    FileCodeBase64::file_encode(path("plain"), path("stored"));
    EXPECT_EQ(read("stored"), QByteArray("[Config]\nLogo=1\n").toBase64());
    EXPECT_EQ(read("stored_link"), QByteArray("[Config]\nLogo=0\n").toBase64());

    ASSERT_EQ(::link(path("plain").toLocal8Bit().constData(),
                     path("plain_link").toLocal8Bit().constData()), 0);
    FileCodeBase64::file_decode(path("stored_link"), path("plain"));
    EXPECT_EQ(read("plain"), "[Config]\nLogo=0\n");
    EXPECT_EQ(read("plain_link"), "[Config]\nLogo=1\n");
}

TEST(FileCodeBase64Decode, AnyBytesRoundTripAndOnlyStrictBase64IsAccepted)
{
    QByteArray all_bytes;
    for (int b = 0; b < 256; ++b)
        all_bytes.append(char(b));
    for (const QByteArray& bytes : {QByteArray(), QByteArray(1, '\0'), QByteArray("\xff\x0d"),
                                    QByteArray("\r\n\x01"), all_bytes}) {
        // Filled beforehand, so the empty input must clear it.
        QByteArray back = "untouched";
        EXPECT_TRUE(FileCodeBase64::decode(bytes.toBase64(), back));
        EXPECT_EQ(back, bytes);
    }
    // In turn: a group of three, padding left out, one character carrying just six bits, data
    // after padding, a character outside the alphabet, and the - and _ of the URL alphabet.
    for (const QByteArray& bad : {QByteArray("QQ="), QByteArray("QQ"), QByteArray("Q==="),
                                  QByteArray("QQ==QQ=="), QByteArray("QU*D"), QByteArray("QU-_")}) {
        QByteArray back;
        EXPECT_FALSE(FileCodeBase64::decode(bad, back)) << bad.constData();
    }
}

} // namespace
