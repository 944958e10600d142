#include "devicewriter.h"

#include <QIODevice>

void DeviceWriter::Write(const QByteArray& bytes)
{
    m_out.write(bytes);
}
