#pragma once

#include <QString>

// Where the user's settings live: $XDG_CONFIG_HOME, or ~/.config when that is
// unset or relative (the base directory rules ignore a relative path).
QString configFolder();
