#pragma once

#include <QString>

// The service's one way of failing: a function that can fail returns false
// (or a null owner, or nothing) and says why in *error, when the caller asked.
inline bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}
