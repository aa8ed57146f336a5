#pragma once

#include <wx/arrstr.h>
#include <wx/dnd.h>

#include <functional>

class wxFileDataObject;
class wxTextDataObject;
class wxWindow;

// Takes files and text dropped on a window and hands them on: the list of
// files dropped, empty when what was dropped is not files (text, say). The
// target never asks for a move, so a drag from a file manager or an editor
// never loses its source.
class FirmwareDropTarget : public wxDropTarget
{
public:
    using Handler = std::function<void(const wxArrayString& files)>;

    explicit FirmwareDropTarget(Handler handler);

    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

    // What OnData hands on, by the kind of data dropped; the results say
    // whether the drop was taken (one file).
    virtual bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files);
    virtual bool OnDropText(wxCoord x, wxCoord y, const wxString& text);

private:
    Handler m_handler;
    // Owned by the composite data object.
    wxFileDataObject* m_files;
    wxTextDataObject* m_text;
};

// Takes drops on the window and on each of its children: a child that takes
// drops of its own, as a text box does, would otherwise refuse them.
void takeFirmwareDrops(wxWindow& window, const FirmwareDropTarget::Handler& handler);
