#pragma once

#include <QString>

// The two private-profile functions, on a real file. The file is opened for
// each call and released at once.
namespace profile {

// The key's text, or the default when the file, the section or the key is
// missing. At most bufferSize - 1 characters come back, as from a buffer of
// that size.
QString readString(const QString &path, const QString &section, const QString &key,
                   const QString &defaultValue, int bufferSize = 1024);

// Sets the key, creating the file and its folder if need be. The file is
// replaced atomically: a new copy is written beside it, flushed to disk and
// renamed over it, with the old file's permissions, so that a crash never
// leaves half a file. On failure says why.
bool writeString(const QString &path, const QString &section, const QString &key, const QString &value,
                 QString *error);

} // namespace profile
