#pragma once

#include <wx/bmpbndl.h>
#include <wx/string.h>

// The logo as one bundle of its two drawings: the file at `path` and, when
// it is there, the same drawing at twice the pixel density beside it
// ("tavix_logo@2x.bmp" beside "tavix_logo.bmp", as the toolkit names such
// files). The toolkit picks the one for the window's scale. The larger file
// is read only when a bitmap larger than the first is asked for, so a
// screen at 100 % never reads it. An invalid bundle when `path` cannot be
// read.
wxBitmapBundle logoBundle(const wxString& path);

// Where the drawing at twice the density of the image at `path` is looked for.
wxString doubleDensityPath(const wxString& path);

// The logo from the first resource folder that has it (resource_paths.h),
// with its drawing at twice the density from beside it. Found nowhere: an
// invalid bundle, and one warning that says where it was looked for.
wxBitmapBundle findLogo();
