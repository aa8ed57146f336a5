#pragma once
// Stand-ins for the modal dialogs a file offer shows, for wxTEST_DIALOG:
// they note what the dialog showed and give the answer.

#include "harness.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

struct FileDialogSeen
{
    wxString title, wildcard, directory, file;
    long style = 0;
};

class ExpectFileDialog : public wxExpectModalBase<wxFileDialog, ExpectFileDialog>
{
public:
    ExpectFileDialog(const wxString& path, int answer, FileDialogSeen* seen)
        : m_path(path), m_answer(answer), m_seen(seen)
    {
    }

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        m_seen->title = dialog->GetMessage();
        m_seen->wildcard = dialog->GetWildcard();
        m_seen->style = dialog->GetWindowStyle();
        m_seen->directory = dialog->GetDirectory();
        m_seen->file = dialog->GetFilename();
        if (m_answer == wxID_OK)
        {
            // GTK takes the path in asynchronously.
            dialog->SetPath(m_path);
            waitFor(
                "the file dialog to take the path", [&] { return dialog->GetPath() == m_path; },
                10000);
        }
        return m_answer;
    }

private:
    wxString m_path;
    int m_answer;
    FileDialogSeen* m_seen;
};

struct ConfirmationSeen
{
    wxString message, caption;
    long style = 0;
};

// `whileShown` runs while the box is up, before it is answered.
class ExpectConfirmation : public wxExpectModalBase<wxMessageDialog, ExpectConfirmation>
{
public:
    ExpectConfirmation(int answer, ConfirmationSeen* seen, std::function<void()> whileShown = {})
        : m_answer(answer), m_seen(seen), m_whileShown(std::move(whileShown))
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        m_seen->message = dialog->GetMessage();
        m_seen->caption = dialog->GetTitle();
        m_seen->style = dialog->GetMessageDialogStyle();
        if (m_whileShown)
            m_whileShown();
        return m_answer;
    }

private:
    int m_answer;
    ConfirmationSeen* m_seen;
    std::function<void()> m_whileShown;
};

// Fails the test if any modal dialog is shown.
class ExpectNoDialog : public wxExpectModalBase<wxDialog, ExpectNoDialog>
{
protected:
    int OnInvoked(wxDialog* dialog) const override
    {
        ADD_FAILURE() << "unexpected dialog: " << dialog->GetTitle();
        return wxID_CANCEL;
    }
};
