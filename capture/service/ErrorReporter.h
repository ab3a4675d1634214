#pragma once

#include <QString>
#include <functional>

// The one way the capture service's errors reach the user. The program
// installs the function that shows them at start-up; with none installed,
// they go to standard error.
using ErrorReporter = std::function<void(const QString &text)>;

// Installs the reporter and returns the one it replaces.
ErrorReporter setErrorReporter(ErrorReporter reporter);

// Tells the user, on the user-interface thread.
void reportToUser(const QString &text);
