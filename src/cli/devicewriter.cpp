/*
 * Writes a record's bytes and keeps the first failure's text, which blocks later writes.
 */
#include "devicewriter.h"

#include "clioutput.h"

#include <QIODevice>

void DeviceWriter::Write(const QByteArray& bytes)
{
    if (Ok() && !writeAll(m_out, bytes))
        m_error = m_out.errorString();
}
