/*
 * Turns the bytes of a compiled .qm translation file into a list of messages. The outer function
 * checks the file's magic, then walks the blocks, which are a tag, a 32-bit length and a payload,
 * until it meets the messages block. That payload goes to the inner reader, which gathers tagged
 * records into one message until an end tag completes it.
 */
#include "qm_reader.h"

#include <QDataStream>

namespace {

// Block and record tags of the .qm format.
constexpr quint8 kMessagesBlock = 0x69;
constexpr quint8 kEnd = 1, kTranslation = 3, kSourceText = 6, kContext = 7, kComment = 8;

const QByteArray kMagic = QByteArray::fromHex("3CB86418CAEF9C95CD211CBF60A1BDDD");

QVector<QmMessage> read_messages(QDataStream& in)
{
    QVector<QmMessage> messages;
    QmMessage message;
    while (!in.atEnd() && in.status() == QDataStream::Ok) {
        quint8 tag = 0;
        in >> tag;
        if (tag == kEnd) {
            messages.append(message);
            message = QmMessage();
            continue;
        }
        // Texts are stored as QDataStream writes them: 32-bit length, then UTF-16 or bytes.
        switch (tag) {
        case kTranslation:
            in >> message.translation;
            break;
        case kSourceText:
        case kContext:
        // A comment's bytes are dropped, but they must still be read to bring the stream to the
        // next tag.
        case kComment: {
            QByteArray bytes;
            in >> bytes;
            if (tag == kSourceText)
                message.source = QString::fromUtf8(bytes);
            else if (tag == kContext)
                message.context = QString::fromUtf8(bytes);
            break;
        }
        default:
            // With the record's layout unknown the next tag cannot be found, so the messages
            // already gathered are given up too.
            return {};  // a record this reader does not know
        }
    }
    return messages;
}

} // namespace

QVector<QmMessage> read_qm_messages(const QByteArray& qm)
{
    if (!qm.startsWith(kMagic))
        return {};
    QDataStream in(qm.mid(kMagic.size()));
    while (!in.atEnd() && in.status() == QDataStream::Ok) {
        quint8 tag = 0;
        quint32 length = 0;
        in >> tag >> length;
        QByteArray block(int(length), '\0');
        if (in.readRawData(block.data(), block.size()) != block.size())
            return {};
        if (tag == kMessagesBlock) {
            QDataStream messages(block);
            return read_messages(messages);
        }
    }
    return {};
}
