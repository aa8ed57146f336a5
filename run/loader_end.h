#pragma once

#include "platform/platform.h"

#include <wx/string.h>

// How a loader ended, in the user's words ("killed by signal 9 (SIGKILL)").
wxString describeLoaderEnd(const LoaderEnd& end);
