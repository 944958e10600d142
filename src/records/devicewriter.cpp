/*
 * Keeps the error text of a short write, which stops later ones.
 */
#include "devicewriter.h"

#include <QIODevice>

void DeviceWriter::Write(const QByteArray& bytes)
{
    if (Ok() && m_out.write(bytes) != bytes.size())
        m_error = m_out.errorString();
}
