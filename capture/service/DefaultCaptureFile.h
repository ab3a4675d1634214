#pragma once

#include <QString>

// Where a capture goes until the user chooses a file: capture.avi in the
// user's videos folder, or in the home folder when there is none.
QString defaultCaptureFile();
