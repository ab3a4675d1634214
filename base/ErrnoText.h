#pragma once

#include <QString>

// The system's text for an errno value. Safe on any thread, unlike strerror.
QString errnoText(int errorNumber);
