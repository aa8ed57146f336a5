#pragma once

#include <wx/iconbndl.h>

// The application icon in 16x16 and 32x32.
wxIconBundle appIcons();
