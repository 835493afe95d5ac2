#pragma once

#include <QByteArray>
#include <QString>

// Files a test writes and the digests it checks them by.
namespace veilmark::test {

// Writes the bytes as the whole file; fails the calling test (and returns false) when it cannot.
bool write_file(const QString& path, const QByteArray& bytes);

// The SHA-256 of the file as the system's sha256sum prints it; empty when it cannot tell.
QString sha256sum(const QString& path);

} // namespace veilmark::test
