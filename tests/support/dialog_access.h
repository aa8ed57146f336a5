#pragma once
// Reaches the dialog's protected parts the way a derived class may, for the
// tests and benchmarks that drive the dialog in-process.

#include "flasher/CustomDialog.h"

struct DialogAccess : CustomDialog
{
    using CustomDialog::flashFile;
    using CustomDialog::m_log;
    using CustomDialog::m_process;
    using CustomDialog::m_progress;
    using CustomDialog::m_timer;
};

// Starts a run of the loader on `path`, past the file and confirmation
// dialogs.
inline void flash(CustomDialog& dialog, const wxString& path)
{
    (dialog.*(&DialogAccess::flashFile))(path, path);
}
