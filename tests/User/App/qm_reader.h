#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

// One message of a compiled translation file.
struct QmMessage {
    QString context;
    QString source;
    QString translation;
    bool operator==(const QmMessage& o) const
    {
        return context == o.context && source == o.source && translation == o.translation;
    }
};

inline uint qHash(const QmMessage& m, uint seed = 0)
{
    return qHash(m.context, seed) ^ qHash(m.source, seed) ^ qHash(m.translation, seed);
}

// Every message stored in a .qm file, in file order; empty when the data is no .qm file or
// holds no message block. The file must keep its contexts and source texts (lrelease's default).
QVector<QmMessage> read_qm_messages(const QByteArray& qm);
